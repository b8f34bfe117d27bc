// tovra-inspect: prints every field of a boot image and checks it against the layout's rules.
// Exit 0 when every rule holds; otherwise one line per broken rule on stderr and exit 1.
#include "image_layout.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

// Reads the whole image file into memory, hands it to inspect_image and prints the report that
// comes back. The fields go to stdout and are flushed before the problems go to stderr, so the two
// keep that order when both streams share a terminal; the verdict line comes last. A given heap
// size replaces the default in the Expectations the image is checked against. Bad arguments, such
// as a second path or a heap size outside 1 to 0x10000, exit with 2, while a file that cannot be
// opened exits with 1.
int main(int argc, char** argv) {
  const char* path = nullptr;
  tovra::layout::Expectations expect;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--heap-size" && i + 1 < argc) {
      char* end = nullptr;
      const unsigned long value = std::strtoul(argv[++i], &end, 0);
      if (*end || value == 0 || value > tovra::layout::kHeapBytes) {
        std::fprintf(stderr, "tovra-inspect: --heap-size needs a number from 1 to 0x10000\n");
        return 2;
      }
      expect.heap_size = uint32_t(value);
    } else if (!path && a[0] != '-') {
      path = argv[i];
    } else {
      std::fprintf(stderr, "usage: tovra-inspect [--heap-size N] IMAGE\n"
                           "  --heap-size N  the heap the image was built with, when not 0x10000\n");
      return 2;
    }
  }
  if (!path) {
    std::fprintf(stderr, "usage: tovra-inspect [--heap-size N] IMAGE\n");
    return 2;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "tovra-inspect: cannot read %s: %s\n", path, std::strerror(errno));
    return 1;
  }
  const std::vector<uint8_t> image(std::istreambuf_iterator<char>(in), {});
  const tovra::layout::Report report = tovra::layout::inspect_image(image, expect);
  for (const std::string& f : report.fields) std::printf("%s\n", f.c_str());
  std::fflush(stdout);
  for (const std::string& p : report.problems) std::fprintf(stderr, "tovra-inspect: %s\n", p.c_str());
  std::printf("%s: %s\n", path, report.ok() ? "every rule holds" : "BROKEN");
  return report.ok() ? 0 : 1;
}
