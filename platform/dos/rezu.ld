/* One real-mode segment: header, then code and data from offset 0 of the
   load image, padding up to the voice offset, then zeroed data and stacks. */
OUTPUT_FORMAT(binary)
OUTPUT_ARCH(i386)
ENTRY(_start)

VOICE_OFFSET = 43705;
HEADER = 32;
IMAGE = VOICE_OFFSET - HEADER;
/* The stacks above the zeroed data: the tick routine's own, then the program's. */
TICK_STACK = 1024;
STACK = 8192;

SECTIONS
{
  .mzhdr 0 : AT(0) { KEEP(*(.mzhdr)) }
  .text 0 : AT(HEADER) {
    KEEP(*(.text.crt0))
    *(.text .text.*)
  }
  .rodata : { *(.rodata .rodata.*) }
  .data : {
    . = ALIGN(4);
    __init_array_start = .;
    KEEP(*(SORT(.init_array.*)))
    KEEP(*(.init_array))
    __init_array_end = .;
    *(.data .data.*)
  }
  __image_end = .;
  ASSERT(__image_end <= IMAGE - 1, "REZU.EXE for MS-DOS outgrew the voice offset 43705: make the program smaller")
  .pad (IMAGE - 1) : AT(VOICE_OFFSET - 1) { BYTE(0) }
  .bss (NOLOAD) : {
    . = ALIGN(4);
    __bss_start = .;
    *(.bss .bss.* COMMON)
    . = ALIGN(16);
    . += TICK_STACK;
    __tick_stack_top = .;
    . += STACK;
    __stack_top = .;
    __bss_end = .;
  }
  /DISCARD/ : { *(.comment) *(.note*) *(.eh_frame*) *(.fini_array*) }
}

__mz_pages = (VOICE_OFFSET + 511) / 512;
__mz_last = VOICE_OFFSET % 512;
__mz_minalloc = (__bss_end - IMAGE + 15) / 16;
__prog_paras = (__bss_end + 15) / 16;
ASSERT(__bss_end <= 65520, "REZU.EXE for MS-DOS: data and stacks do not fit in one segment")
