// decode_xz_payload on real streams made by xz-utils, good and damaged, with the real heap. Each damaged
// stream must produce exactly its message through the error routine; the heap is empty afterwards.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "halt.h"
#include "halt_host.h"
#include "heap.h"
#include "payload.h"

namespace {

// A file that can't be opened is recorded as a failure but still yields an empty vector: a
// function that returns a value can't use ASSERT_TRUE. The stream buffer iterators copy raw bytes,
// whitespace included, which binary fixtures need.
std::vector<uint8_t> read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in.good()) << path;
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The error routine of these tests: records the text and stops the decoding the way a halt would.
std::vector<std::string> reported;
struct ErrorReported {};
// Throwing keeps control from going back into the decoder, as a halt would. The text is stored
// first, so it outlives the unwinding.
void record_error(const char *text)
{
    reported.emplace_back(text);
    throw ErrorReported{};
}

// An error routine that returns, to see the -1 that follows a report.
void record_and_return(const char *text) { reported.emplace_back(text); }

class DecodeXzPayload : public testing::Test {
protected:
    void SetUp() override
    {
        original = read_file(FIXTURE_DIR "/plain.bin");
        use_heap(64 * 1024);
        reported.clear();
    }

    // Base and limit are taken after the assign, because resizing the vector may move its storage.
    // A cursor of 0 makes the next request start at the base, so each call begins with a fresh
    // heap.
    void use_heap(size_t bytes)
    {
        heap_memory.assign(bytes, 0);
        heap_base = reinterpret_cast<uintptr_t>(heap_memory.data());
        heap_limit = heap_base + bytes;
        heap_cursor = 0;
        heap_live_count = 0;
    }

    // The message reported for `stream` decoded with room for `limit` bytes (the sample's size when
    // not given), or "" when it decoded. The output buffer has 4 KiB more, to see writes past it.
    std::string decode(const std::vector<uint8_t> &stream, size_t limit = SIZE_MAX)
    {
        // The sample's size is a member read in SetUp and can't be a default argument, so SIZE_MAX
        // stands in for it.
        if (limit == SIZE_MAX)
            limit = original.size();
        // The fill value 0xee marks bytes the decoder has not written; the tests look for it past
        // the expected end.
        output.assign(original.size() + 4096, 0xee);
        try {
            // When record_error throws, the comparison with 0 is skipped and control goes to the
            // empty handler; only a normal return is checked here.
            EXPECT_EQ(decode_xz_payload(stream.data(), stream.size(), output.data(), limit, record_error), 0);
        } catch (const ErrorReported &) {
        }
        // This runs after success and after a report alike, so a decoder that leaves a block live
        // on its error path fails too.
        EXPECT_EQ(heap_live_count, 0) << "the decoder's state was not given back";
        // Nothing here clears the list, so a test that decodes more than once must empty it first
        // or it may read an earlier message.
        return reported.empty() ? "" : reported.back();
    }

    std::vector<uint8_t> original, output, heap_memory;
};

TEST_F(DecodeXzPayload, DecodesThePackersFormatAndIgnoresTheSizeWord)
{
    auto stream = read_file(FIXTURE_DIR "/plain.crc32.arm.xz");
    // The payload's size word, and anything else after the footer, takes no part in decoding.
    for (uint8_t b : {0x12, 0x34, 0x56, 0x78})
        stream.push_back(b);
    EXPECT_EQ(decode(stream), "");
    EXPECT_TRUE(std::equal(original.begin(), original.end(), output.begin()));
    EXPECT_EQ(output[original.size()], 0xee) << "wrote past the kernel";
    // use_heap left the cursor at 0, so equality with the base also shows that the heap was used
    // and that its last live block was released.
    EXPECT_EQ(heap_cursor, heap_base) << "the heap did not rewind";
}

TEST_F(DecodeXzPayload, AcceptsAStreamWithoutCheck)
{
    EXPECT_EQ(decode(read_file(FIXTURE_DIR "/plain.none.arm.xz")), "");
    EXPECT_TRUE(std::equal(original.begin(), original.end(), output.begin()));
}

constexpr const char *kNotXz = "Input is not in the XZ format (wrong magic bytes)";
constexpr const char *kUnsupported = "Input was encoded with settings that are not supported by this XZ decoder";
constexpr const char *kCorrupt = "XZ-compressed data is corrupt";
constexpr const char *kNoMemory = "XZ decompressor ran out of memory";
constexpr const char *kTooLong = "XZ-compressed data is larger than the kernel's size word says";

// The room given to the decoder against the sample's size: a stream that needs more stops at the
// limit, writing nothing past it, whatever lies there.
struct Limit {
    const char *name;
    // A function instead of a number, because the table is built before SetUp has read the sample
    // and knows its size.
    size_t (*room)(size_t sample_bytes);
    const char *message;
};

void PrintTo(const Limit &c, std::ostream *os) { *os << c.name; }

// WithParamInterface adds the parameter to a fixture that already derives from testing::Test;
// TestWithParam would bring in a second Test base.
class OutputLimit : public DecodeXzPayload, public testing::WithParamInterface<Limit> {};

TEST_P(OutputLimit, StopsAStreamLargerThanTheRoom)
{
    const Limit &c = GetParam();
    const size_t limit = c.room(original.size());
    EXPECT_EQ(decode(read_file(FIXTURE_DIR "/plain.crc32.arm.xz"), limit), c.message);
    // With more room than the sample needs, checking starts at the sample's end; with less, at the
    // limit. For a 1000-byte sample, a limit of 999 checks from byte 999 and a limit of 5096 from
    // byte 1000. ASSERT stops at the first bad byte instead of reporting thousands.
    for (size_t i = std::min(limit, original.size()); i < output.size(); ++i) {
        ASSERT_EQ(output[i], 0xee) << "wrote at " << i << " past the room of " << limit;
    }
    if (*c.message == 0) {
        EXPECT_TRUE(std::equal(original.begin(), original.end(), output.begin()));
    }
}

// The largest room, n + 4096, is exactly the size of the output buffer that decode allocates; a
// larger one would promise the decoder memory that isn't there.
const Limit kLimits[] = {
    {"ExactlyTheSample", [](size_t n) { return n; }, ""},
    {"MoreThanTheSample", [](size_t n) { return n + 4096; }, ""},
    {"OneByteShort", [](size_t n) { return n - 1; }, kTooLong},
    {"HalfTheSample", [](size_t n) { return n / 2; }, kTooLong},
    {"NoRoomAtAll", [](size_t) { return size_t(0); }, kTooLong},
};

INSTANTIATE_TEST_SUITE_P(Decode, OutputLimit, testing::ValuesIn(kLimits),
                         [](const auto &info) { return std::string(info.param.name); });

struct BadStream {
    const char *name;
    const char *fixture;
    // Null leaves the fixture as it is, for files that are wrong without any damage.
    void (*damage)(std::vector<uint8_t> &);
    const char *message;
};

void PrintTo(const BadStream &c, std::ostream *os) { *os << c.name; }

class BadPayload : public DecodeXzPayload, public testing::WithParamInterface<BadStream> {};

TEST_P(BadPayload, ReportsItsMessage)
{
    auto stream = read_file(std::string(FIXTURE_DIR "/") + GetParam().fixture);
    // The damage functions index back from the end without checks, so a missing or tiny fixture
    // must stop here.
    ASSERT_GT(stream.size(), 64u);
    if (GetParam().damage)
        GetParam().damage(stream);
    EXPECT_EQ(decode(stream), GetParam().message);
    EXPECT_EQ(reported.size(), 1u);
}

// The block's CRC-32 check: the four bytes just before the index, whose size the footer gives.
void flip_block_check(std::vector<uint8_t> &s)
{
    // The footer is the last 12 bytes, so this needs a stream with nothing appended. Its size
    // field holds the index size in four-byte units, minus one. In a 100-byte stream the footer
    // starts at 88; a stored 1 means an 8-byte index at 80 to 87, and the flipped byte is 79, the
    // last of the check.
    const size_t footer = s.size() - 12;
    // The top byte is widened to unsigned before the shift, since a value of 128 or more shifted
    // by 24 would not fit an int.
    const uint32_t backward_size = s[footer + 4] | s[footer + 5] << 8 | s[footer + 6] << 16 |
                                   uint32_t(s[footer + 7]) << 24;
    s[footer - (backward_size + 1) * 4 - 1] ^= 0x01;
}

// The cut streams expect the corrupt-data message: input that runs out early, even with just the
// footer gone, counts as damage.
const BadStream kBadStreams[] = {
    {"WrongMagic", "plain.crc32.arm.xz", [](auto &s) { s[0] = 0; }, kNotXz},
    {"NotAStreamAtAll", "plain.bin", nullptr, kNotXz},
    {"Crc64Check", "plain.crc64.arm.xz", nullptr, kUnsupported},
    {"Sha256Check", "plain.sha256.arm.xz", nullptr, kUnsupported},
    {"X86BranchFilter", "plain.crc32.x86.xz", nullptr, kUnsupported},
    {"CutBeforeTheFooter", "plain.crc32.arm.xz", [](auto &s) { s.resize(s.size() - 12); }, kCorrupt},
    {"CutInTheMiddle", "plain.crc32.arm.xz", [](auto &s) { s.resize(s.size() / 2); }, kCorrupt},
    {"FlippedByteInTheCompressedData", "plain.crc32.arm.xz", [](auto &s) { s[s.size() / 2] ^= 0x10; }, kCorrupt},
    {"FlippedByteInTheIndex", "plain.crc32.arm.xz", [](auto &s) { s[s.size() - 12 - 8 - 1] ^= 0x01; }, kCorrupt},
    {"FlippedByteInTheCheck", "plain.crc32.arm.xz", flip_block_check, kCorrupt},
};

INSTANTIATE_TEST_SUITE_P(Decode, BadPayload, testing::ValuesIn(kBadStreams),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(DecodeXzPayload, AHeapTooSmallForTheStateRunsOutOfMemory)
{
    // The 64 KiB from SetUp are enough for the decoder's state; these sizes are not. Each round
    // replaces the heap and empties the message list, so one size can't affect the next.
    for (size_t bytes : {size_t(0), size_t(4096), size_t(28 * 1024)}) {
        SCOPED_TRACE(bytes);
        reported.clear();
        use_heap(bytes);
        EXPECT_EQ(decode(read_file(FIXTURE_DIR "/plain.crc32.arm.xz")), kNoMemory);
    }
}

TEST_F(DecodeXzPayload, ReturnsMinusOneWhenTheErrorRoutineReturns)
{
    auto stream = read_file(FIXTURE_DIR "/plain.crc32.arm.xz");
    stream[0] = 0;
    output.assign(original.size(), 0);
    // Called directly because decode expects either 0 or a throw, and here the routine returns.
    EXPECT_EQ(decode_xz_payload(stream.data(), stream.size(), output.data(), output.size(), record_and_return),
              -1);
    ASSERT_EQ(reported.size(), 1u);
    EXPECT_EQ(reported[0], kNotXz);
    EXPECT_EQ(heap_live_count, 0);
}

TEST_F(DecodeXzPayload, HaltWithMessageIsTheErrorRoutineTheImageUses)
{
    auto stream = read_file(FIXTURE_DIR "/plain.crc32.arm.xz");
    stream.resize(stream.size() / 3);
    output.assign(original.size(), 0);
    host_console_text().clear();
    EXPECT_THROW(decode_xz_payload(stream.data(), stream.size(), output.data(), output.size(), halt_with_message),
                 HostHaltReached);
    EXPECT_EQ(host_console_text(), std::string("\n\n") + kCorrupt + "\n\n -- System halted");
}

struct Hook {
    const char *name;
    void (*call)();
    const char *message;
};

void PrintTo(const Hook &h, std::ostream *os) { *os << h.name; }

class FatalHook : public testing::TestWithParam<Hook> {};

TEST_P(FatalHook, HaltsWithItsMessage)
{
    host_console_text().clear();
    EXPECT_THROW(GetParam().call(), HostHaltReached);
    EXPECT_EQ(host_console_text(), std::string("\n\n") + GetParam().message + "\n\n -- System halted");
}

// The stack guard text carries its own newline, so three come before the closing line. The name
// given to on_buffer_overflow does not appear in the expected text.
const Hook kHooks[] = {
    {"DivideByZero", [] { on_divide_by_zero(); }, "Attempting division by 0!"},
    {"StackGuard", [] { on_stack_guard_failure(); }, "stack-protector: Kernel stack is corrupted\n"},
    {"BufferOverflow", [] { on_buffer_overflow("strnlen"); }, "detected buffer overflow"},
    {"AnyText", [] { halt_with_message(""); }, ""},
};

INSTANTIATE_TEST_SUITE_P(Halt, FatalHook, testing::ValuesIn(kHooks),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
