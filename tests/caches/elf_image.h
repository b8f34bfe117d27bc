// A small reader for the linked image ELF: symbols by name and 32-bit words by link address. Enough to
// look at the processor table and the routines' placement as the image holds them.
#ifndef TOVRA_TESTS_CACHES_ELF_IMAGE_H
#define TOVRA_TESTS_CACHES_ELF_IMAGE_H

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

struct ElfSymbol {
  uint32_t value;
  uint32_t size;
  bool function;
};

class ElfImage {
 public:
  // Reads the file; ok() tells whether it was a little-endian 32-bit ARM ELF with a symbol table.
  explicit ElfImage(const std::string& path);
  bool ok() const { return ok_; }
  const std::string& error() const { return error_; }

  std::optional<ElfSymbol> symbol(const std::string& name) const;
  // The name of a function symbol at exactly this address, or "".
  std::string function_at(uint32_t address) const;
  // The little-endian word at a link address inside a section with contents.
  std::optional<uint32_t> word(uint32_t address) const;

 private:
  struct Section {
    uint32_t address, offset, size;
  };
  std::vector<uint8_t> bytes_;
  std::vector<Section> sections_;
  std::map<std::string, ElfSymbol> symbols_;
  std::map<uint32_t, std::string> functions_;
  bool ok_ = false;
  std::string error_;
};

#endif
