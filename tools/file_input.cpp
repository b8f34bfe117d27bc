#include "file_input.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tovra::file_input {
namespace {

bool same_version(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
         a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
         a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

struct Fd {
  int fd;
  ~Fd() {
    if (fd >= 0) close(fd);
  }
};

}  // namespace

const char* kind_of(unsigned mode) {
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISFIFO(mode)) return "a named pipe";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a regular file";
}

Contents read_regular_file(const std::string& path, const std::string& what, uint64_t max_bytes,
                           const std::string& too_large) {
  Contents c;
  const auto cannot_read = [&](int error) {
    c.bytes.clear();
    c.problem = "cannot read " + what + ": " + std::strerror(error);
    return c;
  };
  const auto not_regular = [&](unsigned mode) {
    c.problem = what + " is " + kind_of(mode) + ", not a regular file";
    return c;
  };
  // Looked at before it is opened: opening a device or a pipe may block or act on it.
  struct stat before;
  if (stat(path.c_str(), &before) != 0) return cannot_read(errno);
  if (!S_ISREG(before.st_mode)) return not_regular(before.st_mode);
  const Fd file{open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)};
  if (file.fd < 0) return cannot_read(errno);
  if (fstat(file.fd, &before) != 0) return cannot_read(errno);
  if (!S_ISREG(before.st_mode)) return not_regular(before.st_mode);
  const uint64_t size = uint64_t(before.st_size);
  if (size > max_bytes) {
    c.problem = what + " " + too_large;
    return c;
  }

  // One byte more than the size says, to see a file that holds more.
  c.bytes.resize(size + 1);
  size_t got = 0;
  while (got < c.bytes.size()) {
    const ssize_t n = read(file.fd, c.bytes.data() + got, c.bytes.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return cannot_read(errno);
    if (n == 0) break;
    got += size_t(n);
  }
  struct stat after;
  if (fstat(file.fd, &after) != 0) return cannot_read(errno);
  if (!same_version(before, after)) {
    c.bytes.clear();
    c.problem = what + " changed while it was read";
    return c;
  }
  if (got != size) {
    c.bytes.clear();
    c.problem = what + (got > size ? " holds more than the " + std::to_string(size) + " bytes its size gives"
                                   : " holds " + std::to_string(got) + " bytes, fewer than the " +
                                         std::to_string(size) + " its size gives");
    return c;
  }
  c.bytes.resize(size);
  return c;
}

}  // namespace tovra::file_input
