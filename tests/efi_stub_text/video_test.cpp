// The video option grammar: every text of the table, and what an item leaves in the other fields.
#include <gtest/gtest.h>

#include <string>

#include "text_test.h"
#include "video.h"

namespace {

// Runs option texts through parse_video_options() and compares the global video_request with the
// record expected afterwards. The table cases first overwrite video_request with kMarked, so a
// field that the text does not set must still hold its marker. The other fixture tests start from
// the load values that TextTest::SetUp() restores.
class Video : public text_test::TextTest {};

// A record that no valid item writes in full, so "unchanged" is visible.
constexpr VideoRequest kMarked = {video_request_none, {77}, 66, 55, 44};

// The whole record after the parse, untouched fields included, not just what changed.
struct VideoCase {
  std::string text;
  VideoRequest expected;
};

// Starts from kMarked because a mode item sets two fields only: "mode=0x1f" must leave height 66,
// pixel format 55 and depth 44.
VideoRequest mode(uint32_t number) {
  VideoRequest r = kMarked;
  r.kind = video_request_mode;
  r.mode_number = number;
  return r;
}

// Takes nothing from kMarked: a size without a suffix must write pixel format -1 and depth 0 over
// 55 and 44.
VideoRequest resolution(uint32_t width, uint32_t height, int32_t pixel_format, uint8_t depth) {
  return VideoRequest{video_request_resolution, {width}, height, pixel_format, depth};
}

VideoRequest kind(uint32_t k) {
  VideoRequest r = kMarked;
  r.kind = k;
  return r;
}

// Numbers follow C prefixes: "010" is octal 8, while "08" is rejected whole. Large values wrap to
// the field: 4294967297 is 2^32 + 1 and gives mode 1, and depth 256 gives 0 in eight bits.
const VideoCase kVideoCases[] = {
    {"", kMarked},
    {",,,", kMarked},
    {"mode=", mode(0)},
    {"mode=0x1f", mode(31)},
    {"mode=0X1F", mode(31)},
    {"mode=010", mode(8)},
    {"mode=08", kMarked},
    {"mode=0x", kMarked},
    {"mode=+1", kMarked},
    {"mode=1x2", kMarked},
    {"1024x768", resolution(1024, 768, -1, 0)},
    {"1024x768-rgb", resolution(1024, 768, 0, 0)},
    {"1024x768-bgr", resolution(1024, 768, 1, 0)},
    {"1024x768-32", resolution(1024, 768, -1, 32)},
    {"1024X768", kMarked},
    {"1024x768-", kMarked},
    {"1024x768-RGB", kMarked},
    {"1024x768-rgbx", kMarked},
    {"1024x768-rgb-32", kMarked},
    {"x768", kMarked},
    {"0x600", resolution(0, 600, -1, 0)},
    {"1024x768-256", resolution(1024, 768, -1, 0)},
    {"800x600,auto", {video_request_auto, {800}, 600, -1, 0}},
    {"auto,junk", kind(video_request_auto)},
    {"list,mode=3", mode(3)},
    {"1024x768-32,auto", {video_request_auto, {1024}, 768, -1, 32}},
    // Beyond the table: words must stand alone, case matters, the last valid item wins.
    {"autox", kMarked},
    {"AUTO", kMarked},
    {"lis", kMarked},
    {"list", kind(video_request_list)},
    {"auto,list", kind(video_request_list)},
    {"junk,,1x2,", resolution(1, 2, -1, 0)},
    {"mode=4294967297", mode(1)},
    {"1024x", kMarked},
    {"1024x768x", kMarked},
    {"1024x768-rgb,mode=2", {video_request_mode, {2}, 768, 0, 0}},
    {"mode", kMarked},
    {"mode=5,", mode(5)},
};

class VideoTable : public Video, public ::testing::WithParamInterface<VideoCase> {};

TEST_P(VideoTable, ReadsTheItems) {
  const VideoCase &c = GetParam();
  video_request = kMarked;
  parse_video_options(c.text.c_str());
  EXPECT_EQ(video_request.kind, c.expected.kind);
  // Covers width too, which shares its storage with mode_number; "1024x768-rgb,mode=2" therefore
  // expects 2 here and keeps height 768.
  EXPECT_EQ(video_request.mode_number, c.expected.mode_number);
  EXPECT_EQ(video_request.height, c.expected.height);
  EXPECT_EQ(video_request.pixel_format, c.expected.pixel_format);
  EXPECT_EQ(video_request.depth, c.expected.depth);
}

INSTANTIATE_TEST_SUITE_P(Items, VideoTable, ::testing::ValuesIn(kVideoCases),
                         [](const ::testing::TestParamInfo<VideoCase> &info) {
                           // Test names allow only letters, digits and underscores, so the row
                           // index stands in for the text; inserting a row renumbers those after
                           // it.
                           return "text_" + std::to_string(info.index);
                         });

TEST_F(Video, RecordIsZeroAtLoad) {
  // Reads the early copy, since SetUp() and other tests write to video_request itself.
  const VideoRequest &at_load = text_test::video_request_at_load;
  EXPECT_EQ(at_load.kind, video_request_none);
  EXPECT_EQ(at_load.width, 0u);
  EXPECT_EQ(at_load.height, 0u);
  EXPECT_EQ(at_load.pixel_format, 0);
  EXPECT_EQ(at_load.depth, 0);
}

// Several parameters accumulate into the same record.
TEST_F(Video, ParametersAccumulate) {
  // Nothing resets the record between these calls, so width 1280 and format 1 (bgr) must outlive
  // both "junk" and "list".
  parse_video_options("1280x1024-bgr");
  parse_video_options("junk");
  EXPECT_EQ(video_request.kind, video_request_resolution);
  parse_video_options("list");
  EXPECT_EQ(video_request.kind, video_request_list);
  EXPECT_EQ(video_request.width, 1280u);
  EXPECT_EQ(video_request.pixel_format, 1);
}

TEST(HasPrefix, ComparesThePrefixLength) {
  EXPECT_TRUE(has_prefix("efifb:auto", "efifb:"));
  EXPECT_TRUE(has_prefix("abc", ""));
  EXPECT_FALSE(has_prefix("efi", "efifb:"));
  EXPECT_FALSE(has_prefix("Efifb:", "efifb:"));
}

}  // namespace
