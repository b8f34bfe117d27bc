// Graphics output and the screen description table against the fake firmware.
#include "graphics.h"

#include <gtest/gtest.h>

#include "fake_config_table.h"
#include "fake_uefi.h"
#include "video.h"

namespace {

using fake_uefi::FakeUefiTest;

class GraphicsTest : public FakeUefiTest {
 protected:
  void SetUp() override {
    FakeUefiTest::SetUp();
    video_request = {};
  }
};

TEST_F(GraphicsTest, NoGraphicsOutputHandleGivesNotFoundWithoutMessage) {
  screen_description *record = create_screen_description_table();
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(fake_uefi::config_table(SCREEN_DESCRIPTION_TABLE_GUID), record);
  EXPECT_EQ(configure_graphics_output(record, &EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, 4), EFI_NOT_FOUND);
  remove_screen_description_table(record);
  EXPECT_EQ(fake_uefi::config_table_entries(), 0u);
  EXPECT_EQ(fake_uefi::output_latin1(), "");
}

}  // namespace
