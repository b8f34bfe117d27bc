/*
 * Parses the file once in the constructor and answers the lookups from memory. The section headers
 * lead to the contents that word() reads from, and the symbol tables fill two maps, one by name
 * and one from function address to name. A failed check returns early with a reason in error_ and
 * ok_ still false. Offsets are checked against the file size before use, since le32 and le16 do no
 * checks.
 */
#include "elf_image.h"

#include <cstring>
#include <fstream>
#include <iterator>

namespace {

constexpr uint32_t kShtProgbits = 1;
constexpr uint32_t kShtSymtab = 2;
constexpr uint8_t kSttFunc = 2;
constexpr uint16_t kEmArm = 40;

uint32_t le32(const std::vector<uint8_t>& b, size_t at) {
  return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}
uint16_t le16(const std::vector<uint8_t>& b, size_t at) { return uint16_t(b[at] | b[at + 1] << 8); }

}  // namespace

ElfImage::ElfImage(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error_ = "cannot open " + path;
    return;
  }
  bytes_.assign(std::istreambuf_iterator<char>(in), {});
  const auto& b = bytes_;
  if (b.size() < 52 || std::memcmp(b.data(), "\x7f" "ELF", 4) != 0 || b[4] != 1 || b[5] != 1 ||
      le16(b, 18) != kEmArm) {
    error_ = path + " is not a little-endian 32-bit ARM ELF";
    return;
  }
  uint32_t shoff = le32(b, 32);
  uint16_t shentsize = le16(b, 46), shnum = le16(b, 48);
  // Sums in 64 bits, so an offset near 4 GiB cannot wrap and pass the check.
  if (shentsize < 40 || uint64_t(shoff) + uint64_t(shnum) * shentsize > b.size()) {
    error_ = "bad section headers";
    return;
  }
  auto header = [&](uint32_t i) { return size_t(shoff) + size_t(i) * shentsize; };
  for (uint32_t i = 0; i < shnum; ++i) {
    size_t h = header(i);
    uint32_t type = le32(b, h + 4), addr = le32(b, h + 12), offset = le32(b, h + 16), size = le32(b, h + 20);
    if (type == kShtProgbits && uint64_t(offset) + size <= b.size()) sections_.push_back({addr, offset, size});
    if (type != kShtSymtab) continue;
    uint32_t link = le32(b, h + 24), entsize = le32(b, h + 36);
    if (link >= shnum || entsize < 16 || uint64_t(offset) + size > b.size()) continue;
    uint32_t str_offset = le32(b, header(link) + 16), str_size = le32(b, header(link) + 20);
    if (uint64_t(str_offset) + str_size > b.size()) continue;
    // entsize is at least 16 here, so the walk advances and each entry read lies inside the table.
    for (uint32_t s = offset; s + 16 <= offset + size; s += entsize) {
      uint32_t name = le32(b, s);
      if (name >= str_size) continue;
      std::string text(reinterpret_cast<const char*>(b.data()) + str_offset + name,
                       strnlen(reinterpret_cast<const char*>(b.data()) + str_offset + name, str_size - name));
      if (text.empty() || text[0] == '$') continue;  // mapping symbols
      ElfSymbol symbol{le32(b, s + 4), le32(b, s + 8), (b[s + 12] & 0xf) == kSttFunc};
      // emplace keeps the first entry, so a repeated name, or a second function at the same
      // address, does not replace it.
      symbols_.emplace(text, symbol);
      if (symbol.function) functions_.emplace(symbol.value, text);
    }
  }
  if (symbols_.empty()) {
    error_ = "no symbol table";
    return;
  }
  ok_ = true;
}

std::optional<ElfSymbol> ElfImage::symbol(const std::string& name) const {
  auto found = symbols_.find(name);
  if (found == symbols_.end()) return std::nullopt;
  return found->second;
}

std::string ElfImage::function_at(uint32_t address) const {
  auto found = functions_.find(address);
  return found == functions_.end() ? std::string() : found->second;
}

std::optional<uint32_t> ElfImage::word(uint32_t address) const {
  // The whole word must fit in the section: with address 0x100 and size 8, 0x104 is the last
  // address that reads.
  for (const auto& s : sections_)
    if (address >= s.address && uint64_t(address) + 4 <= uint64_t(s.address) + s.size)
      return le32(bytes_, s.offset + (address - s.address));
  return std::nullopt;
}
