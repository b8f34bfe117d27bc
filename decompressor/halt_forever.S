// The endless loop that every fatal halt ends in. A branch to itself: the processor stays here, and a
// debugger or emulator test that finds the program counter at this symbol knows the boot was stopped.
#include "arm.h"

	.syntax	unified
	.arm
	.section .text.halt_forever, "ax", %progbits

// halt_forever: never returns.
// In: r0 = the halt's message, left there for whoever inspects the stopped processor.
// Out: nothing. Kept: every register. Stack: none.
FUNC halt_forever
	b	halt_forever
ENDFUNC halt_forever
