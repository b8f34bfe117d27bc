// tovra-mkimage: kernel in, boot image out.
//
// Compresses the kernel into the payload (one XZ stream: CRC-32 check, one block, ARM branch filter
// then LZMA2 with a 32 MiB dictionary, followed by the kernel's length as a little-endian word), links
// it with the image core through image/tovra.lds, and checks the result with the inspector's rules.
// The image appears under its name only when all of that succeeded.
#include "image_layout.h"

#include <lzma.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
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
using tovra::layout::read_le16;
using tovra::layout::read_le32;

constexpr const char* kUsage =
    "usage: tovra-mkimage --kernel FILE [--zero-init-size N] [--heap-size N] -o IMAGE\n"
    "                     [--core FILE] [--placeholders FILE] [--script FILE] [--cross-prefix PREFIX]\n"
    "  --kernel FILE         the kernel: a raw binary, or a 32-bit little-endian ARM ELF whose loadable\n"
    "                        segments give the raw image and the zero-initialised size\n"
    "  --zero-init-size N    the kernel's zero-initialised size for the image table (default: from the\n"
    "                        ELF, 0 for a raw binary)\n"
    "  --heap-size N         a smaller decompressor heap, for test images only (default 0x10000)\n"
    "  -o IMAGE              the boot image; the linked ELF is written beside it as IMAGE.elf\n"
    "  --core FILE           image core object            (env TOVRA_CORE)\n"
    "  --placeholders FILE   placeholder archive, \"\" for none (env TOVRA_PLACEHOLDERS)\n"
    "  --script FILE         linker script                (env TOVRA_LDS)\n"
    "  --cross-prefix P      cross tools prefix           (env TOVRA_CROSS_PREFIX)\n"
    "Numbers may be decimal or 0x-prefixed hexadecimal.\n";

// A failure unwinds to main, so that every temporary file is removed on the way.
struct Failure {
  // Carries no program name and no newline, because main adds both.
  std::string message;
};

[[noreturn]] void fail(const std::string& message) { throw Failure{message}; }

// Empty text, trailing characters ("12k") and values above 0xffffffff give nullopt. A leading
// minus is refused up front because strtoull would negate and wrap it: "-18446744073709551615"
// would come back as 1. errno is cleared first, since strtoull sets it on overflow but does not
// reset it on success.
std::optional<uint32_t> parse_u32(const char* text) {
  if (!text || !*text || *text == '-') return std::nullopt;
  errno = 0;
  char* end = nullptr;
  const unsigned long long value = std::strtoull(text, &end, 0);
  if (errno || *end || value > 0xffffffffull) return std::nullopt;
  return uint32_t(value);
}

// The flag wins over the environment, and the environment over the built-in value. An empty string
// counts as given at both levels, which is how --placeholders "" switches the archive off even
// when TOVRA_PLACEHOLDERS is set.
std::string setting(const char* flag_value, const char* env, const char* built_in) {
  if (flag_value) return flag_value;
  if (const char* v = std::getenv(env)) return v;
  return built_in;
}

// The kind of file is checked before its size is asked for, since a directory or pipe has no
// useful size. The upper limit keeps a raw kernel's length within the 32-bit word that pack
// appends to the payload.
std::vector<uint8_t> read_kernel(const std::string& path) {
  std::error_code ec;
  const auto status = fs::status(path, ec);
  if (ec || !fs::exists(status)) fail("cannot read kernel " + path + ": no such file");
  if (!fs::is_regular_file(status)) fail("kernel " + path + " is not a regular file");
  const uintmax_t bytes = fs::file_size(path, ec);
  if (ec) fail("cannot read kernel " + path + ": " + ec.message());
  if (bytes == 0) fail("kernel " + path + " is empty");
  if (bytes > 0xffffffffu) fail("kernel " + path + " is larger than 4 GiB, beyond the image's 32-bit sizes");
  std::ifstream in(path, std::ios::binary);
  std::vector<uint8_t> data(bytes);
  if (!in.read(reinterpret_cast<char*>(data.data()), std::streamsize(bytes))) {
    fail("cannot read kernel " + path + ": " + std::strerror(errno));
  }
  return data;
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
  // Does not return, because fail throws; the code after each check relies on that.
  const auto bad = [&](const std::string& why) { fail("kernel " + path + " is not a usable ELF: " + why); };
  // 52 bytes is the size of a 32-bit ELF header. Testing it first keeps the other header reads
  // inside the file, including those at offsets 28, 42 and 44 below.
  if (f.size() < 52 || f[4] != 1 || f[5] != 1 || read_le16(&f[18]) != 40) {
    fail("kernel " + path + " is an ELF file but not a 32-bit little-endian ARM one");
  }
  const uint32_t phoff = read_le32(&f[28]);
  const uint16_t phentsize = read_le16(&f[42]);
  const uint16_t phnum = read_le16(&f[44]);
  // The sum is done in 64 bits so that a large phoff cannot wrap around and pass. An entry needs
  // at least 32 bytes, the size of a 32-bit program header, for the field reads in the loop to
  // stay within it.
  if (phentsize < 32 || uint64_t(phoff) + uint64_t(phentsize) * phnum > f.size()) bad("program headers out of the file");

  struct Segment {
    // The file's fields are 32-bit; holding them in 64 bits lets the address and offset sums below
    // exceed 4 GiB without wrapping.
    uint64_t address, file_bytes, memory_bytes, offset;
  };
  std::vector<Segment> loads;
  for (uint32_t i = 0; i < phnum; ++i) {
    const uint8_t* ph = &f[phoff + size_t(i) * phentsize];
    if (read_le32(ph) != 1 /* PT_LOAD */) continue;
    Segment s{read_le32(ph + 12) /* p_paddr */, read_le32(ph + 16), read_le32(ph + 20), read_le32(ph + 4)};
    if (s.memory_bytes == 0) continue;
    // Also guarantees that memory_end is never below stored_end, so the subtraction at the end
    // cannot go negative.
    if (s.file_bytes > s.memory_bytes) bad("a segment stores more than it occupies");
    if (s.offset + s.file_bytes > f.size()) bad("a segment's bytes lie beyond the end of the file");
    // A segment may end exactly at 0x100000000, the first address past the 32-bit space.
    if (s.address + s.memory_bytes > 0x100000000ull) bad("a segment runs past the 32-bit address space");
    loads.push_back(s);
  }
  if (loads.empty()) bad("no loadable segment");
  // Once sorted, comparing each segment with the one before it is enough to find an overlap, and
  // the first segment gives the base. Segments that merely touch are accepted.
  std::sort(loads.begin(), loads.end(), [](const Segment& a, const Segment& b) { return a.address < b.address; });
  for (size_t i = 1; i < loads.size(); ++i) {
    if (loads[i].address < loads[i - 1].address + loads[i - 1].memory_bytes) bad("loadable segments overlap");
  }
  // Example: one segment at 0x8000 stores 0x100 bytes and occupies 0x180, another at 0x8200 stores
  // 0x80 and occupies 0x1000. Then base is 0x8000, stored_end 0x8280 and memory_end 0x9200, so the
  // image is 0x280 bytes with zeros from 0x8100 to 0x8200, and zero_init_bytes is 0x9200 - 0x8280
  // = 0xf80.
  const uint64_t base = loads.front().address;
  uint64_t stored_end = base, memory_end = base;
  for (const Segment& s : loads) {
    // A segment that stores nothing must not move stored_end, or its reserved space would swell
    // the image with zero bytes instead of counting as zero-initialised size.
    if (s.file_bytes) stored_end = std::max(stored_end, s.address + s.file_bytes);
    memory_end = std::max(memory_end, s.address + s.memory_bytes);
  }
  if (stored_end == base) fail("kernel " + path + " is empty: its segments store no bytes");
  // Reached only when the segments run from address 0 to the very top, a span of 0x100000000 that
  // does not fit the 32-bit length word.
  if (stored_end - base > 0xffffffffu) {
    fail("kernel " + path + " spans 4 GiB from its lowest segment, beyond the image's 32-bit sizes");
  }
  // Zero-initialised space between segments below the last stored byte becomes zero bytes of the image.
  Kernel k;
  k.from_elf = true;
  k.image.assign(stored_end - base, 0);
  for (const Segment& s : loads) {
    // For a segment without stored bytes both the address and the offset may lie past the end of
    // their vectors, so neither may be indexed.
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

// A file that cannot be opened yields an empty vector rather than a Failure.
std::vector<uint8_t> read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Runs a program without a shell; its output goes to `log`. Returns the exit status (-1: not started).
int run(const std::vector<std::string>& argv, const fs::path& log) {
  // Holds pointers into the strings of argv, which must stay unchanged until the program is
  // spawned. The null entry marks the end of the list.
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Opens the log as the child's stdout, then copies that descriptor to stderr, so the order of
  // the two actions matters. O_TRUNC makes the log hold the messages of the latest program only.
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid;
  const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return -1;
  int status = 0;
  // A signal may interrupt the wait, which is then simply repeated.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A child killed by a signal has no exit status and is reported as 128, so callers still see a
  // nonzero result.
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

// Temporary files removed on every way out.
struct TempDir {
  fs::path path;
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "tovra-mkimage.XXXXXX").string();
    // mkdtemp replaces the X characters in place, so pattern holds the real name afterwards. If it
    // fails, the constructor throws and the destructor does not run, leaving nothing to remove.
    if (!mkdtemp(pattern.data())) fail(std::string("cannot create a temporary directory: ") + std::strerror(errno));
    path = pattern;
  }
  ~TempDir() {
    std::error_code ec;
    // The error_code form is used because an exception leaving a destructor would end the program,
    // and this one may run while a Failure is unwinding.
    fs::remove_all(path, ec);
  }
};

// Owns an output under its temporary name and removes it unless path has been cleared, which pack
// does once the file has been renamed.
struct PendingOutput {
  fs::path path;
  ~PendingOutput() {
    std::error_code ec;
    if (!path.empty()) fs::remove(path, ec);
  }
};

}  // namespace

// Returns 2 for an unknown option or a missing --kernel or -o, and 1 when the image breaks a rule.
// Other failures, a missing option value among them, leave as exceptions that main turns into 1.
static int pack(int argc, char** argv) {
  const char* kernel_path = nullptr;
  const char* output = nullptr;
  const char *core_flag = nullptr, *placeholders_flag = nullptr, *script_flag = nullptr, *cross_flag = nullptr;
  // Optional, so that an explicit 0 differs from an absent option: --zero-init-size 0 overrides
  // the size found in an ELF.
  std::optional<uint32_t> zero_init, heap_size;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // Moves i on to the option's value, so it must be called at most once per option; number calls
    // it too.
    const auto value = [&]() -> const char* {
      if (i + 1 >= argc) fail("option " + a + " needs a value (see --help)");
      return argv[++i];
    };
    const auto number = [&]() {
      const char* v = value();
      const auto n = parse_u32(v);
      if (!n) fail("option " + a + " needs a number from 0 to 0xffffffff, not \"" + v + "\"");
      return *n;
    };
    if (a == "--kernel") kernel_path = value();
    else if (a == "-o" || a == "--output") output = value();
    else if (a == "--zero-init-size") zero_init = number();
    else if (a == "--heap-size") heap_size = number();
    else if (a == "--core") core_flag = value();
    else if (a == "--placeholders") placeholders_flag = value();
    else if (a == "--script") script_flag = value();
    else if (a == "--cross-prefix") cross_flag = value();
    else if (a == "-h" || a == "--help") {
      std::fputs(kUsage, stdout);
      return 0;
    } else {
      std::fprintf(stderr, "tovra-mkimage: unknown option %s\n%s", a.c_str(), kUsage);
      return 2;
    }
  }
  if (!kernel_path || !output) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  if (heap_size && (*heap_size == 0 || *heap_size > tovra::layout::kHeapBytes || *heap_size % 4)) {
    fail("--heap-size must be a multiple of 4 from 4 to 0x10000");
  }
  const std::string core = setting(core_flag, "TOVRA_CORE", TOVRA_DEFAULT_CORE);
  const std::string placeholders = setting(placeholders_flag, "TOVRA_PLACEHOLDERS", TOVRA_DEFAULT_PLACEHOLDERS);
  const std::string script = setting(script_flag, "TOVRA_LDS", TOVRA_DEFAULT_SCRIPT);
  const std::string cross = setting(cross_flag, "TOVRA_CROSS_PREFIX", TOVRA_DEFAULT_CROSS_PREFIX);

  // The kernel.
  const std::vector<uint8_t> file = read_kernel(kernel_path);
  Kernel kernel;
  // The literal is split because a hex escape takes every hex digit after it and would swallow the
  // E. A file shorter than four bytes counts as a raw binary.
  if (file.size() >= 4 && std::memcmp(file.data(), "\x7f" "ELF", 4) == 0) {
    kernel = kernel_from_elf(file, kernel_path);
  } else {
    kernel.image = file;
  }
  if (zero_init) kernel.zero_init_bytes = *zero_init;

  // The payload: the XZ stream and the kernel's length.
  std::vector<uint8_t> payload = compress(kernel.image);
  // Taken before the size word is appended, so that it can be compared with the xz tool's file.
  const size_t stream_bytes = payload.size();
  const uint32_t length = uint32_t(kernel.image.size());
  // Lowest byte first: a length of 0x00812340 is appended as 40 23 81 00.
  for (int i = 0; i < 4; ++i) payload.push_back(uint8_t(length >> (8 * i)));

  // Must last until the end of pack, since the xz comparison still writes into it after the image
  // is finished.
  TempDir temp;
  const fs::path payload_bin = temp.path / "payload.bin";
  const fs::path payload_s = temp.path / "payload.s";
  const fs::path payload_o = temp.path / "payload.o";
  const fs::path log = temp.path / "log";
  write_file(payload_bin, payload.data(), payload.size());
  // .incbin copies the payload bytes unchanged. The section name has to be one the linker script
  // places, because the link runs with --orphan-handling=error.
  const std::string source = "\t.section .kernel_payload, \"a\", %progbits\n\t.incbin \"" + payload_bin.string() + "\"\n";
  write_file(payload_s, source.data(), source.size());
  if (run({cross + "as", "-o", payload_o.string(), payload_s.string()}, log) != 0) {
    fail("cannot assemble the payload object: " + one_line(log));
  }

  // Link, beside the final names, so that the last step is a rename on one file system.
  const fs::path image_path = output;
  const fs::path elf_path = image_path.string() + ".elf";
  // The process id keeps simultaneous runs for the same output apart: with -o boot.img, process
  // 4242 links into boot.img.elf.tmp.4242.
  PendingOutput elf_temp{elf_path.string() + ".tmp." + std::to_string(getpid())};
  PendingOutput image_temp{image_path.string() + ".tmp." + std::to_string(getpid())};
  std::vector<std::string> link = {cross + "ld", "-T", script, "--gc-sections", "--emit-relocs",
                                   "--orphan-handling=error",
                                   "--defsym=__kernel_zero_init_size=" + std::to_string(kernel.zero_init_bytes)};
  // Passed only when the option is given; the same value goes into the Expectations below, so that
  // the check matches the link.
  if (heap_size) link.push_back("--defsym=__heap_size=" + std::to_string(*heap_size));
  link.insert(link.end(), {"-o", elf_temp.path.string(), core, payload_o.string()});
  // Comes last because ld takes from an archive only members that define symbols still undefined
  // at that point, so the core and payload objects must be read first.
  if (!placeholders.empty()) link.push_back(placeholders);
  const int linked = run(link, log);
  if (linked != 0) fail("linking the image failed: " + (linked < 0 ? "cannot run " + cross + "ld" : one_line(log)));
  if (run({cross + "objcopy", "-O", "binary", elf_temp.path.string(), image_temp.path.string()}, log) != 0) {
    fail("objcopy failed: " + one_line(log));
  }

  // The image must pass every rule before it gets its name.
  const std::vector<uint8_t> image = read_all(image_temp.path);
  tovra::layout::Expectations expect;
  if (heap_size) expect.heap_size = *heap_size;
  const tovra::layout::Report report = tovra::layout::inspect_image(image, expect);
  if (!report.ok()) {
    for (const std::string& p : report.problems) std::fprintf(stderr, "tovra-mkimage: broken image: %s\n", p.c_str());
    return 1;
  }
  std::error_code ec;
  // The ELF is renamed first, so the new image never appears before the ELF that belongs to it.
  fs::rename(elf_temp.path, elf_path, ec);
  if (ec) fail("cannot write " + elf_path.string() + ": " + ec.message());
  elf_temp.path.clear();
  fs::rename(image_temp.path, image_path, ec);
  if (ec) fail("cannot write " + image_path.string() + ": " + ec.message());
  image_temp.path.clear();

  // What the image costs, and how the payload compares with the xz tool's output for the same options.
  const uint32_t before = report.payload.start;
  // payload.end lies after the size word, so those four bytes count as payload. With a payload
  // from 0x2000 to 0x212004 in an image of 0x213000 bytes, 8192 bytes lie before it and 4092
  // after, 12284 in all.
  const uint32_t after = uint32_t(image.size()) - report.payload.end;
  std::printf("%s: %zu bytes; kernel %u bytes%s, zero-initialised %u bytes\n", image_path.c_str(), image.size(),
              length, kernel.from_elf ? " (from ELF segments)" : "", kernel.zero_init_bytes);
  std::printf("overhead: %u bytes before the payload, %u after it (%u in all)\n", before, after, before + after);
  const fs::path raw = temp.path / "kernel.raw";
  write_file(raw, kernel.image.data(), kernel.image.size());
  // The name xz itself chooses: the input's name with .xz added.
  const fs::path reference = temp.path / "kernel.raw.xz";
  // Only for information: the image already has its final name, and an xz that is absent or fails
  // just selects the shorter message.
  if (run({"xz", "--format=xz", "--check=crc32", "--arm", "--lzma2=preset=9e,dict=32MiB", "-k", "-q", raw.string()},
          log) == 0) {
    const uintmax_t xz_bytes = fs::file_size(reference, ec);
    // The signed difference is positive when this tool's stream is the larger: 5000 bytes against
    // 4996 prints +4.
    std::printf("payload: %zu bytes of XZ stream + 4 (size word); xz tool: %ju bytes (%+jd)\n", stream_bytes,
                xz_bytes, intmax_t(stream_bytes) - intmax_t(xz_bytes));
  } else {
    std::printf("payload: %zu bytes of XZ stream + 4 (size word); xz tool not available for comparison\n",
                stream_bytes);
  }
  return 0;
}

// Catching here guarantees that the stack unwinds and the temporary files go; an uncaught
// exception may end the program without running destructors. The second handler covers library
// errors, such as those from filesystem calls made without an error_code.
int main(int argc, char** argv) {
  try {
    return pack(argc, argv);
  } catch (const Failure& f) {
    std::fprintf(stderr, "tovra-mkimage: %s\n", f.message.c_str());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "tovra-mkimage: %s\n", e.what());
  }
  return 1;
}
