#!/usr/bin/env bash
# Link check of the EFI stub's memory, placement and processor objects as the image carries them:
#
#   check_memory_link.sh READELF NM OBJECT
#
# They run before the global offset table is fixed up, so:
# 1. Undefined are only the runtime routines, the division helper, stub_log and the system table.
# 2. Only PC-relative relocations: no pointer in data that a loader would have to fix, no GOT entry.
# 3. No .data or .bss of their own and no static constructors: their two globals are in
#    .data.stub.5_processor_state_table_guid and .data.stub.7_processor_state_record, and every
#    defined symbol is hidden.
set -uo pipefail

readelf=${1:?usage: check_memory_link.sh READELF NM OBJECT}
nm=${2:?}
object=${3:?}
[[ -f $object ]] || { echo "FAIL: $object is missing (is the target built?)"; exit 1; }

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

allowed='^(memcpy|memmove|memset|__aeabi_uidiv|__aeabi_uidivmod|_Z8stub_logPKcz|firmware_system_table)$'
undefined=$("$nm" -u "$object" | awk '{print $2}' | grep -Ev "$allowed")
[[ -z $undefined ]] || fail "undefined beyond the runtime, stub_log and the system table:" $undefined

bad_relocations=$("$readelf" -rW "$object" | awk '
  /^Relocation section/ { section = $3; gsub("\047", "", section); next }
  section ~ /\.(debug|comment|note|ARM\.attributes)/ { next }
  $3 ~ /^R_ARM_/ && $3 !~ /^R_ARM_(CALL|JUMP24|REL32|PREL31|NONE)$/ { print $3 " in " section }')
[[ -z $bad_relocations ]] || fail "relocations that are not PC-relative:" $bad_relocations

stub_sections=()
while read -r name size; do
  case $name in
    .data.stub.*) stub_sections+=("$name") ;;
    .bss* | .data | .data.* | .init_array* | .ctors* | .tbss* | .tdata*)
      [[ $((16#$size)) -eq 0 ]] || fail "section $name holds $((16#$size)) bytes" ;;
  esac
done < <("$readelf" -SW "$object" | sed 's/^ *\[ *[0-9]*\]//' | awk '$1 ~ /^\./ { print $1, $5 }')
expected=".data.stub.5_processor_state_table_guid .data.stub.7_processor_state_record"
got=$(printf '%s\n' "${stub_sections[@]}" | sort | tr '\n' ' ' | sed 's/ $//')
[[ $got == "$expected" ]] || fail "stub data sections are '$got', not '$expected'"

visible=$("$readelf" -sW "$object" | awk '$5 == "GLOBAL" && $7 != "UND" && $6 != "HIDDEN" { print $8 }')
[[ -z $visible ]] || fail "defined symbols that are not hidden:" $visible

if ((failures)); then
  echo "$failures check(s) failed"
  exit 1
fi
echo "memory concerns link check passed"
