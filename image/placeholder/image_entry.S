// Placeholder start-up, taken from the placeholder archive only while the image core has no
// image_entry of its own: it lets an image link and its layout be checked. It never boots anything.
// Like the real start-up, it keeps its layout words after resume_point, in the part a self-move copies.
#include "arm.h"
#include "layout_words.h"

	.syntax	unified
	.arm
	.section .text.image_entry, "ax", %progbits
	.weak	image_entry
	.hidden	image_entry
	.type	image_entry, %function
image_entry:
	b	resume_point
	.size	image_entry, . - image_entry

	.section .text.resume, "ax", %progbits
	.weak	resume_point
	.hidden	resume_point
	.type	resume_point, %function
resume_point:
	b	resume_point
	.size	resume_point, . - resume_point
	IMAGE_LAYOUT_WORDS
