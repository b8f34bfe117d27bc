// The bump heap's edge cases, each a short sequence of requests and releases with the expected result,
// cursor and live count after every step. The heap never touches its blocks, so plain numbers serve as
// addresses.
#include <cstdint>
#include <initializer_list>
#include <vector>

#include <gtest/gtest.h>

#include "heap.h"

namespace {

constexpr int32_t kRelease = INT32_MIN; // a step that releases a block instead of asking for one

struct Step {
    int32_t size;          // bytes asked for, or kRelease
    uintptr_t result;      // block expected (0: refused); ignored for a release
    uintptr_t cursor;      // heap_cursor after the step
    int32_t live;          // heap_live_count after the step
};

struct HeapCase {
    const char *name;
    uintptr_t base;
    uintptr_t limit;
    std::vector<Step> steps;
};

void PrintTo(const HeapCase &c, std::ostream *os) { *os << c.name; }

class HeapSequence : public testing::TestWithParam<HeapCase> {
protected:
    void SetUp() override
    {
        heap_base = GetParam().base;
        heap_limit = GetParam().limit;
        heap_cursor = 0;
        heap_live_count = 0;
    }
};

TEST_P(HeapSequence, FollowsTheBumpRules)
{
    int index = 0;
    for (const Step &step : GetParam().steps) {
        SCOPED_TRACE(testing::Message() << "step " << index++);
        if (step.size == kRelease) {
            heap_release(reinterpret_cast<void *>(0x1234)); // the address is not examined
        } else {
            EXPECT_EQ(reinterpret_cast<uintptr_t>(heap_alloc(step.size)), step.result);
        }
        EXPECT_EQ(heap_cursor, step.cursor);
        EXPECT_EQ(heap_live_count, step.live);
    }
}

const HeapCase kHeapCases[] = {
    {"FirstBlockIsTheBaseRoundedUp", 0x1001, 0x2000,
     {{8, 0x1004, 0x100c, 1}, {3, 0x100c, 0x100f, 2}, {1, 0x1010, 0x1011, 3}}},
    {"ZeroBytesIsALiveBlockAtTheRoundedCursor", 0x1000, 0x2000,
     {{5, 0x1000, 0x1005, 1}, {0, 0x1008, 0x1008, 2}, {0, 0x1008, 0x1008, 3}}},
    {"NegativeSizeChangesNothing", 0x1000, 0x2000,
     {{-1, 0, 0, 0}, {INT32_MIN + 1, 0, 0, 0}, {4, 0x1000, 0x1004, 1}, {-1, 0, 0x1004, 1}}},
    {"FifteenOfSixteenRemainingBytesFit", 0x1000, 0x1010, {{15, 0x1000, 0x100f, 1}}},
    {"ABlockEndingAtTheLimitIsRefused", 0x1000, 0x1010, {{16, 0, 0x1010, 0}}},
    {"RefusedWhileLiveThenRewoundByTheLastRelease", 0x1000, 0x1010,
     {{4, 0x1000, 0x1004, 1},
      {100, 0, 0x1068, 1},
      {1, 0, 0x1069, 1},
      {kRelease, 0, 0x1000, 0},
      {4, 0x1000, 0x1004, 1}}},
    {"RefusedWithNothingLiveStaysRefused", 0x1000, 0x1010,
     {{100, 0, 0x1064, 0},
      {1, 0, 0x1065, 0},
      {kRelease, 0, 0x1065, 0},
      {0, 0, 0x1068, 0}}},
    {"ReleaseWithNothingLiveChangesNothing", 0x1000, 0x2000,
     {{kRelease, 0, 0, 0},
      {4, 0x1000, 0x1004, 1},
      {4, 0x1004, 0x1008, 2},
      {4, 0x1008, 0x100c, 3},
      {kRelease, 0, 0x100c, 2},
      {kRelease, 0, 0x100c, 1},
      {kRelease, 0, 0x1000, 0},
      {kRelease, 0, 0x1000, 0},
      {8, 0x1000, 0x1008, 1}}},
    {"ABlockPastTheTopOfTheAddressSpaceIsRefused", 0xfffff000, 0xfffffff0,
     {{16, 0xfffff000, 0xfffff010, 1},
      {INT32_MAX, 0, 0xfffffff0, 1},
      {1, 0, 0xfffffff1, 1}}},
    {"RoundingAtTheTopOfTheAddressSpaceDoesNotWrap", 0xfffffffd, 0xffffffff,
     {{0, 0, 0xffffffff, 0}}},
    // The start-up gives a heap that ends at 4 GiB exactly a limit of 0.
    {"ALimitOfZeroIsTheTopOfTheAddressSpace", 0xffff0000, 0,
     {{16, 0xffff0000, 0xffff0010, 1},
      {0xffdf, 0xffff0010, 0xffffffef, 2},
      {16, 0, 0xffffffff, 2},
      {1, 0, 0xffffffff, 2},
      {kRelease, 0, 0xffffffff, 1},
      {kRelease, 0, 0xffff0000, 0},
      {0xffff, 0xffff0000, 0xffffffff, 1}}},
};

INSTANTIATE_TEST_SUITE_P(Heap, HeapSequence, testing::ValuesIn(kHeapCases),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
