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

// Writable, so that a test can damage the stream. The size word is not the kernel's length: decoding
// must not depend on it.
asm(".pushsection .data.test_kernel_payload, \"aw\"\n"
    ".global kernel_payload_start\n"
    "kernel_payload_start:\n"
    ".incbin \"" FIXTURE_DIR "/plain.crc32.arm.xz\"\n"
    ".4byte 0x12345678\n"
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
