// Placeholder for the place where a moved image resumes; only linked while the core lacks one.
#include "arm.h"

	.syntax	unified
	.arm
	.section .text.resume, "ax", %progbits
	.weak	resume_point
	.hidden	resume_point
	.type	resume_point, %function
resume_point:
	b	resume_point
	.size	resume_point, . - resume_point
