/* Interrupt manager: vector table and channel set-up. Nothing unmasks IRQ or FIQ in the processor,
   so no entry is ever used; they are loaded so that any request that did get through would land
   in a handler. */
#include "sys_vim.h"

#include "esm.h"

#define PH &phantomInterrupt

const t_isrFuncPTR s_vim_init[VIM_CHANNELS] = {
    PH,                /* phantom vector */
    &esmHighInterrupt, /* channel 0: ESM high level */
    PH, PH, PH, PH, PH, PH, PH, PH, /* channels 1-8 */
    PH, PH, PH, PH, PH, PH, PH, PH, /* channels 9-16 */
    PH, PH, PH, PH, PH, PH, PH, PH, /* channels 17-24 */
    PH, PH, PH, PH, PH, PH, PH, PH, /* channels 25-32 */
    PH, PH, PH, PH, PH, PH, PH, PH, /* channels 33-40 */
    PH, PH, PH, PH, PH, PH, PH, PH, /* channels 41-48 */
    PH, PH, PH, PH, PH, PH, PH, PH, /* channels 49-56 */
    PH, PH, PH, PH, PH, PH, PH, PH, /* channels 57-64 */
    PH, PH, PH, PH, PH, PH, PH, PH, /* channels 65-72 */
    PH, PH, PH, PH, PH, PH, PH, PH, /* channels 73-80 */
    PH, PH, PH, PH, PH, PH, PH, PH, /* channels 81-88 */
    PH, PH, PH, PH, PH, PH, PH, PH, /* channels 89-96 */
    PH, PH, PH, PH, PH, PH, PH, PH, /* channels 97-104 */
    PH, PH, PH, PH, PH, PH, PH, PH, /* channels 105-112 */
    PH, PH, PH, PH, PH, PH, PH, PH, /* channels 113-120 */
    PH, PH, PH, PH, PH, PH, /* channels 121-126 */
};

#undef PH

extern "C" void vimInit(void)
{
    for (uint32 i = 0U; i < VIM_CHANNELS; ++i) {
        vimRAM->ISR[i] = s_vim_init[i];
    }
    /* Channels 0 and 1 are FIQ and enabled; every other channel IRQ and disabled. */
    vimREG->FIRQPR[0U] = 0x3U;
    for (uint32 w = 1U; w < 4U; ++w) {
        vimREG->FIRQPR[w] = 0U;
        vimREG->REQENACLR[w] = 0xFFFFFFFFU;
    }
    vimREG->REQENACLR[0U] = ~0x3U;
    vimREG->REQENASET[0U] = 0x3U;
}

/* Returns at once: from a vanished request, an unused channel or the reserved vector. ARM code in
   every build variant: the reserved vector reaches it with B, which cannot change state. */
extern "C" [[gnu::interrupt("IRQ"), gnu::target("arm")]] void phantomInterrupt(void)
{
}
