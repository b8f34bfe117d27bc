// Start-up of the runtime's bare-metal test: exception vectors that end the run, alignment checking
// on, a stack, then the checks. Ends through semihosting with the number of failed checks.
//
// Runs where QEMU's -kernel enters an ELF: SVC mode, MMU off, RAM at address 0 (integratorcp).

#define SEMIHOST_WRITE0 0x04
#define SEMIHOST_EXIT_EXTENDED 0x20
#define ADP_STOPPED_APPLICATION_EXIT 0x20026
#define SCTLR_ALIGNMENT_CHECK (1 << 1)

    .syntax unified
    .arm
    .section .text.start, "ax"
    .global _start
_start:
    // Copy the eight vectors and their eight target words to address 0.
    adr r0, vectors
    mov r1, #0
    ldmia r0!, {r2-r9}
    stmia r1!, {r2-r9}
    ldmia r0!, {r2-r9}
    stmia r1!, {r2-r9}
    // With alignment checking, any unaligned word or halfword access of the runtime faults.
    mrc p15, 0, r0, c1, c0, 0
    orr r0, r0, #SCTLR_ALIGNMENT_CHECK
    mcr p15, 0, r0, c1, c0, 0
    ldr sp, =__stack_top
    bl runtime_target_main
    b semihost_exit

vectors:
    .rept 8
    ldr pc, [pc, #24]
    .endr
    .word exception_reset, exception_undefined, exception_svc, exception_prefetch_abort
    .word exception_data_abort, exception_reserved, exception_irq, exception_fiq

    .macro exception name, code
exception_\name:
    adr r1, message_\name
    mov r0, #SEMIHOST_WRITE0
    svc 0x123456
    mov r0, #\code
    b semihost_exit
message_\name:
    .asciz "FAIL: exception: \name\n"
    .balign 4
    .endm

    exception reset, 200
    exception undefined, 201
    exception svc, 202
    exception prefetch_abort, 203
    exception data_abort, 204
    exception reserved, 205
    exception irq, 206
    exception fiq, 207

// semihost_write(text): r0 = NUL-terminated text.
    .global semihost_write
semihost_write:
    mov r1, r0
    mov r0, #SEMIHOST_WRITE0
    svc 0x123456
    mov pc, lr

// semihost_exit(code): r0 = exit status of QEMU. Does not return.
    .global semihost_exit
semihost_exit:
    ldr r1, =ADP_STOPPED_APPLICATION_EXIT
    ldr r2, =exit_block
    str r1, [r2]
    str r0, [r2, #4]
    mov r1, r2
    mov r0, #SEMIHOST_EXIT_EXTENDED
    svc 0x123456
1:  b 1b
    .ltorg

    .data
    .balign 4
exit_block:
    .word 0, 0
