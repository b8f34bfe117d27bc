#!/usr/bin/env bash
# Link check of one target object whose code runs before the start-up has fixed up the global
# offset table (the EFI stub's concerns, the memory-base choice):
#
#   check_object_link.sh --readelf READELF --nm NM --object OBJECT --what TEXT
#                        [--undefined "NAME..."] [--relocations "TYPE..."] [--stub-data "SECTION..."]
#
#   --what         what the object is, for the messages
#   --undefined    the only symbols it may leave undefined (default: none)
#   --relocations  the only R_ARM_ relocation types its loaded sections may use, without the
#                  R_ARM_ prefix (default: CALL JUMP24 REL32 PREL31 NONE, the PC-relative ones:
#                  bl/b, literal words of target - place, exception index entries, markers)
#   --stub-data    the exact set of .data.stub.* sections it defines (default: none)
#
# It fails when the object
# 1. leaves a symbol undefined that is not listed (a division or other helper, say);
# 2. has a relocation of another type in a loaded section (an absolute pointer the loader would
#    have to fix, a GOT entry); relocations of debug and note sections are not looked at;
# 3. holds bytes in .data, any other .data.* than .data.stub.*, .bss*, .got*, .tdata*, .tbss*,
#    .init_array* or .ctors*, or a set of .data.stub.* sections other than the listed one;
# 4. defines a global symbol that is not hidden (it would be reached through a GOT or a PLT).
# It also fails when a tool cannot read the object or the object has no sections or no symbol table:
# every rule above would otherwise read an empty listing and pass.
set -uo pipefail

usage="usage: check_object_link.sh --readelf READELF --nm NM --object OBJECT --what TEXT [--undefined NAMES] [--relocations TYPES] [--stub-data SECTIONS]"
readelf= nm= object= what=
undefined_allowed=
relocations_allowed="CALL JUMP24 REL32 PREL31 NONE"
stub_expected=
while (($#)); do
  (($# >= 2)) || { echo "$usage" >&2; exit 2; }
  case $1 in
    --readelf) readelf=$2 ;;
    --nm) nm=$2 ;;
    --object) object=$2 ;;
    --what) what=$2 ;;
    --undefined) undefined_allowed=$2 ;;
    --relocations) relocations_allowed=$2 ;;
    --stub-data) stub_expected=$2 ;;
    *) echo "$usage" >&2; exit 2 ;;
  esac
  shift 2
done
[[ -n $readelf && -n $nm && -n $object && -n $what ]] || { echo "$usage" >&2; exit 2; }
[[ -f $object ]] || { echo "FAIL: $object is missing (is the target built?)"; exit 1; }

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# The listings every rule reads, taken once. A tool that fails, an object without code or without a
# symbol table ends the check at once.
cannot_check() {
  echo "FAIL: $*"
  echo "$what: cannot be checked"
  exit 1
}
errors=$(mktemp)
trap 'rm -f "$errors"' EXIT
# listing VARIABLE TOOL ARGUMENTS...: the tool's output into VARIABLE.
listing() {
  local into=$1 output
  shift
  output=$("$@" 2> "$errors") || cannot_check "'$*' failed: $(cat "$errors")"
  printf -v "$into" '%s' "$output"
}
listing undefined_listing "$nm" -u "$object"
listing relocation_listing "$readelf" -rW "$object"
listing section_listing "$readelf" -SW "$object"
listing symbol_listing "$readelf" -sW "$object"
grep -q '^ *\[ *[0-9]*\] *\.text' <<< "$section_listing" || cannot_check "$object has no code section"
grep -q "^Symbol table '.symtab'" <<< "$symbol_listing" || cannot_check "$object has no symbol table"

# Whole words of a blank-separated list as one anchored alternative, e.g. "a b" -> ^(a|b)$.
alternatives() {
  local words
  read -ra words <<< "$1"
  local IFS='|'
  echo "^(${words[*]:-})\$"
}

# 1. Undefined symbols.
undefined=$(awk '{print $2}' <<< "$undefined_listing" | grep -Ev "$(alternatives "$undefined_allowed")")
[[ -z $undefined ]] || fail "undefined beyond the allowed ones:" $undefined

# 2. Relocations of loaded sections.
bad_relocations=$(awk -v allowed="$(alternatives "$relocations_allowed")" '
  /^Relocation section/ { section = $3; gsub("\047", "", section); sub("^\\.rela?", "", section); next }
  section ~ /^\.(debug|comment|note|ARM\.attributes)/ { next }
  $3 ~ /^R_ARM_/ { type = $3; sub("^R_ARM_", "", type); if (type !~ allowed) print $3 " in " section }' <<< "$relocation_listing")
[[ -z $bad_relocations ]] || fail "relocations that are not PC-relative:" $bad_relocations

# 3. Data sections. The index column "[ 1]" holds a blank below 10, so it is cut off first.
stub_found=()
while read -r name size; do
  case $name in
    .data.stub.*) stub_found+=("$name") ;;
    .data | .data.* | .bss* | .got* | .tdata* | .tbss* | .init_array* | .ctors*)
      (($((16#$size)) == 0)) || fail "section $name holds $((16#$size)) bytes" ;;
  esac
done < <(sed -n 's/^ *\[ *[0-9]*\] *//p' <<< "$section_listing" | awk '$1 ~ /^\./ { print $1, $5 }')
sorted() { tr ' ' '\n' | sed '/^$/d' | sort | tr '\n' ' ' | sed 's/ $//'; }
found=$(echo "${stub_found[*]:-}" | sorted)
expected=$(echo "$stub_expected" | sorted)
[[ $found == "$expected" ]] || fail "stub data sections are '$found', not '$expected'"

# 4. Visibility of defined globals.
visible=$(awk '$5 == "GLOBAL" && $7 != "UND" && $6 != "HIDDEN" { print $8 }' <<< "$symbol_listing")
[[ -z $visible ]] || fail "defined symbols that are not hidden:" $visible

if ((failures)); then
  echo "$what: $failures check(s) failed"
  exit 1
fi
echo "$what: link check passed${found:+ (stub data: $found)}"
