#!/usr/bin/env bash
# The runtime link check against the real objects (it must pass) and against copies in which one
# object is unreadable or a tool fails (it must fail, not pass on an empty listing):
#
#   check_runtime_link_test.sh READELF NM LINK_CHECK_DIR CORE
set -uo pipefail

readelf=${1:?usage: check_runtime_link_test.sh READELF NM LINK_CHECK_DIR CORE}
nm=${2:?}
dir=${3:?}
core=${4:?}
checker=$(dirname "$0")/check_runtime_link.sh
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# name | object replaced in the copy (none, or a file name of the link-check folder, or "core") |
# its new content ("text", "empty", "stripped") | readelf | nm | "pass" or a text the failure must show
cases=(
  "real_objects|none||$readelf|$nm|pass"
  "text_runtime|runtime.o|text|$readelf|$nm|file format not recognized"
  "empty_libfdt|libfdt.o|empty|$readelf|$nm|cannot be done"
  "stripped_core|core|stripped|$readelf|$nm|has no symbol table"
  "failing_nm|none||$readelf|false|'false -u"
  "failing_readelf|none||false|$nm|'false -rW"
)

. "$(dirname "$0")/checker_cases.sh"
for entry in "${cases[@]}"; do
  IFS='|' read -r name replaced content tool_readelf tool_nm expected <<< "$entry"
  copy=$work/$name
  mkdir -p "$copy"
  cp "$dir"/runtime.o "$dir"/libfdt.o "$dir"/xz_embedded.o "$dir"/runtime-and-deps.o "$copy"/
  cp "$core" "$copy"/core.o
  target=$copy/${replaced/#core/core.o}
  case $content in
    text) echo "not an object" > "$target" ;;
    empty) : > "$target" ;;
    stripped) "${readelf%readelf}strip" "$target" ;;
  esac
  output=$(bash "$checker" "$tool_readelf" "$tool_nm" "$copy" "$copy"/core.o)
  judge_case "$name" "$expected" $? "$output"
done
close_cases
