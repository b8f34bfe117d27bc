// The initrd through the LoadFile2 device at the initrd media path: the device path itself, the
// two LoadFile calls, where the pages go, and what every answer of the firmware gives.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fake_load_file2.h"
#include "initrd.h"
#include "sources_fixture.h"

namespace {

using namespace fake_uefi;
using namespace sources_test;

constexpr uint32_t kNoLimit = 0xffffffff;
constexpr uint32_t kUntouched = 0xdeadbeef;
const std::vector<uint8_t> kEndNode = {0x7f, 0xff, 0x04, 0x00};
const std::string kLoaded = shown("Loaded initrd from TOVRA_EFI_INITRD_MEDIA_GUID device path\n");

struct Load {
  EFI_STATUS status;
  uint32_t address = kUntouched;
  uint32_t size = kUntouched;
};

Load load(uint32_t hard_limit = kNoLimit) {
  Load result{};
  result.status = load_initrd_from_media_path(&loaded_image(), &result.address, &result.size, kNoLimit, hard_limit);
  return result;
}

FakeInitrd initrd_of(size_t bytes) {
  FakeInitrd initrd;
  initrd.content = pattern(bytes, 0x31);
  return initrd;
}

TEST_F(SourcesTest, InitrdMediaPathIsTheVendorNodeAndTheEnd) {
  const uint8_t *bytes = reinterpret_cast<const uint8_t *>(&initrd_media_path);
  EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + sizeof initrd_media_path), initrd_path_bytes());
}

TEST_F(SourcesTest, InitrdIsLoadedBelowTheLimit) {
  const FakeInitrd initrd = initrd_of(10000);
  offer_initrd(initrd);
  const uint32_t limit = arena_base() + 64 * 1024 * 1024 - 1;
  const Load result = load(limit);
  ASSERT_EQ(result.status, EFI_SUCCESS);
  ASSERT_EQ(result.size, 10000u);
  EXPECT_LE(uint64_t{result.address} + pages_of(10000) * kPage - 1, limit);
  EXPECT_EQ(std::vector<uint8_t>(at(result.address), at(result.address) + result.size), initrd.content);
  EXPECT_EQ(output_latin1(), kLoaded);

  // The size query without a buffer, then the load with exactly that size, both on the path that
  // is left past the matched vendor node and without the boot policy.
  const auto &calls = load_file_calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_FALSE(calls[0].with_buffer);
  EXPECT_EQ(calls[0].size_in, 0u);
  EXPECT_TRUE(calls[1].with_buffer);
  EXPECT_EQ(calls[1].size_in, 10000u);
  for (const LoadFileCall &call : calls) {
    EXPECT_EQ(call.file_path, kEndNode);
    EXPECT_EQ(call.boot_policy, 0);
  }
  const PageCall &allocation = page_calls().front();
  EXPECT_EQ(allocation.type, AllocateMaxAddress);
  EXPECT_EQ(allocation.memory_type, EfiLoaderData);
  hand_over_pages(result.address, pages_of(result.size));
}

TEST_F(SourcesTest, InitrdSizeIsWhatTheLoadTransferred) {
  FakeInitrd initrd = initrd_of(8192);
  initrd.transferred = 5000;
  offer_initrd(initrd);
  const Load result = load();
  ASSERT_EQ(result.status, EFI_SUCCESS);
  EXPECT_EQ(result.size, 5000u);
  hand_over_pages(result.address, 2);
}

// Every other answer: the status, whether the outputs are 0 and 0 or untouched, and that nothing
// stays allocated and nothing is printed.
struct AnswerCase {
  const char *what;
  void (*arrange)();
  EFI_STATUS expected;
  bool outputs_zero;  // EFI_SUCCESS with 0 and 0 (no initrd); otherwise untouched
};

const AnswerCase kAnswers[] = {
    {"no initrd device", [] {}, EFI_SUCCESS, true},
    {"device path without LoadFile2", [] { offer_initrd_path_without_load_file(); }, EFI_SUCCESS, true},
    {"device path lookup fails", [] {
       offer_initrd(initrd_of(100));
       fail_every_call(Service::LocateDevicePath, EFI_DEVICE_ERROR);
     }, EFI_DEVICE_ERROR, false},
    {"protocol lookup finds nothing", [] {
       offer_initrd(initrd_of(100));
       fail_every_call(Service::HandleProtocol, EFI_NOT_FOUND);
     }, EFI_SUCCESS, true},
    {"protocol lookup fails", [] {
       offer_initrd(initrd_of(100));
       fail_every_call(Service::HandleProtocol, EFI_UNSUPPORTED);
     }, EFI_UNSUPPORTED, false},
    {"size query answers success", [] {
       FakeInitrd initrd = initrd_of(0);
       initrd.size_status = EFI_SUCCESS;
       offer_initrd(initrd);
     }, EFI_LOAD_ERROR, false},
    {"size query fails", [] {
       FakeInitrd initrd = initrd_of(100);
       initrd.size_status = EFI_DEVICE_ERROR;
       offer_initrd(initrd);
     }, EFI_LOAD_ERROR, false},
    {"no pages below the limit, not found", [] {
       offer_initrd(initrd_of(100));
       fail_every_call(Service::AllocatePages, EFI_NOT_FOUND);
     }, EFI_SUCCESS, true},
    {"no pages below the limit, out of resources", [] {
       offer_initrd(initrd_of(100));
       fail_every_call(Service::AllocatePages, EFI_OUT_OF_RESOURCES);
     }, EFI_OUT_OF_RESOURCES, false},
    {"load fails after the allocation", [] {
       FakeInitrd initrd = initrd_of(9000);
       initrd.load_status = EFI_DEVICE_ERROR;
       offer_initrd(initrd);
     }, EFI_LOAD_ERROR, false},
    {"load answers too small again", [] {
       FakeInitrd initrd = initrd_of(9000);
       initrd.load_status = EFI_BUFFER_TOO_SMALL;
       offer_initrd(initrd);
     }, EFI_LOAD_ERROR, false},
};

class InitrdAnswers : public SourcesTest, public ::testing::WithParamInterface<AnswerCase> {};

TEST_P(InitrdAnswers, StatusOutputsAndNothingLeftAllocated) {
  const AnswerCase &c = GetParam();
  c.arrange();
  const Load result = load();
  EXPECT_EQ(result.status, c.expected);
  EXPECT_EQ(result.address, c.outputs_zero ? 0u : kUntouched);
  EXPECT_EQ(result.size, c.outputs_zero ? 0u : kUntouched);
  EXPECT_EQ(output_latin1(), "");
  EXPECT_TRUE(allocated_ranges().empty());
}

INSTANTIATE_TEST_SUITE_P(Firmware, InitrdAnswers, ::testing::ValuesIn(kAnswers), CaseName());

TEST_F(SourcesTest, FailedInitrdLoadReleasesThePagesItTook) {
  FakeInitrd initrd = initrd_of(9000);
  initrd.load_status = EFI_DEVICE_ERROR;
  offer_initrd(initrd);
  EXPECT_EQ(load().status, EFI_LOAD_ERROR);
  ASSERT_EQ(page_calls().size(), 2u);
  EXPECT_TRUE(page_calls()[0].allocate);
  EXPECT_FALSE(page_calls()[1].allocate);
  EXPECT_EQ(page_calls()[1].address, page_calls()[0].result);
  EXPECT_EQ(page_calls()[1].pages, 3u);
}

TEST_F(SourcesTest, InitrdTooLargeForTheLimitIsNone) {
  // The fake reports a full arena as EFI_OUT_OF_RESOURCES, which is passed on for the flow to log.
  offer_initrd(initrd_of(100));
  const Load result = load(0x1fff);
  EXPECT_EQ(result.status, EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(result.address, kUntouched);
}

TEST_F(SourcesTest, NoinitrdIsLeftToTheBootFlow) {
  // The option keeps the flow from calling the loader; the loader itself does not look at it.
  stub_settings.noinitrd = 1;
  offer_initrd(initrd_of(100));
  const Load result = load();
  EXPECT_EQ(result.status, EFI_SUCCESS);
  EXPECT_EQ(result.size, 100u);
  hand_over_pages(result.address, 1);
  stub_settings.noinitrd = 0;
}

TEST_F(SourcesTest, InitrdNullOutputsAreRefusedBeforeAnyFirmwareCall) {
  offer_initrd(initrd_of(100));
  uint32_t value = 0;
  EXPECT_EQ(load_initrd_from_media_path(&loaded_image(), nullptr, &value, kNoLimit, kNoLimit), EFI_INVALID_PARAMETER);
  EXPECT_EQ(load_initrd_from_media_path(&loaded_image(), &value, nullptr, kNoLimit, kNoLimit), EFI_INVALID_PARAMETER);
  EXPECT_EQ(calls(Service::LocateDevicePath), 0u);
}

}  // namespace
