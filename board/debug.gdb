# Conveniences for debugging the firmware through a GDB stub: the virtual board's
# (s3cev40-sim --gdb / --gdb-listen) or a JTAG probe's GDB server on a real board.
#   gdb-multiarch -x board/debug.gdb -ex 'file build/arm/clock.elf' -ex 'target remote :1234'

# GDB keeps the registers it read before a monitor command; a reset changes them all.
define hookpost-monitor
  maintenance flush register-cache
end

# `finish` for an exception handler (IRQ, FIQ, SWI, aborts).  GDB unwinds the handler's frame
# with the handler's own stack pointer, so `finish` would wait for a frame that never comes
# back: this runs to the interrupted instruction instead, the address the frame above shows.
define finish-exception
  up 1
  tbreak *$pc
  down 1
  continue
end
document finish-exception
Run until the exception handler of the selected frame returns to the interrupted code.
