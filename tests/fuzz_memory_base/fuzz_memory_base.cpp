// Arbitrary bytes as the boot loader's device tree.
//
// The routine is given no size: like libfdt it trusts the header's total size. So the fuzzer hands it
// blobs whose header does not claim more than is there, and cuts the buffer to exactly what the header
// claims, so that AddressSanitizer reports any read past the blob's end. A header always has its
// fields, so a blob is never cut below a header's size. Other bytes (no magic) are given as they are.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "memory_base.h"

namespace {

constexpr size_t kHeaderBytes = 40;
constexpr uint32_t kTreeMagic = 0xd00dfeed;
constexpr uint32_t kGuesses[] = {0x08000000, 0x40000000, 0x00000000, 0xf8000000};

uint32_t get_be32(const uint8_t *at)
{
    return uint32_t(at[0]) << 24 | uint32_t(at[1]) << 16 | uint32_t(at[2]) << 8 | at[3];
}

void put_be32(uint8_t *at, uint32_t value)
{
    at[0] = uint8_t(value >> 24);
    at[1] = uint8_t(value >> 16);
    at[2] = uint8_t(value >> 8);
    at[3] = uint8_t(value);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 4)
        return 0;  // the routine always reads the first word

    size_t length = size;
    uint32_t claimed = 0;
    const bool tree = get_be32(data) == kTreeMagic;
    if (tree) {
        claimed = size >= 8 ? get_be32(data + 4) : 0;
        length = std::clamp<size_t>(claimed, kHeaderBytes, std::max(size, kHeaderBytes));
    }
    // malloc keeps libfdt's 8-byte alignment; the exact length puts the redzone right behind the blob.
    std::unique_ptr<uint8_t, decltype(&std::free)> blob(static_cast<uint8_t *>(std::malloc(length)), std::free);
    std::memset(blob.get(), 0, length);
    std::memcpy(blob.get(), data, std::min(size, length));
    if (tree && claimed > length)
        put_be32(blob.get() + 4, uint32_t(length));

    for (const uint32_t guess : kGuesses) {
        const uint32_t base = choose_memory_base(guess, blob.get());
        if (base != guess && (base & 0x1fffff) != 0)
            std::abort();  // the result is the guess or a multiple of 2 MiB
    }
    return 0;
}
