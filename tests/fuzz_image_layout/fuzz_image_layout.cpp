// libFuzzer target: arbitrary bytes as a boot image, through the inspector's rules. Whatever the bytes
// hold, the check stays inside them (AddressSanitizer), ends within the per-input time limit, keeps to
// the memory limit, and reports one line per field and per broken rule, a bounded number of them.
#include "image_layout.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace {

// More lines than the layout has fields and rules would mean that a loop reports per word.
constexpr size_t kMaxLines = 400;

bool one_line(const std::string& text) { return text.find('\n') == std::string::npos && text.size() < 1024; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tovra::layout::Expectations expect;
  expect.max_decoded_bytes = 8u << 20;  // a larger payload is reported without decoding it
  const tovra::layout::Report report = tovra::layout::inspect_image({data, size}, expect);
  if (report.fields.size() > kMaxLines || report.problems.size() > kMaxLines) __builtin_trap();
  for (const std::string& line : report.fields) {
    if (!one_line(line)) __builtin_trap();
  }
  for (const std::string& line : report.problems) {
    if (!one_line(line)) __builtin_trap();
  }
  return 0;
}
