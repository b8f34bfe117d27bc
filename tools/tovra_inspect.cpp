// tovra-inspect: prints every field of a boot image and checks it against the layout's rules.
// Exit 0 when every rule holds; otherwise one line per broken rule on stderr and exit 1. An input that
// cannot be an image (not a regular file, too large, changing while read) gets one line and exit 1.
#include "command_line.h"
#include "file_input.h"
#include "image_layout.h"

#include <cstdio>
#include <string>

namespace {

constexpr const char* kUsage =
    "usage: tovra-inspect [--heap-size N] IMAGE\n"
    "  --heap-size N  the heap the image was built with, when not 0x10000 (a multiple of 4 from 4)\n";

int refuse(const std::string& message) {
  std::fprintf(stderr, "tovra-inspect: %s\n", message.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  namespace cl = tovra::command_line;
  namespace layout = tovra::layout;
  const char* path = nullptr;
  layout::Expectations expect;
  cl::SeenOptions seen;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "-h" || a == "--help") {
      std::fputs(kUsage, stdout);
      std::fputs(cl::kNumberSyntax, stdout);
      return 0;
    }
    if (a == "--heap-size") {
      if (!seen.first_use(a)) return refuse("option " + a + " is given twice");
      if (i + 1 >= argc) return refuse("option " + a + " needs a value (see --help)");
      const std::string value = argv[++i];
      const auto n = cl::parse_number(value);
      if (!n || !layout::valid_heap_size(*n)) {
        return refuse("option --heap-size needs a multiple of 4 from 4 to 0x10000, not \"" + value + "\"");
      }
      expect.heap_size = *n;
    } else if (!a.empty() && a[0] == '-') {
      return refuse("unknown option " + a + " (see --help)");
    } else if (path) {
      return refuse("one image at a time: " + std::string(path) + " and " + a + " are given");
    } else {
      path = argv[i];
    }
  }
  if (!path) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  const auto file = tovra::file_input::read_regular_file(path, path, layout::kMaxImageBytes,
                                                          "is larger than a boot image can be");
  if (!file.problem.empty()) return refuse(file.problem);
  const layout::Report report = layout::inspect_image(file.bytes, expect);
  for (const std::string& f : report.fields) std::printf("%s\n", f.c_str());
  std::fflush(stdout);
  for (const std::string& p : report.problems) std::fprintf(stderr, "tovra-inspect: %s: %s\n", path, p.c_str());
  std::printf("%s: %s\n", path, report.ok() ? "every rule holds" : "BROKEN");
  return report.ok() ? 0 : 1;
}
