// Entry of the XZ decoding benchmark: a stack of its own, then bench_main. Linked at the address QEMU
// enters a -kernel file on virt.
	.syntax	unified
	.arm
	.section .text.entry, "ax", %progbits
	.global	_start
_start:
	ldr	sp, =bench_stack_top
	bl	bench_main
1:	b	1b

// Power off through semihosting SYS_EXIT_EXTENDED with the code in r0.
	.section .text.power_off, "ax", %progbits
	.global	bench_power_off
bench_power_off:
	adr	r1, 2f
	str	r0, [r1, #4]
	mov	r0, #0x20
	svc	0x123456
3:	b	3b
2:	.word	0x20026, 0
