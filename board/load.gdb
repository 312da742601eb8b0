# Loads the talking clock into an S3CEV40 board through a GDB server, and starts it.
#
# The server is whatever the board offers: a JTAG probe's (OpenOCD or the like) on a real
# board, or the virtual board's stub (build/host/s3cev40-sim --gdb PORT build/arm/clock.elf).
# Run it from the project's top directory, connected first or letting this file connect:
#
#   gdb-multiarch -ex 'target remote :1234' -x board/load.gdb
#   gdb-multiarch -ex 'set $remote = "localhost:3333"' -x board/load.gdb
#
# Other files: set $clock_elf and $sound_bank (strings) before this file runs.
#
# What the board's resident monitor does at power-on, done through the debugger:
#   1. the image's sections at their link addresses (from 0x0C100000, entry main);
#   2. the bytes from the end of .data up to _image_end cleared: `load` writes only the
#      sections with contents, and the firmware clears nothing itself (frame buffer, .bss);
#   3. the sound bank's 182 recordings at 0x0C200000;
#   4. SVC mode with IRQ and FIQ masked (cpsr 0xd3) and the pc at main.  The stacks stay
#      those the monitor set up at reset (on the virtual board: its monitor's).
# Then the board runs; Ctrl-C stops it.

set confirm off
set pagination off

if $_isvoid($clock_elf)
  set $clock_elf = "build/arm/clock.elf"
end
if $_isvoid($sound_bank)
  set $sound_bank = "build/bank/soundbank.bin"
end

eval "file %s", $clock_elf
if !$_isvoid($remote)
  eval "target remote %s", $remote
end

eval "load %s", $clock_elf

# 256 bytes a write, then the tail byte by byte.
set $clear_at = (unsigned int) &_lcdbuffer_start
set $clear_end = (unsigned int) &_image_end
set $zeros = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}
while $clear_at + 256 <= $clear_end
  set {int[64]} $clear_at = $zeros
  set $clear_at = $clear_at + 256
end
while $clear_at < $clear_end
  set {char} $clear_at = 0
  set $clear_at = $clear_at + 1
end

eval "restore %s binary 0x0C200000", $sound_bank

set $cpsr = 0xd3
set $pc = main
echo Starting the clock at main.\n
continue
