// tovra-mkimage: kernel in, boot image out.
//
// Compresses the kernel into the payload (one XZ stream: CRC-32 check, one block, ARM branch filter
// then LZMA2 with a 32 MiB dictionary, followed by the kernel's length as a little-endian word), links
// it with the image core through image/tovra.lds, and checks the result with the inspector's rules.
// The image and its ELF appear under their names only when all of that succeeded, together; a refusal
// leaves whatever had those names as it was, and an interrupted run leaves no temporary file.
#include "command_line.h"
#include "file_input.h"
#include "image_layout.h"

#include <lzma.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

// Turns a kernel file into a linked boot image in one pass through pack. The kernel is taken as
// raw bytes or flattened from ELF segments, compressed in memory with liblzma, and wrapped in an
// object file that the cross assembler, linker and objcopy carry into the image. Helpers report
// errors by throwing Failure, so the destructors of TempDir and PendingOutput clean up before main
// prints the message and returns 1. Both outputs keep temporary names until inspect_image reports
// no problem; the size summary and the xz comparison come after the renames.
extern char** environ;

namespace {

namespace fs = std::filesystem;
namespace cl = tovra::command_line;
using tovra::layout::kMaxKernelBytes;
using tovra::layout::read_le16;
using tovra::layout::read_le32;

constexpr const char* kUsage =
    "usage: tovra-mkimage --kernel FILE [--zero-init-size N] [--heap-size N] -o IMAGE\n"
    "                     [--core FILE] [--script FILE] [--cross-prefix PREFIX]\n"
    "  --kernel FILE         the kernel: a raw binary, or a 32-bit little-endian ARM ELF whose loadable\n"
    "                        segments give the raw image and the zero-initialised size\n"
    "  --zero-init-size N    the kernel's zero-initialised size for the image table (default: from the\n"
    "                        ELF, 0 for a raw binary)\n"
    "  --heap-size N         a smaller decompressor heap, for test images only (default 0x10000)\n"
    "  -o IMAGE              the boot image; the linked ELF is written beside it as IMAGE.elf\n"
    "  --core FILE           image core object            (env TOVRA_CORE)\n"
    "  --script FILE         linker script                (env TOVRA_LDS)\n"
    "  --cross-prefix P      cross tools prefix           (env TOVRA_CROSS_PREFIX)\n"
    "Each option may be given once. The kernel may be up to 1 GiB.\n";

// A failure unwinds to main, so that every temporary file is removed on the way.
struct Failure {
  // Carries no program name and no newline, because main adds both.
  std::string message;
};

[[noreturn]] void fail(const std::string& message) { throw Failure{message}; }

// SIGINT and SIGTERM held off in a scope.
struct Blocked {
  sigset_t old;
  Blocked() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigprocmask(SIG_BLOCK, &set, &old);
  }
  ~Blocked() { sigprocmask(SIG_SETMASK, &old, nullptr); }
};

// The files and the folders a run creates, removed on every way out: by the run itself, or by the signal
// handler on SIGINT and SIGTERM, which may only use what is safe there (fixed storage, unlink, rmdir).
class Scratch {
 public:
  static void add(const std::string& path, bool folder = false) {
    if (path.size() >= PATH_MAX) fail("cannot write " + path + ": " + std::strerror(ENAMETOOLONG));
    const Blocked blocked;
    for (Slot& slot : slots_) {
      if (slot.used) continue;
      std::memcpy(slot.path, path.c_str(), path.size() + 1);
      slot.folder = folder;
      slot.used = 1;
      return;
    }
    fail("too many temporary files");
  }
  // `path` has its final name now, or is gone.
  static void forget(const std::string& path) {
    const Blocked blocked;
    for (Slot& slot : slots_) {
      if (slot.used && path == slot.path) slot.used = 0;
    }
  }
  // Files first, then the folders that held them.
  static void remove_all() {
    for (int folders = 0; folders < 2; ++folders) {
      for (Slot& slot : slots_) {
        if (!slot.used || slot.folder != bool(folders)) continue;
        if (slot.folder) rmdir(slot.path);
        else unlink(slot.path);
        slot.used = 0;
      }
    }
  }
  static void on_signal(int signal) {
    const pid_t child = child_;
    if (child > 0) {
      kill(child, SIGKILL);  // it may be writing into the folder
      waitpid(child, nullptr, 0);
    }
    remove_all();
    std::signal(signal, SIG_DFL);
    raise(signal);
  }
  // A signal that the run was started to ignore (a background job's SIGINT) stays ignored.
  static void install() {
    struct sigaction action {}, old {};
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    for (const int signal : {SIGINT, SIGTERM}) {
      if (sigaction(signal, nullptr, &old) == 0 && old.sa_handler != SIG_IGN) sigaction(signal, &action, nullptr);
    }
  }
  static void running(pid_t child) { child_ = child; }

 private:
  struct Slot {
    volatile sig_atomic_t used;  // static storage: all zero at start
    bool folder;
    char path[PATH_MAX];
  };
  static inline Slot slots_[8];
  static inline volatile pid_t child_ = 0;
};

// The flag wins over the environment, and the environment over the built-in value. An empty string
// counts as given at both levels, which is how --placeholders "" switches the archive off even
// when TOVRA_PLACEHOLDERS is set.
std::string setting(const char* flag_value, const char* env, const char* built_in) {
  if (flag_value) return flag_value;
  if (const char* v = std::getenv(env)) return v;
  return built_in;
}

std::vector<uint8_t> read_kernel(const std::string& path) {
  auto file = tovra::file_input::read_regular_file(path, "kernel " + path, kMaxKernelBytes,
                                                    "is larger than 1 GiB, more than a boot image carries");
  if (!file.problem.empty()) fail(file.problem);
  if (file.bytes.empty()) fail("kernel " + path + " is empty");
  return std::move(file.bytes);
}

struct Kernel {
  std::vector<uint8_t> image;   // what the payload carries
  uint32_t zero_init_bytes = 0;  // zero-initialised tail beyond it
  // Affects only the wording of the final summary.
  bool from_elf = false;
};

// The raw image of an ELF kernel: its loadable segments laid out from the lowest physical address,
// gaps zero-filled, up to the last byte stored in the file; what the segments reserve beyond that is
// the kernel's zero-initialised size.
Kernel kernel_from_elf(const std::vector<uint8_t>& f, const std::string& path) {
  const auto bad = [&](const std::string& why) { fail("kernel " + path + " is not a usable ELF: " + why); };
  const auto cut_short = [&](const std::string& what, uint64_t end) {
    fail("kernel " + path + " is an ELF file cut short: " + what + " ends at byte " + std::to_string(end) +
         ", the file at " + std::to_string(f.size()));
  };
  // What the bytes present say first: a short file of another kind is named by its kind.
  if ((f.size() > 4 && f[4] != 1) || (f.size() > 5 && f[5] != 1) || (f.size() >= 20 && read_le16(&f[18]) != 40)) {
    fail("kernel " + path + " is an ELF file but not a 32-bit little-endian ARM one");
  }
  if (f.size() < 52) cut_short("its header", 52);
  const uint32_t phoff = read_le32(&f[28]);
  const uint16_t phentsize = read_le16(&f[42]);
  const uint16_t phnum = read_le16(&f[44]);
  if (phentsize < 32) bad("program headers of " + std::to_string(phentsize) + " bytes, fewer than 32");
  const uint64_t headers_end = uint64_t(phoff) + uint64_t(phentsize) * phnum;
  if (headers_end > f.size()) cut_short("its program header table", headers_end);

  struct Segment {
    uint64_t address, file_bytes, memory_bytes, offset;
  };
  std::vector<Segment> loads;
  for (uint32_t i = 0; i < phnum; ++i) {
    const uint8_t* ph = &f[phoff + size_t(i) * phentsize];
    if (read_le32(ph) != 1 /* PT_LOAD */) continue;
    Segment s{read_le32(ph + 12) /* p_paddr */, read_le32(ph + 16), read_le32(ph + 20), read_le32(ph + 4)};
    if (s.memory_bytes == 0) continue;
    if (s.file_bytes > s.memory_bytes) bad("a segment stores more than it occupies");
    if (s.offset + s.file_bytes > f.size()) cut_short("a segment", s.offset + s.file_bytes);
    if (s.address + s.memory_bytes > 0x100000000ull) bad("a segment runs past the 32-bit address space");
    loads.push_back(s);
  }
  if (loads.empty()) bad("no loadable segment");
  std::sort(loads.begin(), loads.end(), [](const Segment& a, const Segment& b) { return a.address < b.address; });
  for (size_t i = 1; i < loads.size(); ++i) {
    if (loads[i].address < loads[i - 1].address + loads[i - 1].memory_bytes) bad("loadable segments overlap");
  }
  const uint64_t base = loads.front().address;
  uint64_t stored_end = base, memory_end = base;
  for (const Segment& s : loads) {
    if (s.file_bytes) stored_end = std::max(stored_end, s.address + s.file_bytes);
    memory_end = std::max(memory_end, s.address + s.memory_bytes);
  }
  if (stored_end == base) fail("kernel " + path + " is empty: its segments store no bytes");
  // Checked before the raw image is allocated: segments far apart would make gigabytes of zeros.
  if (stored_end - base > kMaxKernelBytes) {
    fail("kernel " + path + " spans " + std::to_string(stored_end - base) +
         " bytes from its lowest segment to its last stored byte, more than the 1 GiB a boot image carries");
  }
  // Zero-initialised space between segments below the last stored byte becomes zero bytes of the image.
  Kernel k;
  k.from_elf = true;
  k.image.assign(stored_end - base, 0);
  for (const Segment& s : loads) {
    if (s.file_bytes) std::memcpy(&k.image[s.address - base], &f[s.offset], s.file_bytes);
  }
  k.zero_init_bytes = uint32_t(memory_end - stored_end);
  return k;
}

std::vector<uint8_t> compress(const std::vector<uint8_t>& in) {
  lzma_options_lzma lzma2{};
  if (lzma_lzma_preset(&lzma2, 9 | LZMA_PRESET_EXTREME)) fail("liblzma lacks the preset 9e");
  // Replaces the preset's own dictionary size. The xz command at the end of pack names the same
  // preset and dictionary, and the two must change together for the comparison to mean anything.
  lzma2.dict_size = tovra::layout::kPayloadDictionaryBytes;
  // The order matters: the ARM filter rewrites branch targets first, so that calls to one function
  // look alike to LZMA2. The LZMA_VLI_UNKNOWN entry ends the list.
  const lzma_filter filters[] = {
      {LZMA_FILTER_ARM, nullptr},
      {LZMA_FILTER_LZMA2, &lzma2},
      {LZMA_VLI_UNKNOWN, nullptr},
  };
  // The stream encoder, as the xz tool uses it: the block header then carries no size fields.
  lzma_stream strm = LZMA_STREAM_INIT;
  if (lzma_stream_encoder(&strm, filters, LZMA_CHECK_CRC32) != LZMA_OK) fail("liblzma cannot set up the encoder");
  std::vector<uint8_t> out(lzma_stream_buffer_bound(in.size()));
  strm.next_in = in.data();
  strm.avail_in = in.size();
  strm.next_out = out.data();
  strm.avail_out = out.size();
  // All input and the whole output buffer are offered in one call. A stream that did not fit would
  // give a result other than LZMA_STREAM_END and be reported as a failure.
  const lzma_ret ret = lzma_code(&strm, LZMA_FINISH);
  const size_t out_bytes = out.size() - strm.avail_out;
  // Comes before the result is checked, because fail throws and the encoder's memory would
  // otherwise leak.
  lzma_end(&strm);
  if (ret != LZMA_STREAM_END) fail("liblzma could not compress the kernel (result " + std::to_string(int(ret)) + ")");
  out.resize(out_bytes);
  return out;
}

void write_file(const fs::path& path, const void* data, size_t bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(static_cast<const char*>(data), std::streamsize(bytes));
  // Closing flushes the buffered bytes, so the test that follows also catches a write that fails
  // only then, as on a full disk. A failed open shows up in the same test.
  out.close();
  if (!out) fail("cannot write " + path.string() + ": " + std::strerror(errno));
}

// Runs a program without a shell; its output goes to `log`. Returns the exit status (-1: not started).
int run(const std::vector<std::string>& argv, const fs::path& log) {
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  // The signal handler learns of the child before a signal can come; the child itself runs with the
  // signals as they were.
  pid_t pid;
  int spawned;
  {
    const Blocked blocked;
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setsigmask(&attributes, &blocked.old);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
    spawned = posix_spawnp(&pid, args[0], &actions, &attributes, args.data(), environ);
    posix_spawnattr_destroy(&attributes);
    if (spawned == 0) Scratch::running(pid);
  }
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return -1;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  Scratch::running(0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

// The tool's messages in one line.
std::string one_line(const fs::path& log) {
  std::ifstream in(log);
  std::string line, all;
  while (std::getline(in, line)) {
    // Lines "a" and "b" with an empty line between them become "a; b".
    if (!line.empty()) all += (all.empty() ? "" : "; ") + line;
  }
  return all.empty() ? "no message" : all;
}

// The temporary folder, with every file made in it registered as it is named.
struct TempDir {
  fs::path path;
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "tovra-mkimage.XXXXXX").string();
    const Blocked blocked;  // named in the list before a signal can see it
    if (!mkdtemp(pattern.data())) fail(std::string("cannot create a temporary directory: ") + std::strerror(errno));
    path = pattern;
    Scratch::add(path.string(), true);
  }
  // A file in the folder, named in the list before anything makes it.
  fs::path file(const std::string& name) const {
    const fs::path p = path / name;
    Scratch::add(p.string());
    return p;
  }
};

struct Stat {
  bool exists = false;
  struct stat st {};
};
Stat stat_of(const std::string& path) {
  Stat s;
  s.exists = stat(path.c_str(), &s.st) == 0;
  return s;
}
bool same_file(const Stat& a, const Stat& b) {
  return a.exists && b.exists && a.st.st_dev == b.st.st_dev && a.st.st_ino == b.st.st_ino;
}

// An output name may name a regular file, which is replaced, or nothing yet; never an input.
struct Input {
  const char* role;
  std::string path;
};
void check_output(const std::string& path, const std::vector<Input>& inputs) {
  const Stat out = stat_of(path);
  if (!out.exists) return;
  if (!S_ISREG(out.st.st_mode)) {
    fail("output " + path + " is " + tovra::file_input::kind_of(out.st.st_mode) + ", not a regular file");
  }
  for (const Input& input : inputs) {
    if (same_file(out, stat_of(input.path))) fail("output " + path + " is the " + input.role + " file itself");
  }
}

// A name beside `final_name` for the file that will replace it, in the same folder so that the last
// step is a rename; made at once, so that a folder that cannot take it shows before any work.
std::string reserve_beside(const std::string& final_name) {
  const std::string path = final_name + ".tmp." + std::to_string(getpid());
  Scratch::add(path);
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    Scratch::forget(path);
    fail("cannot write " + final_name + ": " + std::strerror(errno));
  }
  close(fd);
  return path;
}

// Gives the ELF and the image their names. Should the image's rename fail after the ELF's, the
// ELF that was there before comes back, so that the two names never hold a mismatched pair.
void put_in_place(const std::string& elf_temp, const std::string& elf_path, const std::string& image_temp,
                  const std::string& image_path, const std::vector<Input>& inputs) {
  const Blocked blocked;  // a signal between the two renames would leave a mismatched pair
  check_output(image_path, inputs);  // again: the names may have changed while the image was made
  check_output(elf_path, inputs);
  const std::string backup = elf_path + ".old." + std::to_string(getpid());
  Scratch::add(backup);
  const bool backed_up = link(elf_path.c_str(), backup.c_str()) == 0;
  if (!backed_up) Scratch::forget(backup);
  if (rename(elf_temp.c_str(), elf_path.c_str()) != 0) fail("cannot write " + elf_path + ": " + std::strerror(errno));
  Scratch::forget(elf_temp);
  if (rename(image_temp.c_str(), image_path.c_str()) != 0) {
    const int error = errno;
    if (backed_up) {
      rename(backup.c_str(), elf_path.c_str());
      Scratch::forget(backup);
    } else {
      unlink(elf_path.c_str());
    }
    fail("cannot write " + image_path + ": " + std::strerror(error));
  }
  Scratch::forget(image_temp);
}

}  // namespace

static int pack(int argc, char** argv) {
  const char* kernel_path = nullptr;
  const char* output = nullptr;
  const char *core_flag = nullptr, *script_flag = nullptr, *cross_flag = nullptr;
  std::optional<uint32_t> zero_init, heap_size;
  cl::SeenOptions seen;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "-h" || a == "--help") {
      std::fputs(kUsage, stdout);
      std::fputs(cl::kNumberSyntax, stdout);
      return 0;
    }
    const auto value = [&]() -> const char* {
      if (!seen.first_use(a == "--output" ? "-o" : a)) fail("option " + a + " is given twice");
      if (i + 1 >= argc) fail("option " + a + " needs a value (see --help)");
      return argv[++i];
    };
    const auto number = [&]() {
      const char* v = value();
      const auto n = cl::parse_number(v);
      if (!n) fail("option " + a + " needs a number from 0 to 0xffffffff, decimal or 0x-hexadecimal, not \"" + v + "\"");
      if (a == "--heap-size" && !tovra::layout::valid_heap_size(*n)) {
        fail("option --heap-size needs a multiple of 4 from 4 to 0x10000, not \"" + std::string(v) + "\"");
      }
      return *n;
    };
    if (a == "--kernel") kernel_path = value();
    else if (a == "-o" || a == "--output") output = value();
    else if (a == "--zero-init-size") zero_init = number();
    else if (a == "--heap-size") heap_size = number();
    else if (a == "--core") core_flag = value();
    else if (a == "--script") script_flag = value();
    else if (a == "--cross-prefix") cross_flag = value();
    else fail("unknown option " + a + " (see --help)");
  }
  if (!kernel_path || !output) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  if (!*output) fail("option -o needs a file name, not \"\"");
  const std::string core = setting(core_flag, "TOVRA_CORE", TOVRA_DEFAULT_CORE);
  const std::string script = setting(script_flag, "TOVRA_LDS", TOVRA_DEFAULT_SCRIPT);
  const std::string cross = setting(cross_flag, "TOVRA_CROSS_PREFIX", TOVRA_DEFAULT_CROSS_PREFIX);

  // Where the image and its ELF go: checked, and their temporary names taken, before any work.
  const std::string image_path = output;
  const std::string elf_path = image_path + ".elf";
  const std::vector<Input> inputs = {
      {"kernel", kernel_path}, {"image core", core}, {"linker script", script}};
  check_output(image_path, inputs);
  check_output(elf_path, inputs);
  Scratch::install();
  const std::string image_temp = reserve_beside(image_path);
  const std::string elf_temp = reserve_beside(elf_path);

  // The kernel.
  std::vector<uint8_t> file = read_kernel(kernel_path);
  Kernel kernel;
  if (file.size() >= 4 && std::memcmp(file.data(), "\x7f" "ELF", 4) == 0) {
    kernel = kernel_from_elf(file, kernel_path);
  } else {
    kernel.image = std::move(file);
  }
  if (zero_init) kernel.zero_init_bytes = *zero_init;
  const uint64_t kernel_ram = uint64_t(tovra::layout::kKernelTextOffset) + kernel.image.size() + kernel.zero_init_bytes;
  if (kernel_ram > 0x100000000ull) {
    fail("kernel " + std::string(kernel_path) + " needs " + std::to_string(kernel_ram) +
         " bytes above the memory base (the 0x8000 text offset, its " + std::to_string(kernel.image.size()) +
         " bytes and a zero-initialised size of " + std::to_string(kernel.zero_init_bytes) +
         "), more than 32-bit memory holds");
  }

  // The payload: the XZ stream and the kernel's length.
  const TempDir temp;
  std::vector<uint8_t> payload = compress(kernel.image);
  const size_t stream_bytes = payload.size();
  const uint32_t length = uint32_t(kernel.image.size());
  for (int i = 0; i < 4; ++i) payload.push_back(uint8_t(length >> (8 * i)));

  const fs::path payload_bin = temp.file("payload.bin");
  const fs::path payload_s = temp.file("payload.s");
  const fs::path payload_o = temp.file("payload.o");
  const fs::path log = temp.file("log");
  write_file(payload_bin, payload.data(), payload.size());
  const std::string source = "\t.section .kernel_payload, \"a\", %progbits\n\t.incbin \"" + payload_bin.string() + "\"\n";
  write_file(payload_s, source.data(), source.size());
  if (run({cross + "as", "-o", payload_o.string(), payload_s.string()}, log) != 0) {
    fail("cannot assemble the payload object: " + one_line(log));
  }

  // Link, beside the final names, so that the last step is a rename on one file system.
  std::vector<std::string> link = {cross + "ld", "-T", script, "--gc-sections", "--emit-relocs",
                                   "--orphan-handling=error",
                                   "--defsym=__kernel_zero_init_size=" + std::to_string(kernel.zero_init_bytes)};
  if (heap_size) link.push_back("--defsym=__heap_size=" + std::to_string(*heap_size));
  link.insert(link.end(), {"-o", elf_temp, core, payload_o.string()});
  const int linked = run(link, log);
  if (linked != 0) fail("linking the image failed: " + (linked < 0 ? "cannot run " + cross + "ld" : one_line(log)));
  if (run({cross + "objcopy", "-O", "binary", elf_temp, image_temp}, log) != 0) {
    fail("objcopy failed: " + one_line(log));
  }

  // The image must pass every rule before it gets its name.
  const auto made = tovra::file_input::read_regular_file(image_temp, "the linked image " + image_temp,
                                                          tovra::layout::kMaxImageBytes, "is larger than a boot image can be");
  if (!made.problem.empty()) fail(made.problem);
  const std::vector<uint8_t>& image = made.bytes;
  tovra::layout::Expectations expect;
  if (heap_size) expect.heap_size = *heap_size;
  const tovra::layout::Report report = tovra::layout::inspect_image(image, expect);
  if (!report.ok()) {
    for (const std::string& p : report.problems) std::fprintf(stderr, "tovra-mkimage: broken image: %s\n", p.c_str());
    return 1;
  }
  put_in_place(elf_temp, elf_path, image_temp, image_path, inputs);

  // What the image costs; scripts/bench compares the payload with the xz tool's output.
  const uint32_t before = report.payload.start;
  const uint32_t after = uint32_t(image.size()) - report.payload.end;
  std::printf("%s: %zu bytes; kernel %u bytes%s, zero-initialised %u bytes\n", image_path.c_str(), image.size(),
              length, kernel.from_elf ? " (from ELF segments)" : "", kernel.zero_init_bytes);
  std::printf("overhead: %u bytes before the payload, %u after it (%u in all)\n", before, after, before + after);
  std::printf("payload: %zu bytes of XZ stream + 4 (size word)\n", stream_bytes);
  return 0;
}

int main(int argc, char** argv) {
  int status = 1;
  try {
    status = pack(argc, argv);
  } catch (const Failure& f) {
    std::fprintf(stderr, "tovra-mkimage: %s\n", f.message.c_str());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "tovra-mkimage: %s\n", e.what());
  }
  Scratch::remove_all();
  return status;
}
