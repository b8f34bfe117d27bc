// Shared helpers of the text tests.
#ifndef TOVRA_TESTS_EFI_STUB_TEXT_H
#define TOVRA_TESTS_EFI_STUB_TEXT_H

#include <string>

#include "fake_uefi.h"
#include "options.h"
#include "video.h"

namespace text_test {

// Tables write each blank of an expected output as "·" so leading and trailing blanks show.
inline std::string blanks(std::string text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text.compare(i, 2, "\xc2\xb7") == 0) {
      out += ' ';
      ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

// The stub's globals as the image holds them at load, taken before any test ran.
extern const StubSettings settings_at_load;
extern const VideoRequest video_request_at_load;

// A fresh fake firmware and the stub's settings as at load; checks the pool for leaks afterwards.
class TextTest : public fake_uefi::FakeUefiTest {
 protected:
  void SetUp() override {
    FakeUefiTest::SetUp();
    stub_settings = settings_at_load;
    video_request = video_request_at_load;
  }
};

}  // namespace text_test

#endif
