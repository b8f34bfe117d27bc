// unpack_kernel_image over a payload linked into the test the way the image links its own: the XZ
// stream, then a size word, between kernel_payload_start and kernel_payload_end. What the console
// receives shows the whole sequence, up to the halt on a damaged payload.
#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "halt_host.h"
#include "heap.h"
#include "payload.h"

// Writable, so that a test can damage the stream and set the size word, which each test does.
asm(".pushsection .data.test_kernel_payload, \"aw\"\n"
    ".global kernel_payload_start\n"
    "kernel_payload_start:\n"
    ".incbin \"" FIXTURE_DIR "/plain.crc32.arm.xz\"\n"
    ".global kernel_payload_size_word\n"
    "kernel_payload_size_word:\n"
    ".4byte 0\n"
    ".global kernel_payload_end\n"
    "kernel_payload_end:\n"
    ".popsection");

namespace {

class UnpackKernelImage : public testing::Test {
protected:
    void SetUp() override
    {
        // As the start-up leaves them: the zero-initialised area cleared, nothing decoded yet.
        heap_base = heap_limit = heap_cursor = 0;
        heap_live_count = 0;
        host_console_text().clear();
        std::ifstream in(FIXTURE_DIR "/plain.bin", std::ios::binary);
        original.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        ASSERT_FALSE(original.empty());
        heap_memory.assign(64 * 1024, 0);
        output.assign(original.size() + 4096, 0xee);
        set_size_word(uint32_t(original.size()));
    }

    // The payload's last four bytes, little-endian.
    static void set_size_word(uint32_t bytes)
    {
        auto *word = const_cast<uint8_t *>(kernel_payload_size_word);
        for (int i = 0; i < 4; ++i)
            word[i] = uint8_t(bytes >> (8 * i));
    }

    uintptr_t heap_start() const { return reinterpret_cast<uintptr_t>(heap_memory.data()); }
    uintptr_t heap_end() const { return heap_start() + heap_memory.size(); }

    std::vector<uint8_t> original, heap_memory, output;
};

TEST_F(UnpackKernelImage, DecodesWithTheGivenHeapAndSaysSo)
{
    unpack_kernel_image(output.data(), heap_start(), heap_end(), 0xffffffff);
    EXPECT_EQ(host_console_text(), "Uncompressing Tovra... done, booting the kernel.\n");
    EXPECT_EQ(heap_base, heap_start());
    EXPECT_EQ(heap_limit, heap_end());
    EXPECT_EQ(heap_live_count, 0);
    EXPECT_EQ(heap_cursor, heap_start()) << "the heap did not rewind";
    EXPECT_TRUE(std::equal(original.begin(), original.end(), output.begin()));
    EXPECT_EQ(output[original.size()], 0xee) << "wrote past the kernel";
}

// The size word bounds the decoding: a larger one costs nothing (the start-up keeps that much room),
// a smaller one halts before anything is written past what it says.
TEST_F(UnpackKernelImage, DecodesWithinALargerSizeWord)
{
    set_size_word(0x12345678);
    unpack_kernel_image(output.data(), heap_start(), heap_end(), 0);
    EXPECT_TRUE(std::equal(original.begin(), original.end(), output.begin()));
    EXPECT_EQ(output[original.size()], 0xee) << "wrote past the kernel";
}

TEST_F(UnpackKernelImage, HaltsWhenTheStreamIsLargerThanTheSizeWord)
{
    const uint32_t said = uint32_t(original.size() - 4096);
    set_size_word(said);
    EXPECT_THROW(unpack_kernel_image(output.data(), heap_start(), heap_end(), 0), HostHaltReached);
    EXPECT_EQ(host_console_text(), "Uncompressing Tovra...\n\nXZ-compressed data is larger than the "
                                   "kernel's size word says\n\n -- System halted");
    EXPECT_TRUE(std::all_of(output.begin() + said, output.end(), [](uint8_t b) { return b == 0xee; }))
        << "wrote past what the size word says";
    EXPECT_EQ(heap_live_count, 0);
}

TEST_F(UnpackKernelImage, HaltsWithTheDecodersMessage)
{
    auto *stream = const_cast<uint8_t *>(kernel_payload_start);
    stream[0] ^= 0xff;
    EXPECT_THROW(unpack_kernel_image(output.data(), heap_start(), heap_end(), 0), HostHaltReached);
    stream[0] ^= 0xff;
    EXPECT_EQ(host_console_text(), "Uncompressing Tovra...\n\nInput is not in the XZ format (wrong magic "
                                   "bytes)\n\n -- System halted");
}

} // namespace
