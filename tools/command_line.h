// What the two host tools share on their command lines: one number syntax, which their help texts
// describe, and the refusal of an option given twice.
#ifndef TOVRA_TOOLS_COMMAND_LINE_H
#define TOVRA_TOOLS_COMMAND_LINE_H

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace tovra::command_line {

// How the help texts describe parse_number's syntax.
inline constexpr const char* kNumberSyntax =
    "Numbers are decimal, or hexadecimal after 0x; a leading 0 does not make a number octal.\n";

// Decimal digits, or "0x"/"0X" and hexadecimal digits, up to 0xffffffff; nothing else (no sign, no
// blanks, no octal).
std::optional<uint32_t> parse_number(std::string_view text);

// The options seen so far; an option may be given once.
class SeenOptions {
 public:
  // False when `name` was given before.
  bool first_use(const std::string& name) { return seen_.insert(name).second; }

 private:
  std::set<std::string> seen_;
};

}  // namespace tovra::command_line

#endif
