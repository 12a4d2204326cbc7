@ The run-time's stop routine. exit is abort here: there are no exit handlers to run and nothing
@ to flush, and the device must not reset. The status in r0 is not looked at.
        .syntax unified
        .arm

        .section .text.abort, "ax", %progbits
        .global abort
        .global exit
        .global "C$$EXIT"
        .type   abort, %function
        .type   exit, %function
exit:
abort:
"C$$EXIT":
        nop
stopLoop:
        b       stopLoop
        .size   abort, . - abort
        .size   exit, . - exit
