; Start-up, the tick entry and the Ctrl-C entry of the run module for MS-DOS.
; The program is one real-mode segment (code, data and stack) starting at the
; first byte of the load image; the C++ code is 32-bit code behind operand and
; address size prefixes and expects DS = ES = SS and the upper half of ESP clear.

bits 16

; DOS's functions (int 21h, the number in AH) that the start-up calls.
DOS_PRINT       equ 0x09        ; a text ended by '$'
DOS_RESIZE      equ 0x4a        ; a block's new length in paragraphs
DOS_EXIT        equ 0x4c        ; the status in AL
; The BIOS equipment word (int 11h): bit 1 is set when a coprocessor is fitted.
EQUIPMENT_COPROCESSOR equ 2
; A status word that FNSTSW must overwrite with 0.
NOT_STORED      equ 0x5a5a

extern main, dos_args, dos_argc, dos_argv, dos_psp, tick_target
extern __bss_start, __bss_end, __stack_top, __tick_stack_top, __prog_paras
extern __init_array_start, __init_array_end
extern __mz_last, __mz_pages, __mz_minalloc

; The executable header: the load image starts after these 32 bytes and ends at
; the voice offset, so a record appended to the file is never loaded.
section .mzhdr progbits alloc noexec nowrite align=1
    db 'MZ'
    dw __mz_last                ; bytes in the last 512-byte page
    dw __mz_pages               ; pages, the last one partial
    dw 0                        ; no relocations
    dw 2                        ; header paragraphs
    dw __mz_minalloc            ; paragraphs needed beyond the image
    dw 0xffff                   ; at most: all (the start-up gives back the rest)
    dw 0                        ; SS, relative to the image
    dw __stack_top              ; SP
    dw 0                        ; checksum
    dw _start                   ; IP
    dw 0                        ; CS, relative to the image
    dw 0x1c                     ; relocation table (empty)
    dw 0                        ; overlay
    dd 0

section .data
tick_ss:    dw 0
tick_esp:   dd 0
tick_depth: db 0
fpu_status: dw 0
no_coprocessor_text: db 'REZU needs a math coprocessor (a 387 or a 486DX or later); this PC has none.', 13, 10, '$'

section .text.crt0 progbits alloc exec nowrite align=1
global _start
_start:
    cli
    mov ax, cs
    mov ss, ax
    mov esp, __stack_top
    sti
    mov bx, es                  ; the PSP, as DOS leaves it in DS and ES
    mov ds, ax
    mov es, ax
    cld
    mov edi, __bss_start
    mov ecx, __bss_end
    sub ecx, edi
    xor al, al
    a32 rep stosb
    mov [dos_psp], bx

    ; Give DOS back all memory past the stack, so that the voice buffer can
    ; be allocated.
    mov ax, cs
    sub ax, bx
    add ax, __prog_paras
    push bx
    mov es, bx
    mov bx, ax
    mov ah, DOS_RESIZE
    int 0x21
    pop bx
    mov ax, ds
    mov es, ax

    ; The calibration computes in extended precision. Without a coprocessor
    ; (the BIOS equipment word's bit 1, confirmed by a status word that
    ; FNSTSW must clear) the program says so and ends before any other
    ; floating-point instruction, with status 0 as on every other path.
    int 0x11
    test al, EQUIPMENT_COPROCESSOR
    jz .no_coprocessor
    fninit                      ; extended precision, rounding to nearest
    mov word [fpu_status], NOT_STORED
%ifndef PROBE_FINDS_NONE
    fnstsw [fpu_status]
%endif
    cmp word [fpu_status], 0
    jne .no_coprocessor

    mov esi, __init_array_start
.init:
    cmp esi, __init_array_end
    jae .init_done
    push esi
    call dword [esi]
    pop esi
    add esi, 4
    jmp .init
.init_done:

    call dword dos_args
    push dword [dos_argv]
    push dword [dos_argc]
    call dword main
    mov ah, DOS_EXIT
    int 0x21

.no_coprocessor:
    mov dx, no_coprocessor_text
    mov ah, DOS_PRINT
    int 0x21
    mov ax, DOS_EXIT << 8
    int 0x21

; Entered from the BIOS timer interrupt through interrupt 1Ch. The routine runs
; on its own stack in the program's segment with the direction flag clear.
; The BIOS calls 1Ch before it acknowledges the tick, so ticks do not nest;
; should a BIOS service that a routine calls enable interrupts and another
; tick come in, that one stays on the stack it finds.
global tick_entry
tick_entry:
    pushad
    push ds
    push es
    push fs
    push gs
    mov ax, cs
    mov ds, ax
    mov es, ax
    inc byte [tick_depth]
    cmp byte [tick_depth], 1
    jne .nested
    mov [tick_ss], ss
    mov [tick_esp], esp
    mov ss, ax
    mov esp, __tick_stack_top
    cld
    mov eax, [tick_target]
    call eax
    mov ss, [tick_ss]
    mov esp, [tick_esp]
    jmp .done
.nested:
    cld
    mov eax, [tick_target]
    call eax
.done:
    dec byte [tick_depth]
    pop gs
    pop fs
    pop es
    pop ds
    popad
    iret

; Ctrl-C and Ctrl-Break: returning tells DOS to go on.
global break_entry
break_entry:
    iret
