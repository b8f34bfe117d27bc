// The boot image's file layout as the host tools see it: its fixed values, and one routine that reads
// every field of a finished image and checks it against the layout's rules. Shared by tovra-mkimage
// (which refuses an image that fails) and tovra-inspect (which prints what it reads).
#ifndef TOVRA_TOOLS_IMAGE_LAYOUT_H
#define TOVRA_TOOLS_IMAGE_LAYOUT_H

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace tovra::layout {

inline constexpr uint32_t kTextStart = 0x1000;          // BaseOfCode, image_entry, SizeOfHeaders
inline constexpr uint32_t kPeOffset = 0x40;
inline constexpr uint32_t kSectionAlignment = 0x1000;
inline constexpr uint32_t kFileAlignment = 0x200;
inline constexpr uint32_t kDataFileBytes = 0x200;       // initialised data as stored
inline constexpr uint32_t kStackBytes = 0x1000;
inline constexpr uint32_t kHeapBytes = 0x10000;
inline constexpr uint32_t kKernelTextOffset = 0x8000;
inline constexpr uint32_t kPageTableHeadroomExtra = 0x4000 + 0x100000;  // section map + 1 MiB
inline constexpr uint32_t kHeaderMagic = 0x016f2818;
inline constexpr uint32_t kByteOrderMark = 0x04030201;
inline constexpr uint32_t kTableMarker = 0x45454545;
inline constexpr uint32_t kKlszTag = 0x5a534c4b;        // "KLSZ"
inline constexpr uint32_t kArmNop = 0xe320f000;
inline constexpr uint32_t kPayloadDictionaryBytes = 32u << 20;

// The largest kernel image the tools pack and decode; far more than a 32-bit machine boots, and it
// bounds the memory and time either tool spends on one file.
inline constexpr uint64_t kMaxKernelBytes = 1ull << 30;
// An image file holds the compressed kernel, which may be a little larger than the kernel, and the
// image's own code and data: far less than this margin.
inline constexpr uint64_t kMaxImageBytes = kMaxKernelBytes + (16u << 20);

// A decompressor heap the image can be built with: whole words, at most the 64 KiB of the layout.
inline bool valid_heap_size(uint32_t bytes) { return bytes >= 4 && bytes <= kHeapBytes && bytes % 4 == 0; }

// What one image is checked against; a test image may carry a smaller heap.
struct Expectations {
  uint32_t heap_size = kHeapBytes;
  uint64_t max_decoded_bytes = kMaxKernelBytes;  // a larger payload is reported, not decoded
};

// Where the payload lies and what it holds, as far as it could be read.
struct PayloadInfo {
  bool found = false;
  uint32_t start = 0;          // first byte of the XZ stream
  uint32_t end = 0;            // byte after the size word
  uint32_t stream_bytes = 0;
  uint32_t size_word = 0;
  uint64_t decoded_bytes = 0;
};

struct Report {
  std::vector<std::string> fields;    // "name = value", in file order
  std::vector<std::string> problems;  // one per broken rule
  PayloadInfo payload;
  bool ok() const { return problems.empty(); }
};

// Reads and checks the whole image file. Never reads outside `image`, whatever it holds.
Report inspect_image(std::span<const uint8_t> image, const Expectations& expect = {});

// Little-endian reads at any byte offset (the caller checks the bounds).
inline uint32_t read_le32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline uint16_t read_le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

}  // namespace tovra::layout

#endif
