// Placeholder start-up entry, taken from the placeholder archive only while the image core has no
// image_entry of its own: it lets an image link and its layout be checked. It never boots anything.
#include "arm.h"
#include "layout_words.h"

	.syntax	unified
	.arm
	.section .text.image_entry, "ax", %progbits
	.weak	image_entry
	.hidden	image_entry
	.type	image_entry, %function
image_entry:
	b	image_entry
	.size	image_entry, . - image_entry
	IMAGE_LAYOUT_WORDS
