/*
 * Link description of the clock firmware.
 *
 * The resident monitor loads the image at its link addresses and jumps to its first byte, so
 * `main` (input section .text.main) comes first.  Order: code, constant data, initialised
 * data, the LCD frame buffer, zeroed data.  There is no start-up code: nothing is copied or
 * cleared at run time.  The frame buffer and the zeroed data are NOBITS sections at the end of
 * the one loadable segment (memory size > file size): an ELF loader that honours the segment
 * clears that tail.  clock.bin stops at the end of the initialised data, and a debugger's
 * `load` writes only sections with contents, so those two ways of loading must clear the
 * bytes from the end of .data up to _image_end themselves.
 */
ENTRY(main)

MEMORY
{
    /* From the load address up to the sound bank at 0x0C200000. */
    IMAGE (rwx) : ORIGIN = 0x0C100000, LENGTH = 0x00100000
}

SECTIONS
{
    .text : ALIGN(4)
    {
        _image_start = .;
        _code_start = .;
        KEEP(*(.text.main))
        *(.text .text.* .gnu.linkonce.t.*)
        *(.glue_7 .glue_7t .vfp11_veneer .v4_bx)
        . = ALIGN(4);
    } > IMAGE
    _code_end = .;

    _data_start = .;
    .rodata : ALIGN(4)
    {
        *(.rodata .rodata.* .gnu.linkonce.r.*)
        . = ALIGN(4);
    } > IMAGE

    /* Kept (not discarded) so that the image check sees any dynamic initialisation: the
       firmware has no start-up code to run it, so these must stay empty. */
    .init_array : ALIGN(4)
    {
        KEEP(*(.preinit_array))
        KEEP(*(SORT(.init_array.*)))
        KEEP(*(.init_array))
        KEEP(*(.ctors .ctors.*))
    } > IMAGE

    .data : ALIGN(4)
    {
        *(.data .data.* .gnu.linkonce.d.*)
        . = ALIGN(4);
    } > IMAGE

    /* The 38400-byte frame buffer (lcd_buffer), word aligned; the image check verifies that it
       lies inside one 4 MB block, as the LCD controller requires. */
    .lcdbuffer (NOLOAD) : ALIGN(4)
    {
        _lcdbuffer_start = .;
        KEEP(*(.lcdbuffer))
        _lcdbuffer_end = .;
    } > IMAGE

    .bss (NOLOAD) : ALIGN(4)
    {
        *(.bss .bss.* .gnu.linkonce.b.* COMMON)
    } > IMAGE
    _data_end = .;
    _image_end = .;

    _code_size  = _code_end - _code_start;
    _data_size  = (_data_end - _data_start) - (_lcdbuffer_end - _lcdbuffer_start);
    _total_size = _code_size + _data_size;

    /* Unwind tables: no exceptions are ever thrown. */
    /DISCARD/ : { *(.ARM.exidx*) *(.ARM.extab*) *(.gnu.linkonce.armexidx.*) }
}
