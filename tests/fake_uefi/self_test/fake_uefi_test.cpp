// The fake firmware's own behaviour, on which every EFI-stub test relies.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include "fake_uefi.h"

namespace {

using namespace fake_uefi;

// Calls the fake firmware's tables directly and checks what the fake records, reports and returns.
// The tests cover table wiring, pool accounting, failure injection, console capture, load options,
// handle lookup, services without a fake, and extension resets. They share the fake's global
// state, so several call reset() in mid-test to start counting afresh or to drop a failure they
// caused on purpose.
class FakeFirmware : public FakeUefiTest {};

TEST_F(FakeFirmware, PointsTheStubAtItsSystemTable) {
  ASSERT_EQ(firmware_system_table, &system_table());
  EXPECT_EQ(system_table().Hdr.Signature, EFI_SYSTEM_TABLE_SIGNATURE);
  // Compares the bytes in memory, so it also pins the constant's byte order, which the integer
  // comparison above cannot show.
  EXPECT_EQ(0, memcmp(&system_table().Hdr.Signature, "IBI SYST", 8));
  EXPECT_EQ(system_table().BootServices, &boot_table());
  EXPECT_EQ(system_table().ConOut, &con_out());
}

TEST_F(FakeFirmware, PoolAccountsBlocksAndReportsLeaks) {
  void *a = nullptr;
  void *b = nullptr;
  ASSERT_EQ(boot_table().AllocatePool(EfiLoaderData, 10, &a), EFI_SUCCESS);
  ASSERT_EQ(boot_table().AllocatePool(EfiRuntimeServicesData, 64, &b), EFI_SUCCESS);
  EXPECT_EQ(pool_live_blocks(), 2u);
  ASSERT_NE(pool_block(b), nullptr);
  EXPECT_EQ(pool_block(b)->size, 64u);
  EXPECT_EQ(pool_block(b)->type, EfiRuntimeServicesData);
  EXPECT_EQ(boot_table().FreePool(a), EFI_SUCCESS);
  // Block a is already freed, so the report can only be about the 64 bytes of b.
  EXPECT_NE(leak_report().find("64 bytes"), std::string::npos);
  release_pool_block(b);
  EXPECT_EQ(leak_report(), "");
  // Counts allocations made, not blocks alive: still 2 after both are gone. FreePool stays at 1
  // because release_pool_block does not count as a call of the service.
  EXPECT_EQ(pool_allocations(), 2u);
  EXPECT_EQ(calls(Service::FreePool), 1u);
}

TEST_F(FakeFirmware, FreeOfAForeignPointerFailsTheTest) {
  int local = 0;
  // The macro catches the expected failure, which would otherwise fail this test.
  EXPECT_NONFATAL_FAILURE(boot_table().FreePool(&local), "no live pool block");
  EXPECT_NE(leak_report(), "");
  reset();
}

TEST_F(FakeFirmware, FailsTheNthCallOrEveryCall) {
  void *block = nullptr;
  // The injected failure is used up once it hits: the first call succeeds, the second fails and
  // the third succeeds again.
  fail_nth_call(Service::AllocatePool, 2, EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(boot_table().AllocatePool(EfiLoaderData, 1, &block), EFI_SUCCESS);
  release_pool_block(block);
  EXPECT_EQ(boot_table().AllocatePool(EfiLoaderData, 1, &block), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(boot_table().AllocatePool(EfiLoaderData, 1, &block), EFI_SUCCESS);
  release_pool_block(block);
  fail_every_call(Service::AllocatePool, EFI_DEVICE_ERROR);
  EXPECT_EQ(boot_table().AllocatePool(EfiLoaderData, 1, &block), EFI_DEVICE_ERROR);
  EXPECT_EQ(boot_table().AllocatePool(EfiLoaderData, 1, &block), EFI_DEVICE_ERROR);
  // Failed calls count too: three calls around the single failure plus two under fail_every_call.
  EXPECT_EQ(calls(Service::AllocatePool), 5u);
  reset();
  EXPECT_EQ(calls(Service::AllocatePool), 0u);
  EXPECT_EQ(boot_table().AllocatePool(EfiLoaderData, 1, &block), EFI_SUCCESS);
  release_pool_block(block);
}

TEST_F(FakeFirmware, CapturesEachOutputStringCall) {
  CHAR16 first[] = u"ab";
  CHAR16 second[] = u"\r\n";
  con_out().OutputString(&con_out(), first);
  // Counting starts when the failure is armed: one OutputString call has already been made, yet 1
  // means the next one.
  fail_nth_call(Service::OutputString, 1, EFI_DEVICE_ERROR);
  EXPECT_EQ(con_out().OutputString(&con_out(), first), EFI_DEVICE_ERROR);
  con_out().OutputString(&con_out(), second);
  // Three calls were made, but the failed one leaves no text behind.
  ASSERT_EQ(output_calls().size(), 2u);
  EXPECT_EQ(output_calls()[0], u"ab");
  EXPECT_EQ(output_text(), u"ab\r\n");
  EXPECT_EQ(output_latin1(), "ab\r\n");
  EXPECT_EQ(calls(Service::OutputString), 3u);
}

TEST_F(FakeFirmware, ServesTheLoadedImageWithChosenLoadOptions) {
  set_load_options_utf16(u"quiet");
  void *interface = nullptr;
  ASSERT_EQ(boot_table().HandleProtocol(image_handle(), &EFI_LOADED_IMAGE_PROTOCOL_GUID, &interface),
            EFI_SUCCESS);
  auto *image = static_cast<EFI_LOADED_IMAGE_PROTOCOL *>(interface);
  EXPECT_EQ(image, &loaded_image());
  // Five letters and the NUL make six UTF-16 units of two bytes, 12 bytes in all.
  EXPECT_EQ(image->LoadOptionsSize, 12u);
  EXPECT_EQ(0, memcmp(image->LoadOptions, u"quiet", 12));
  // A null pointer with a nonzero size is passed on as it is, so tests can present inconsistent
  // load options. The image pointer fetched earlier sees the change, as it is the same object.
  set_load_options(nullptr, 7);
  EXPECT_EQ(image->LoadOptions, nullptr);
  EXPECT_EQ(image->LoadOptionsSize, 7u);
  EXPECT_EQ(boot_table().HandleProtocol(image_handle(), &EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL_GUID, &interface),
            EFI_UNSUPPORTED);
}

TEST_F(FakeFirmware, LocatesHandlesByProtocol) {
  char other_handle = 0;
  int interface = 0;
  install_protocol(&other_handle, EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL_GUID, &interface);
  // A size of 0 asks for the space needed; the second call passes the returned size back with a
  // real buffer.
  UINTN size = 0;
  EXPECT_EQ(boot_table().LocateHandle(ByProtocol, &EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL_GUID, nullptr, &size,
                                         nullptr),
            EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, sizeof(EFI_HANDLE));
  EFI_HANDLE handle = nullptr;
  EXPECT_EQ(boot_table().LocateHandle(ByProtocol, &EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL_GUID, nullptr, &size,
                                         &handle),
            EFI_SUCCESS);
  EXPECT_EQ(handle, &other_handle);
  EXPECT_EQ(boot_table().LocateHandle(ByProtocol, &EFI_SIMPLE_TEXT_INPUT_PROTOCOL_GUID, nullptr, &size,
                                         &handle),
            EFI_NOT_FOUND);
}

TEST_F(FakeFirmware, UnfakedServiceFailsTheTest) {
  // The failure is nonfatal and the call is still counted.
  EXPECT_NONFATAL_FAILURE(boot_table().SetWatchdogTimer(0, 0, 0, nullptr), "no SetWatchdogTimer");
  EXPECT_EQ(calls(Service::SetWatchdogTimer), 1u);
}

int extension_resets = 0;
void count_reset() { ++extension_resets; }
FAKE_UEFI_EXTENSION(self_test, count_reset, nullptr);

TEST_F(FakeFirmware, ResetsRegisteredExtensions) {
  // Compares against a starting value because resets before this point have an effect on the
  // counter too.
  int before = extension_resets;
  reset();
  EXPECT_EQ(extension_resets, before + 1);
}

}  // namespace
