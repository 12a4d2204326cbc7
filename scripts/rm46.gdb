# rm46sim's GDB stub from gdb-multiarch:
#
#   gdb-multiarch -x scripts/rm46.gdb -ex 'rm46 1234'                  # rm46sim ... --gdb 1234
#   gdb-multiarch -x scripts/rm46.gdb -ex 'rm46 1234 build/firmware-O3/rm46_bench.elf'
#
# rm46 [PORT [IMAGE]] loads the symbols of IMAGE (default: the benchmark image, or the file given to
# gdb) and connects to the stub on 127.0.0.1:PORT (default 1234).

# The remote protocol has no way for a stub to tell gdb that its registers changed behind its back
# (monitor reset puts the CPU at the reset vector): gdb drops what it has cached after every
# monitor command, so that `info reg pc` after `monitor reset` shows 0.
define hookpost-monitor
  maintenance flush register-cache
end

define rm46
  if $argc >= 2
    file $arg1
  end
  if $argc == 0
    target remote 127.0.0.1:1234
  else
    target remote 127.0.0.1:$arg0
  end
end
document rm46
rm46 [PORT [IMAGE]]: load the symbols of IMAGE (default: the file given to gdb) and connect to
rm46sim --gdb PORT on 127.0.0.1 (default 1234). After every monitor command (reset, cycles, report)
gdb reads the registers afresh.
end
