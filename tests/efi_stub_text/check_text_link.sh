#!/usr/bin/env bash
# Link check of the EFI stub's text concerns and its UEFI layer as the image carries them:
#
#   check_text_link.sh READELF NM OBJECT
#
# They run before the global offset table is fixed up and must not divide, so:
# 1. Undefined are only the runtime routines they call: no division helper, no other helper.
# 2. Only PC-relative relocations (calls, branches, REL32 literals, unwind entries): no pointer in
#    data that a loader would have to fix, no GOT entry.
# 3. No .data or .bss of their own and no static constructors: every global lives in a
#    .data.stub.* section, and every defined symbol is hidden.
set -uo pipefail

readelf=${1:?usage: check_text_link.sh READELF NM OBJECT}
nm=${2:?}
object=${3:?}
[[ -f $object ]] || { echo "FAIL: $object is missing (is the target built?)"; exit 1; }

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

allowed='^(strlen|strnlen|strcmp|memcpy|memset|parse_unsigned|compare_bounded|char_class_table)$'
undefined=$("$nm" -u "$object" | awk '{print $2}' | grep -Ev "$allowed")
[[ -z $undefined ]] || fail "undefined beyond the runtime routines:" $undefined

bad_relocations=$("$readelf" -rW "$object" | awk '
  /^Relocation section/ { section = $3; gsub("\047", "", section); next }
  section ~ /\.(debug|comment|note|ARM\.attributes)/ { next }
  $3 ~ /^R_ARM_/ && $3 !~ /^R_ARM_(CALL|JUMP24|REL32|PREL31|NONE)$/ { print $3 " in " section }')
[[ -z $bad_relocations ]] || fail "relocations that are not PC-relative:" $bad_relocations

sections=$("$readelf" -SW "$object" | awk '$2 ~ /^\./ { print $2, $6 }')
while read -r name size; do
  case $name in
    .bss* | .data | .data.[!s]* | .data.s[!t]* | .init_array* | .ctors* | .tbss* | .tdata*)
      [[ $((16#$size)) -eq 0 ]] || fail "section $name holds $((16#$size)) bytes" ;;
  esac
done <<< "$sections"

visible=$("$readelf" -sW "$object" | awk '$5 == "GLOBAL" && $7 != "UND" && $6 != "HIDDEN" { print $8 }')
[[ -z $visible ]] || fail "defined symbols that are not hidden:" $visible

echo "stub data sections:" $("$readelf" -SW "$object" | awk '$2 ~ /^\.data\.stub\./ { print $2 }')
if ((failures)); then
  echo "$failures check(s) failed"
  exit 1
fi
echo "text concerns link check passed"
