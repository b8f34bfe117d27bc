// Reads a whole input file of the host tools once, refusing what could not be one: anything but a
// regular file, a file larger than the caller takes, and a file that changes while it is read or whose
// size is not its content (files under /proc and /sys).
#ifndef TOVRA_TOOLS_FILE_INPUT_H
#define TOVRA_TOOLS_FILE_INPUT_H

#include <cstdint>
#include <string>
#include <vector>

namespace tovra::file_input {

struct Contents {
  std::vector<uint8_t> bytes;
  std::string problem;  // empty when `bytes` holds the file; else one line that names it and says why
};

// `what` names the file in messages ("kernel k.bin"); `too_large` follows it when the file is larger
// than `max_bytes` ("is larger than 1 GiB, ...").
Contents read_regular_file(const std::string& path, const std::string& what, uint64_t max_bytes,
                           const std::string& too_large);

// What a file of that mode is, for "X is a directory, not a regular file".
const char* kind_of(unsigned mode);

}  // namespace tovra::file_input

#endif
