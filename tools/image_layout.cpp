// Reads a boot image field by field and checks each field against the layout's rules. Every read is
// bounds-checked: the input may be any file, including a damaged image.
#include "image_layout.h"

#include <lzma.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <optional>

namespace tovra::layout {
namespace {

// At most 19 characters with the prefix, 16 digits and the NUL, so the buffer does not cut a
// 64-bit value.
std::string hex(uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%" PRIx64, value);
  return text;
}

uint64_t align_up(uint64_t value, uint32_t alignment) { return (value + alignment - 1) / alignment * alignment; }

// Bytes up to the first zero, as one line of text: anything but printable ASCII as \xNN.
std::string printable(const uint8_t* bytes, size_t count) {
  std::string text;
  for (size_t i = 0; i < count && bytes[i]; ++i) {
    char escaped[8];
    if (bytes[i] >= 0x20 && bytes[i] < 0x7f && bytes[i] != '\\' && bytes[i] != '"') {
      text += char(bytes[i]);
    } else {
      std::snprintf(escaped, sizeof escaped, "\\x%02x", bytes[i]);
      text += escaped;
    }
  }
  return text;
}

// Pairs the file's bytes with the report being filled. It owns neither, so both must outlive it. A
// failed check is recorded and the inspection goes on, so one run can list several problems.
class Checker {
 public:
  Checker(std::span<const uint8_t> image, Report& report) : image_(image), report_(report) {}

  // Added in 64 bits: a 32-bit offset from a damaged file, even 0xffffffff, gives a sum beyond the
  // size and not a small wrapped one.
  bool has(uint64_t offset, uint64_t bytes) const { return offset + bytes <= image_.size(); }
  // Cuts the size to 32 bits, which is exact because inspect_image turns away larger files before
  // the first use.
  uint32_t size() const { return uint32_t(image_.size()); }
  // Has no bounds check of its own: the caller must have tested the range with has(), or stay
  // within the length that inspect_image requires at the start.
  const uint8_t* at(uint32_t offset) const { return image_.data() + offset; }

  // A word of the file, or 0 when it lies beyond the end (the caller has reported that already).
  uint32_t word(uint64_t offset) const { return has(offset, 4) ? read_le32(at(uint32_t(offset))) : 0; }
  // Gives 0 beyond the end, as word() does, so a caller cannot tell that from a stored 0.
  uint16_t half(uint64_t offset) const { return has(offset, 2) ? read_le16(at(uint32_t(offset))) : 0; }

  void field(const std::string& name, const std::string& value) { report_.fields.push_back(name + " = " + value); }
  void problem(const std::string& text) { report_.problems.push_back(text); }

  // Prints a field and checks it against the one value the layout allows.
  void expect(const std::string& name, uint64_t value, uint64_t wanted, const char* why = nullptr) {
    // Listed before the comparison, so the report shows the value whether or not it is right.
    field(name, hex(value));
    if (value != wanted) {
      problem(name + " is " + hex(value) + ", must be " + hex(wanted) + (why ? std::string(" (") + why + ")" : ""));
    }
  }
  // For conditions that no single value can express. It lists no field, so callers that want the
  // value shown call field() as well.
  void rule(bool holds, const std::string& text) {
    if (!holds) problem(text);
  }

 private:
  std::span<const uint8_t> image_;
  Report& report_;
};

// The fields the later checks need, once read.
struct PeFields {
  // Used both as a file offset and as an address from the load address; the section checks require
  // the two to be the same number.
  uint32_t data_start = 0;
  uint32_t size_of_image = 0;
  uint32_t data_virtual_size = 0;
  uint32_t entry = 0;
};

// Reads the words in front of the PE header. They lie below 0x1000, so the minimum length tested
// in inspect_image covers them.
void check_image_header(Checker& c) {
  // In little-endian order this word starts with the bytes 0x4d 0x5a, the letters MZ that a PE
  // file opens with.
  for (uint32_t i = 0; i < 2; ++i) c.expect("mz_instruction[" + std::to_string(i) + "]", c.word(4 * i), 0xe2255a4d);
  for (uint32_t i = 2; i < 8; ++i) c.expect("header_nop[" + std::to_string(i - 2) + "]", c.word(4 * i), 0xe1a00000);
  // b image_entry: offset (0x1000 - 0x20 - 8) / 4 in the low 24 bits.
  c.expect("branch_to_image_entry", c.word(0x20), 0xea000000 | ((kTextStart - 0x20 - 8) / 4));
  c.expect("header_magic", c.word(0x24), kHeaderMagic);
  c.expect("load_start", c.word(0x28), 0, "position independent");
  c.expect("load_end", c.word(0x2c), c.size(), "the file's length");
  c.expect("byte_order_mark", c.word(0x30), kByteOrderMark);
  c.expect("table_marker", c.word(0x34), kTableMarker);
  // Just listed here; inspect_image tests its range before it follows it.
  c.field("table_offset", hex(c.word(0x38)));
  c.expect("pe_offset", c.word(0x3c), kPeOffset);
}

PeFields check_pe_header(Checker& c) {
  PeFields pe;
  c.expect("pe_signature", c.word(0x40), 0x00004550, "\"PE\" and two zero bytes");
  c.expect("Machine", c.half(0x44), 0x01c2);
  c.expect("NumberOfSections", c.half(0x46), 2);
  c.expect("TimeDateStamp", c.word(0x48), 0);
  c.expect("PointerToSymbolTable", c.word(0x4c), 0);
  c.expect("NumberOfSymbols", c.word(0x50), 0);
  c.expect("SizeOfOptionalHeader", c.half(0x54), 0x90);
  c.expect("Characteristics", c.half(0x56), 0x0306);
  c.expect("Magic", c.half(0x58), 0x010b, "PE32");
  c.expect("MajorLinkerVersion", c.at(0x5a)[0], 0x02);
  c.expect("MinorLinkerVersion", c.at(0x5b)[0], 0x14);

  pe.data_start = c.word(0x70);
  pe.size_of_image = c.word(0x90);
  pe.entry = c.word(0x68);
  const uint32_t text_size = pe.data_start - kTextStart;

  c.expect("SizeOfCode", c.word(0x5c), text_size, "from 0x1000 up to the initialised data");
  pe.data_virtual_size = pe.size_of_image - pe.data_start;
  c.expect("SizeOfInitializedData", c.word(0x60), pe.data_virtual_size, "SizeOfImage - BaseOfData");
  c.expect("SizeOfUninitializedData", c.word(0x64), 0);
  c.field("AddressOfEntryPoint", hex(pe.entry));
  c.rule(pe.entry >= kTextStart && pe.entry < pe.data_start && pe.entry % 4 == 0,
         "AddressOfEntryPoint " + hex(pe.entry) + " is not an ARM instruction inside .text");
  c.expect("BaseOfCode", c.word(0x6c), kTextStart);
  c.field("BaseOfData", hex(pe.data_start));
  c.rule(pe.data_start % kSectionAlignment == 0 && pe.data_start > kTextStart,
         "BaseOfData " + hex(pe.data_start) + " is not a 4 KiB boundary above the code");
  c.rule(uint64_t(pe.data_start) + kDataFileBytes == c.size(),
         "the file does not end 512 bytes after BaseOfData " + hex(pe.data_start));
  c.expect("ImageBase", c.word(0x74), 0);
  c.expect("SectionAlignment", c.word(0x78), kSectionAlignment);
  c.expect("FileAlignment", c.word(0x7c), kFileAlignment);
  c.expect("MajorOperatingSystemVersion", c.half(0x80), 0);
  c.expect("MinorOperatingSystemVersion", c.half(0x82), 0);
  c.expect("MajorImageVersion", c.half(0x84), 1);
  c.expect("MinorImageVersion", c.half(0x86), 0);
  c.expect("MajorSubsystemVersion", c.half(0x88), 0);
  c.expect("MinorSubsystemVersion", c.half(0x8a), 0);
  c.expect("Win32VersionValue", c.word(0x8c), 0);
  c.field("SizeOfImage", hex(pe.size_of_image));  // checked against the layout words below
  c.expect("SizeOfHeaders", c.word(0x94), kTextStart);
  c.expect("CheckSum", c.word(0x98), 0);
  c.expect("Subsystem", c.half(0x9c), 10, "EFI application");
  c.expect("DllCharacteristics", c.half(0x9e), 0);
  static constexpr const char* kReserve[] = {"SizeOfStackReserve", "SizeOfStackCommit", "SizeOfHeapReserve",
                                             "SizeOfHeapCommit", "LoaderFlags"};
  for (uint32_t i = 0; i < 5; ++i) c.expect(kReserve[i], c.word(0xa0 + 4 * i), 0);
  c.expect("NumberOfRvaAndSizes", c.word(0xb4), 6);
  static constexpr const char* kDirectories[] = {"export", "import", "resource", "exception", "certificate",
                                                 "base_relocation"};
  for (uint32_t i = 0; i < 6; ++i) {
    c.expect(std::string("directory.") + kDirectories[i] + ".address", c.word(0xb8 + 8 * i), 0);
    c.expect(std::string("directory.") + kDirectories[i] + ".size", c.word(0xbc + 8 * i), 0);
  }

  struct Section {
    const char* name;
    uint32_t virtual_size, address, raw_size, characteristics;
  };
  const Section sections[] = {
      {".text", text_size, kTextStart, text_size, 0x60000020},
      {".data", pe.data_virtual_size, pe.data_start, kDataFileBytes, 0xc0000040},
  };
  for (uint32_t i = 0; i < 2; ++i) {
    const uint32_t h = 0xe8 + 40 * i;
    const Section& s = sections[i];
    const std::string name = printable(c.at(h), 8);
    const std::string prefix = std::string("section") + s.name + ".";
    c.field(prefix + "Name", std::string("\"") + name + "\"");
    char wanted[8] = {};
    std::memcpy(wanted, s.name, std::strlen(s.name));
    c.rule(std::memcmp(c.at(h), wanted, 8) == 0,
           "section " + std::to_string(i) + " is named \"" + name + "\", must be \"" + s.name + "\"");
    c.expect(prefix + "VirtualSize", c.word(h + 8), s.virtual_size);
    c.expect(prefix + "VirtualAddress", c.word(h + 12), s.address);
    c.expect(prefix + "SizeOfRawData", c.word(h + 16), s.raw_size);
    c.expect(prefix + "PointerToRawData", c.word(h + 20), s.address, "equal to VirtualAddress");
    c.expect(prefix + "PointerToRelocations", c.word(h + 24), 0);
    c.expect(prefix + "PointerToLinenumbers", c.word(h + 28), 0);
    c.expect(prefix + "NumberOfRelocations", c.half(h + 32), 0);
    c.expect(prefix + "NumberOfLinenumbers", c.half(h + 34), 0);
    c.expect(prefix + "Characteristics", c.word(h + 36), s.characteristics);
  }
  c.expect("pe_fill[0]", c.word(0x138), kArmNop);
  c.expect("pe_fill[1]", c.word(0x13c), kArmNop);
  uint32_t stray = 0;
  for (uint32_t o = 0x140; o < kTextStart; ++o) stray += c.at(o)[0] != 0;
  c.rule(stray == 0, std::to_string(stray) + " non-zero bytes between the PE/COFF header and 0x1000");
  return pe;
}

// LZMA2 dictionary size from its property byte.
uint64_t lzma2_dictionary(uint8_t property) {
  // Values above 40 are not defined by the format; the 0 returned then fails the dictionary check
  // in check_payload.
  if (property > 40) return 0;
  if (property == 40) return 0xffffffff;
  // Even values give powers of two and odd ones one and a half times that: 26 gives 2 << 24 = 32
  // MiB, 27 gives 3 << 24 = 48 MiB.
  return uint64_t(2 | (property & 1)) << (property / 2 + 11);
}

// ok stays false when the number is cut off by the end, is longer than nine bytes or has a
// superfluous zero byte; value must not be used then.
struct Vli {
  uint64_t value = 0;
  bool ok = false;
};

// An XZ variable-length integer at `pos` inside [pos, end), advancing `pos`.
Vli read_vli(const uint8_t* data, uint64_t& pos, uint64_t end) {
  Vli v;
  // Seven bits per byte, lowest first, in at most nine bytes: 0x85 0x02 gives 5 + 2 * 128 = 261.
  for (int shift = 0; shift < 63 && pos < end; shift += 7) {
    const uint8_t byte = data[pos++];
    v.value |= uint64_t(byte & 0x7f) << shift;
    if (!(byte & 0x80)) {
      v.ok = byte != 0 || shift == 0;  // no superfluous zero bytes
      return v;
    }
  }
  return v;
}

// The payload's 32 MiB dictionary and the decoder's state; a damaged dictionary size asks for more.
constexpr uint64_t kDecoderMemoryLimit = uint64_t(kPayloadDictionaryBytes) + (16u << 20);

// Does no bounds check: the caller must know that both the data and the four stored bytes lie
// within the file.
bool crc_matches(const uint8_t* data, size_t bytes, const uint8_t* stored) {
  return lzma_crc32(data, bytes, 0) == read_le32(stored);
}

// Walks the XZ stream backwards from its footer, which ends right before the size word, then reads
// its header and block header forwards and decodes it in full.
void check_payload(Checker& c, uint32_t size_word_addr, uint32_t low_bound, uint64_t max_decoded_bytes,
                   PayloadInfo& info) {
  const uint8_t* d = c.at(0);
  const uint64_t end = size_word_addr;  // end of the XZ stream
  if (!c.has(size_word_addr, 4) || end < low_bound + 12 + 12) {
    c.problem("size_word_addr " + hex(size_word_addr) + " leaves no room for an XZ stream");
    return;
  }
  info.size_word = c.word(size_word_addr);
  info.end = size_word_addr + 4;
  c.field("payload.size_word", hex(info.size_word) + " (" + std::to_string(info.size_word) + " bytes)");

  const uint64_t footer = end - 12;
  if (std::memcmp(d + footer + 10, "YZ", 2) != 0 || !crc_matches(d + footer + 4, 6, d + footer)) {
    c.problem("no XZ stream footer right before the size word at " + hex(size_word_addr));
    return;
  }
  const uint64_t index_bytes = (uint64_t(read_le32(d + footer + 4)) + 1) * 4;
  const uint8_t footer_flags[2] = {d[footer + 8], d[footer + 9]};
  if (index_bytes + 12 > footer - low_bound) {
    c.problem("the XZ index size runs below the payload's start");
    return;
  }
  const uint64_t index = footer - index_bytes;
  uint64_t pos = index;
  const uint64_t index_body_end = footer - 4;
  uint64_t blocks_bytes = 0, uncompressed = 0, records = 0;
  bool index_ok = d[pos++] == 0 && crc_matches(d + index, index_bytes - 4, d + index_body_end);
  const Vli count = read_vli(d, pos, index_body_end);
  index_ok = index_ok && count.ok && count.value < (1u << 20);
  for (uint64_t i = 0; index_ok && i < count.value; ++i) {
    const Vli unpadded = read_vli(d, pos, index_body_end);
    const Vli size = read_vli(d, pos, index_body_end);
    index_ok = unpadded.ok && size.ok && unpadded.value <= footer;
    blocks_bytes += (unpadded.value + 3) / 4 * 4;
    uncompressed += size.value;
    ++records;
  }
  if (!index_ok || blocks_bytes > index - low_bound - 12) {
    c.problem("the XZ index before the stream footer is damaged");
    return;
  }
  const uint64_t start = index - blocks_bytes - 12;
  info.start = uint32_t(start);
  info.stream_bytes = uint32_t(end - start);
  info.found = true;
  c.field("payload.start", hex(start));
  c.field("payload.end", hex(info.end));
  c.field("payload.stream_bytes", std::to_string(info.stream_bytes));

  static constexpr uint8_t kMagic[6] = {0xfd, '7', 'z', 'X', 'Z', 0};
  if (std::memcmp(d + start, kMagic, 6) != 0 || !crc_matches(d + start + 6, 2, d + start + 8)) {
    c.problem("no XZ stream header at the payload's start " + hex(start));
    return;
  }
  const uint8_t check = d[start + 7];
  c.field("payload.stream_flags", hex(uint32_t(d[start + 6]) << 8 | check));
  c.field("payload.check", check == 1 ? "CRC-32" : check == 0 ? "none" : hex(check));
  c.rule(d[start + 6] == 0 && check == LZMA_CHECK_CRC32, "the payload's stream does not use the CRC-32 check");
  c.rule(footer_flags[0] == d[start + 6] && footer_flags[1] == check,
         "the payload's stream footer flags differ from its header");
  c.field("payload.blocks", std::to_string(records));
  c.rule(records == 1, "the payload's stream has " + std::to_string(records) + " blocks, must have one");

  // Block header: size, flags, optional sizes, filter flags, padding, CRC-32.
  const uint64_t block = start + 12;
  const uint64_t header_bytes = (uint64_t(d[block]) + 1) * 4;
  if (d[block] == 0 || block + header_bytes > index || !crc_matches(d + block, header_bytes - 4, d + block + header_bytes - 4)) {
    c.problem("the payload's block header is damaged");
    return;
  }
  const uint8_t flags = d[block + 1];
  uint64_t p = block + 2;
  const uint64_t header_end = block + header_bytes - 4;
  if (flags & 0x40) read_vli(d, p, header_end);
  if (flags & 0x80) read_vli(d, p, header_end);
  const unsigned filter_count = (flags & 3) + 1;
  std::string filters;
  std::vector<uint64_t> ids;
  uint64_t dictionary = 0, arm_property_bytes = 0;
  for (unsigned i = 0; i < filter_count && p < header_end; ++i) {
    const Vli id = read_vli(d, p, header_end);
    const Vli props = read_vli(d, p, header_end);
    if (!id.ok || !props.ok || props.value > header_end - p) break;
    ids.push_back(id.value);
    if (id.value == LZMA_FILTER_LZMA2 && props.value == 1) dictionary = lzma2_dictionary(d[p]);
    if (id.value == LZMA_FILTER_ARM) arm_property_bytes = props.value;
    filters += std::string(filters.empty() ? "" : ", ") +
               (id.value == LZMA_FILTER_ARM ? "ARM" : id.value == LZMA_FILTER_LZMA2 ? "LZMA2" : hex(id.value));
    p += props.value;
  }
  c.field("payload.filters", filters);
  c.field("payload.lzma2_dictionary", hex(dictionary));
  c.rule(ids == std::vector<uint64_t>{LZMA_FILTER_ARM, LZMA_FILTER_LZMA2},
         "the payload's filters are " + filters + ", must be ARM, LZMA2");
  // liblzma takes a start offset there and decodes such a stream; the image's decoder refuses it.
  c.rule(arm_property_bytes == 0, "the payload's ARM filter has " + std::to_string(arm_property_bytes) +
                                      " property bytes (a start offset), must have none");
  c.rule(dictionary == kPayloadDictionaryBytes, "the payload's LZMA2 dictionary is " + hex(dictionary) + ", must be 32 MiB");

  c.field("payload.uncompressed_bytes", std::to_string(uncompressed));
  if (uncompressed != info.size_word) {
    c.problem("the size word holds " + std::to_string(info.size_word) + ", the stream's index says " +
              std::to_string(uncompressed) + " bytes");
    return;
  }
  if (uncompressed > max_decoded_bytes) {
    c.problem("the payload claims " + std::to_string(uncompressed) + " bytes, more than this tool decodes");
    return;
  }
  // Decode it all, piece by piece: the stream's own checks then vouch for every byte, and the memory
  // taken is the dictionary and one piece, whatever the stream claims.
  lzma_stream strm = LZMA_STREAM_INIT;
  lzma_ret ret = lzma_stream_decoder(&strm, kDecoderMemoryLimit, 0);
  std::vector<uint8_t> piece(1u << 20);
  uint64_t decoded = 0;
  strm.next_in = d + start;
  strm.avail_in = info.stream_bytes;
  while (ret == LZMA_OK && decoded <= uncompressed) {
    strm.next_out = piece.data();
    strm.avail_out = piece.size();
    ret = lzma_code(&strm, LZMA_FINISH);
    decoded += piece.size() - strm.avail_out;
  }
  const uint64_t consumed = strm.total_in;
  lzma_end(&strm);
  info.decoded_bytes = decoded;
  c.rule(ret == LZMA_STREAM_END && consumed == info.stream_bytes && decoded == uncompressed,
         "the payload's stream does not decode to the " + std::to_string(info.size_word) +
             " bytes its size word gives (liblzma result " + std::to_string(int(ret)) + ")");
}

// image_entry's last instruction: "b resume_point", which lies right after it.
constexpr uint32_t kBranchToNextWord = 0xeaffffff;

// What a GOT word may hold: a link address the payload-decoding code uses, in the code or the
// read-only data, one of the payload's bounds, or in the zero-initialised area; or 0, an unused slot.
struct GotTargets {
  const PayloadInfo& payload;
  uint32_t size_word_addr;
  uint32_t bss_start, bss_end;
  uint32_t text_end;  // the image table, or the end of the code when there is none

  bool allows(uint32_t value) const {
    if (value == 0) return true;
    if (value >= bss_start && value < bss_end) return true;
    if (!payload.found) return value >= kTextStart && value < text_end;
    return (value >= kTextStart && value <= payload.start) || value == size_word_addr || value == payload.end;
  }
};

// The GOT opens the initialised data; the start-up relocates the words from its start to its end, so
// the range must hold every word that the decoding code reads through it and nothing else.
void check_got(Checker& c, uint32_t start, uint32_t end, uint32_t data_start, bool data_ok, const GotTargets& targets) {
  c.expect("layout.got_start", start, data_start, "the GOT opens the initialised data");
  c.field("layout.got_end", hex(end));
  const uint64_t data_end = uint64_t(data_start) + kDataFileBytes;
  if (!data_ok || start != data_start) return;
  if (end < start || end > data_end || (end - start) % 4) {
    c.problem("the GOT end " + hex(end) + " does not lie inside the initialised data [" + hex(data_start) + ", " +
              hex(data_end) + ") on a word boundary");
    return;
  }
  uint32_t stray = 0, first = 0;
  for (uint32_t o = start; o < end; o += 4) {
    if (targets.allows(c.word(o))) continue;
    if (!stray++) first = o;
  }
  c.rule(stray == 0, std::to_string(stray) + (stray == 1 ? " GOT word holds" : " GOT words hold") +
                         " no address the decoding code uses, the first at " + hex(first) + " (" +
                         hex(c.word(first)) + ")");
  // The first word that follows the GOT and holds something must not be one of its kind.
  for (uint32_t o = end; o < data_end; o += 4) {
    const uint32_t value = c.word(o);
    if (value == 0) continue;
    c.rule(!targets.allows(value), "the GOT ends at " + hex(end) + ", before the word at " + hex(o) + " (" +
                                       hex(value) + "), which the start-up would then not relocate");
    break;
  }
}

// The nine layout words: the first word in the code that holds its own offset and whose next word is
// the end of the file.
std::optional<uint32_t> find_layout_words(Checker& c, uint32_t code_end) {
  // Nine words take 36 bytes, so the last candidate still has its ninth word below code_end.
  for (uint32_t o = kTextStart; o + 36 <= code_end; o += 4) {
    // A word equal to its own offset could turn up by chance; the file size right after it makes
    // that unlikely.
    if (c.word(o) == o && c.word(o + 4) == c.size()) return o;
  }
  return std::nullopt;
}

}  // namespace

Report inspect_image(std::span<const uint8_t> image, const Expectations& expect) {
  Report report;
  Checker c(image, report);
  if (!c.has(0, kTextStart + kDataFileBytes)) {
    report.problems.push_back("the file is " + std::to_string(image.size()) + " bytes, too short for a boot image");
    return report;
  }
  if (image.size() > kMaxImageBytes) {
    report.problems.push_back("the file is " + std::to_string(image.size()) + " bytes, more than a boot image can be");
    return report;
  }
  check_image_header(c);
  const PeFields pe = check_pe_header(c);
  const uint32_t data_start = pe.data_start;
  const bool data_ok = data_start > kTextStart && c.has(data_start, kDataFileBytes);
  const uint32_t code_end = data_ok ? data_start : c.size() - kDataFileBytes;

  // Image table.
  const uint32_t table = c.word(0x38);
  const bool table_ok = table >= kTextStart && table % 4 == 0 && uint64_t(table) + 28 <= code_end;
  c.rule(table_ok, "table_offset " + hex(table) + " is not a 4-byte aligned offset inside the code");
  uint32_t size_word_addr = 0;
  if (table_ok) {
    c.expect("table.block_words", c.word(table), 6);
    c.expect("table.tag", c.word(table + 4), kKlszTag, "\"KLSZ\"");
    size_word_addr = c.word(table + 8);
    c.field("table.size_word_addr", hex(size_word_addr));
    c.field("table.kernel_zero_init_size", hex(c.word(table + 12)));
    c.expect("table.kernel_text_offset", c.word(table + 16), kKernelTextOffset);
    c.expect("table.heap_size", c.word(table + 20), expect.heap_size);
    c.expect("table.end", c.word(table + 24), 0, "a zero word closes the table");
  }

  // Payload, then the zero fill to the initialised data.
  if (table_ok && size_word_addr < code_end) {
    check_payload(c, size_word_addr, table + 28, expect.max_decoded_bytes, report.payload);
  } else if (table_ok) {
    c.problem("size_word_addr " + hex(size_word_addr) + " does not lie in .text");
  }
  if (report.payload.found && data_ok) {
    const uint32_t fill_end = align_up(report.payload.end, kSectionAlignment);
    c.rule(fill_end == data_start, "the initialised data at " + hex(data_start) +
                                       " is not the first 4 KiB boundary after the payload's end " +
                                       hex(report.payload.end));
    uint32_t stray = 0;
    for (uint32_t o = report.payload.end; o < data_start; ++o) stray += c.at(o)[0] != 0;
    c.rule(stray == 0, std::to_string(stray) + " non-zero bytes in the fill after the payload");
  }

  // The kernel's own memory, above the memory base: its text offset, its image and its
  // zero-initialised data, which the start-up and the EFI stub place in 32-bit memory.
  if (table_ok && c.has(size_word_addr, 4)) {
    const uint32_t zero_init = c.word(table + 12);
    const uint64_t kernel_ram = uint64_t(kKernelTextOffset) + c.word(size_word_addr) + zero_init;
    c.field("kernel_ram_needed",
            hex(kernel_ram) + " bytes from the memory base (text offset, kernel, zero-initialised size)");
    c.rule(kernel_ram <= 0x100000000ull, "kernel_zero_init_size " + hex(zero_init) + " with the kernel's " +
                                             std::to_string(c.word(size_word_addr)) +
                                             " bytes does not fit in 32-bit memory");
  }

  // Layout words and what they say about the regions past the file.
  const uint32_t text_end = table_ok ? table : code_end;
  const auto words = find_layout_words(c, text_end);
  if (!words) {
    c.problem("no layout words found in the code (a word holding its own offset, then load_end)");
    return report;
  }
  const uint32_t w = *words;
  uint32_t lw[9];
  for (uint32_t i = 0; i < 9; ++i) lw[i] = c.word(w + 4 * i);
  c.field("layout_words", hex(w));
  c.field("layout.bss_start", hex(lw[1]));  // the end of the file: found by it
  c.field("layout.bss_end", hex(lw[2]));
  const uint64_t stack_top = uint32_t(w + 20 + lw[5]);
  const uint64_t heap_end = stack_top + expect.heap_size;
  const bool bss_ok = lw[2] >= lw[1] && (lw[2] - lw[1]) % 8 == 0;
  c.rule(bss_ok, "the zero-initialised area [" + hex(lw[1]) + ", " + hex(lw[2]) +
                     ") is not a whole number of 8-byte steps");
  check_got(c, lw[3], lw[4], data_start, data_ok,
            GotTargets{report.payload, size_word_addr, lw[1], bss_ok ? lw[2] : lw[1], text_end});
  c.expect("layout.stack_top", stack_top, uint64_t(lw[2]) + kStackBytes, "4 KiB above the zero-initialised area");
  c.expect("layout.file_end", uint32_t(w + 20 + lw[6]), c.size(), "the end of the file, from word 5");
  const uint32_t resume_point = lw[2] + kPageTableHeadroomExtra - lw[7];
  c.field("layout.page_table_headroom", hex(lw[7]));
  c.rule(resume_point > kTextStart && resume_point % 4 == 0 && resume_point <= w &&
             c.word(resume_point - 4) == kBranchToNextWord,
         "page_table_headroom " + hex(lw[7]) + " puts resume_point at " + hex(resume_point) +
             ", not right after image_entry's closing branch to it, below the layout words at " + hex(w));
  c.field("layout.resume_point", hex(resume_point));
  c.expect("layout.size_word", uint32_t(w + 32 + lw[8]), size_word_addr, "size_word_addr, from word 8");
  c.field("layout.heap", hex(stack_top) + " to " + hex(heap_end));
  c.field("ram_needed", hex(heap_end) + " bytes from the load address (file, zero-initialised area, stack, heap)");

  // The hand-off entry's word: the first word past the layout words that gives the stack top from itself.
  std::optional<uint32_t> handoff;
  uint32_t more = 0;
  for (uint32_t o = w + 36; o + 4 <= text_end; o += 4) {
    if (uint32_t(o + c.word(o)) != stack_top) continue;
    if (handoff) ++more;
    else handoff = o;
  }
  c.field("handoff_stack_word",
          !handoff ? "none" : hex(*handoff) + (more ? " (and " + std::to_string(more) + " more)" : ""));
  c.rule(handoff.has_value(), "no word after uefi_handoff_entry gives the stack top");

  // The EFI entry is the stub's code, which follows the hand-off entry; the start-up, the layout
  // words, the image table, the read-only data and the payload are no entry.
  if (handoff && pe.entry >= kTextStart && pe.entry < pe.data_start) {
    c.rule(pe.entry > *handoff && pe.entry < text_end,
           "AddressOfEntryPoint " + hex(pe.entry) + " is not in the EFI stub's code, from the hand-off entry's " +
               "word " + hex(*handoff) + " up to the image table at " + hex(text_end));
  }

  // UEFI owns the heap through the image size.
  c.expect("SizeOfImage", pe.size_of_image, align_up(heap_end, kFileAlignment),
           "the heap's end rounded up to 0x200");
  return report;
}

}  // namespace tovra::layout
