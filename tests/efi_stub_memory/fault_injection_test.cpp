// Every firmware call of kernel placement and of the processor check failing in turn: the status,
// the messages, and what stays allocated must each be what that one failure allows.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "memory_fixture.h"
#include "placement.h"
#include "processor.h"

namespace {

using namespace fake_uefi;
using namespace efimem_test;

constexpr EFI_STATUS kInjected = EFI_DEVICE_ERROR;
constexpr uint32_t kFirst = 0x40001000;   // a = B + 0x1000: both ends are released
constexpr uint32_t kSecond = 0x60000000;  // the next fitting region, used when the first is refused
constexpr uint64_t kReservePages = 0x2000000 / 4096;

const Service kPlacementServices[] = {Service::AllocatePool, Service::GetMemoryMap, Service::FreePool,
                                      Service::AllocatePages, Service::FreePages};

void set_placement_map() {
  set_memory_map({free_region(kFirst, 64 * kMiB), free_region(kSecond, 64 * kMiB)});
}

// How often each service is called when nothing fails.
std::vector<uint32_t> clean_run_calls(const Service *services, size_t count, void (*setup)(), void (*run)()) {
  reset();
  setup();
  run();
  std::vector<uint32_t> counts;
  for (size_t i = 0; i < count; ++i) counts.push_back(calls(services[i]));
  return counts;
}

void run_place_kernel() {
  uint32_t image_addr = 0, image_size = 0, reserve_addr = 0, reserve_size = 0;
  place_kernel(&image_addr, &image_size, &reserve_addr, &reserve_size, &loaded_image());
}

TEST_F(MemoryTest, PlaceKernelWithEachFirmwareCallFailingInTurn) {
  const auto counts = clean_run_calls(kPlacementServices, std::size(kPlacementServices), set_placement_map,
                                      run_place_kernel);
  const std::string error = shown("ERROR: Unable to allocate memory for uncompressed kernel.\n");
  for (size_t s = 0; s < std::size(kPlacementServices); ++s) {
    const Service service = kPlacementServices[s];
    ASSERT_GT(counts[s], 0u) << service_name(service);
    for (uint32_t n = 1; n <= counts[s]; ++n) {
      SCOPED_TRACE(std::string(service_name(service)) + " call " + std::to_string(n));
      reset();
      set_placement_map();
      fail_nth_call(service, n, kInjected);
      uint32_t image_addr = 0, image_size = 7, reserve_addr = 0, reserve_size = 0;
      const EFI_STATUS status =
          place_kernel(&image_addr, &image_size, &reserve_addr, &reserve_size, &loaded_image());

      if (service == Service::AllocatePool || service == Service::GetMemoryMap) {
        // No map, no place: the fetch's status, one message, nothing taken, nothing written.
        EXPECT_EQ(status, kInjected);
        EXPECT_EQ(output_latin1(), error);
        EXPECT_EQ(image_size, 7u);
        EXPECT_EQ(reserve_size, 0u);
        EXPECT_EQ(leak_report(), "");
        continue;
      }

      ASSERT_EQ(status, EFI_SUCCESS);
      EXPECT_EQ(output_latin1(), "");
      // A refused allocation moves the kernel to the next fitting region.
      const uint32_t a = service == Service::AllocatePages ? kSecond : kFirst;
      const uint32_t base = a & ~0x1fffffu;
      EXPECT_EQ(image_addr, base + 0x8000);
      EXPECT_EQ(reserve_addr, base + 0x3000);
      EXPECT_EQ(reserve_size, 0x2000000u);
      EXPECT_TRUE(pages_allocated(reserve_addr, kReservePages));

      // What a refused release keeps is all that may stay allocated besides the reserve.
      uint64_t kept = kReservePages;
      for (const PageCall &call : page_calls()) {
        if (!call.allocate && call.status != EFI_SUCCESS) {
          EXPECT_TRUE(pages_allocated(call.address, call.pages));
          kept += call.pages;
        }
      }
      EXPECT_EQ(allocated_pages(), kept);
      EXPECT_EQ(pool_live_blocks(), service == Service::FreePool ? 1u : 0u)
          << "only a refused FreePool may keep the map buffer";
      reset();  // the kept pages and block are the injected failure's, not a leak of the code
    }
  }
}

const Service kProcessorServices[] = {Service::AllocatePool, Service::InstallConfigurationTable, Service::FreePool};

struct ProcessorRun {
  const char *name;
  uint32_t id_mmfr0;
};

const ProcessorRun kProcessorRuns[] = {{"Accepted", 5}, {"Refused", 4}};

TEST_F(MemoryTest, InspectProcessorWithEachFirmwareCallFailingInTurn) {
  const std::string mode = shown("Entering in SVC mode with MMU disabled\n");
  const std::string refused = shown("ERROR: This LPAE kernel is not supported by your CPU\n");
  // How many failures were injected, per service over both runs and per run over all services: a
  // service that a clean run never calls would otherwise leave its loop empty and the test green.
  uint32_t injected_per_service[std::size(kProcessorServices)] = {};
  for (const ProcessorRun &run : kProcessorRuns) {
    uint32_t injected_in_run = 0;
    for (size_t s = 0; s < std::size(kProcessorServices); ++s) {
      const Service service = kProcessorServices[s];
      // The call counts of a clean run of this processor.
      reset();
      processor_state_record = nullptr;
      fake_cpu_registers = {PSR_MODE_SVC, 0, 0, run.id_mmfr0};
      inspect_processor();
      const uint32_t count = calls(service);
      injected_per_service[s] += count;
      injected_in_run += count;
      for (uint32_t n = 1; n <= count; ++n) {
        SCOPED_TRACE(std::string(run.name) + ", " + service_name(service) + " call " + std::to_string(n));
        reset();
        processor_state_record = nullptr;
        fail_nth_call(service, n, kInjected);
        const EFI_STATUS status = inspect_processor();

        if (service == Service::AllocatePool) {
          EXPECT_EQ(status, kInjected);
          EXPECT_EQ(output_latin1(), mode + shown("ERROR: allocate_pool() failed\n"));
          EXPECT_EQ(config_table_entries(), 0u);
          EXPECT_EQ(leak_report(), "");
        } else if (service == Service::InstallConfigurationTable && n == 1) {
          EXPECT_EQ(status, kInjected);
          EXPECT_EQ(output_latin1(), mode + shown("ERROR: install_configuration_table() failed\n"));
          EXPECT_EQ(config_table_entries(), 0u);
          EXPECT_EQ(leak_report(), "") << "the table is released";
        } else if (service == Service::InstallConfigurationTable) {
          // The firmware kept the table it would not remove: it must stay valid, so it stays allocated.
          EXPECT_EQ(status, EFI_UNSUPPORTED);
          EXPECT_EQ(output_latin1(), mode + refused);
          ASSERT_EQ(config_table_count(PROCESSOR_STATE_TABLE_GUID), 1u);
          EXPECT_NE(pool_block(config_table(PROCESSOR_STATE_TABLE_GUID)), nullptr);
          EXPECT_EQ(processor_state_record, nullptr);
        } else {
          // FreePool, called only after a refusal's removal: the block is kept by the firmware.
          EXPECT_EQ(status, EFI_UNSUPPORTED);
          EXPECT_EQ(output_latin1(), mode + refused);
          EXPECT_EQ(config_table_entries(), 0u);
          EXPECT_EQ(pool_live_blocks(), 1u);
        }
        EXPECT_EQ(processor_state_record, nullptr) << "no record after a failure";
        reset();
      }
    }
    EXPECT_GT(injected_in_run, 0u) << run.name << ": no firmware call was made to fail";
  }
  for (size_t s = 0; s < std::size(kProcessorServices); ++s) {
    EXPECT_GT(injected_per_service[s], 0u) << service_name(kProcessorServices[s]) << " was never made to fail";
  }
}

}  // namespace
