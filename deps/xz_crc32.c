// The CRC-32 (IEEE 802.3, reflected) that XZ Embedded checks its headers and blocks with. Its table
// lives in the zero-initialised area and is filled once by xz_crc32_init before decoding.
#include "xz_private.h"

uint32_t crc32_lookup[256];

void xz_crc32_init(void)
{
	const uint32_t polynomial = 0xedb88320;
	for (uint32_t i = 0; i < 256; ++i) {
		uint32_t r = i;
		for (int bit = 0; bit < 8; ++bit)
			r = (r >> 1) ^ (polynomial & ~((r & 1) - 1));
		crc32_lookup[i] = r;
	}
}

uint32_t xz_crc32(const uint8_t *buf, size_t size, uint32_t crc)
{
	crc = ~crc;
	while (size-- != 0)
		crc = crc32_lookup[*buf++ ^ (crc & 0xff)] ^ (crc >> 8);
	return ~crc;
}
