#!/usr/bin/env bash
# The object link check against small objects that each break one of its rules (and one that breaks
# none), compiled with the target's flags:
#
#   check_object_link_test.sh CC READELF NM
#
# Each object has only a few sections, so .data and .bss stand at indexes below 10, where readelf
# writes the index with a blank ("[ 2]"). A source of "@file TEXT" is written as the object itself
# instead of being compiled, and "@strip SOURCE" is compiled and then stripped of its symbols: the
# checker must fail on what it cannot read rather than pass on an empty listing.
set -uo pipefail

cc=${1:?usage: check_object_link_test.sh CC READELF NM}
readelf=${2:?}
nm=${3:?}
checker=$(dirname "$0")/check_object_link.sh
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# name | source | extra checker arguments (shell words) | "pass" or a text the failure must show
cases=(
  'clean|int helper(int); int f(int x) { return helper(x) + 1; }|--undefined helper|pass'
  'stub_data|__attribute__((section(".data.stub.9_x"))) int x = 1; int f(void) { return x; }|--stub-data .data.stub.9_x|pass'
  'undefined|int helper(int); int f(int x) { return helper(x); }||undefined beyond the allowed ones: helper'
  'division|unsigned f(unsigned a, unsigned b) { return a / b; }||undefined beyond the allowed ones: __aeabi_uidiv'
  'data|int counter = 1; int f(void) { return counter++; }||section .data holds 4 bytes'
  'bss|int counter; int f(void) { return counter++; }||section .bss holds 4 bytes'
  'pointer_in_data|static int x; __attribute__((section(".data.stub.9_p"))) int *p = &x; int f(void) { return *p; }|--stub-data .data.stub.9_p|R_ARM_ABS32 in .data.stub.9_p'
  'missing_stub_data|int f(void) { return 0; }|--stub-data .data.stub.9_x|stub data sections are '"''"
  'unexpected_stub_data|__attribute__((section(".data.stub.9_y"))) int y = 1; int f(void) { return y; }|--stub-data .data.stub.9_x|are '"'.data.stub.9_y'"
  'got|extern int shared __attribute__((visibility("default"))); int f(void) { return shared; }|--undefined "shared _GLOBAL_OFFSET_TABLE_"|R_ARM_GOT_BREL in .text.f'
  'visible|__attribute__((visibility("default"))) int f(void) { return 0; }||defined symbols that are not hidden: f'
  'narrower_relocations|int helper(void); int f(void) { return helper() + 1; }|--undefined helper --relocations JUMP24|R_ARM_CALL'
  'text_file|@file int f(void) { return 0; }||file format not recognized'
  'empty_file|@file||cannot be checked'
  'stripped|@strip int f(void) { return 0; }||has no symbol table'
  'failing_nm|int f(void) { return 0; }|--nm false|'"'false -u"
  'failing_readelf|int f(void) { return 0; }|--readelf false|'"'false -rW"
)

. "$(dirname "$0")/checker_cases.sh"
for entry in "${cases[@]}"; do
  IFS='|' read -r name source arguments expected <<< "$entry"
  if [[ $source == @file* ]]; then
    printf '%s' "${source#@file}" | sed 's/^ //' > "$work/$name.o"
  else
    printf '%s\n' "${source#@strip }" > "$work/$name.c"
  fi
  if [[ $source != @file* ]] && ! "$cc" -Os -marm -march=armv7-a -mfloat-abi=soft -ffreestanding -fPIE -fvisibility=hidden \
      -ffunction-sections -c "$work/$name.c" -o "$work/$name.o" 2> "$work/$name.err"; then
    echo "FAIL $name: does not compile: $(cat "$work/$name.err")"
    failed=$((failed + 1))
    continue
  fi
  [[ $source != @strip* ]] || "${cc%gcc}strip" "$work/$name.o"
  eval "extra=($arguments)"  # the table's own text: words, double quotes grouping
  output=$(bash "$checker" --readelf "$readelf" --nm "$nm" --object "$work/$name.o" --what "$name" "${extra[@]}")
  judge_case "$name" "$expected" $? "$output"
done
close_cases
