#!/usr/bin/env bash
# The memory-base choice runs before the image has relocated itself. Its target object must reach
# everything relative to the program counter, own no data and call nothing but libfdt:
#
#   check_memory_base_link.sh READELF NM OBJECT
set -uo pipefail
readelf=${1:?usage: check_memory_base_link.sh READELF NM OBJECT}
nm=${2:?}
object=${3:?}
[[ -f $object ]] || { echo "FAIL: $object is missing (is the target built?)"; exit 1; }
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# Relocations of code and read-only data: bl/b and literal words of target - place only.
bad=$("$readelf" -rW "$object" | awk '$3 ~ /^R_ARM_/ && $3 !~ /^R_ARM_(CALL|JUMP24|REL32)$/ {print $3, $5}')
[[ -z $bad ]] || fail "relocations that are not PC-relative:" $bad

# No data of its own, no GOT, no constructors.
sections=$("$readelf" -SW "$object" | awk -F'] ' 'NF > 1 {split($2, f, " "); if (f[5] !~ /^0+$/) print f[1]}' |
  grep -E '^\.(data|bss|got|init_array|ctors|tbss|tdata)' || true)
[[ -z $sections ]] || fail "sections that need memory set up before the start-up's fix-up:" $sections

# Only libfdt's read-only walk is called.
calls=$("$nm" -u "$object" | awk '{print $2}' |
  grep -Ev '^(fdt_path_offset|fdt_getprop|fdt_next_node|fdt_next_tag|fdt_offset_ptr)$' || true)
[[ -z $calls ]] || fail "calls outside libfdt's read-only walk:" $calls

# Defined symbols are hidden: nothing goes through a GOT or a PLT.
visible=$("$readelf" -sW "$object" | awk '$5 == "GLOBAL" && $7 != "UND" && $6 != "HIDDEN" {print $8}')
[[ -z $visible ]] || fail "symbols that are not hidden:" $visible

if ((failures)); then exit 1; fi
echo "memory-base object links as it must: PC-relative, no data, libfdt only, hidden"
