#!/usr/bin/env bash
# Link check of the runtime and the two libraries as the image carries them, run on the target's
# relocatable objects:
#
#   check_runtime_link.sh READELF NM LINK_CHECK_DIR CORE
#
# LINK_CHECK_DIR holds runtime.o, libfdt.o, xz_embedded.o (each unit linked with ld -r) and
# runtime-and-deps.o (the three together); CORE is the whole image core, tovra-core.o.
#
# 1. The three together leave undefined only what the decompressor provides (its heap and its
#    division-by-zero halt) and the linker's global offset table, and the whole core leaves no compiler helper or C library routine
#    undefined: nothing else supplies them, since no libgcc and no C library are linked.
# 2. Code that runs before the global offset table is fixed up uses only PC-relative relocations:
#      R_ARM_CALL, R_ARM_JUMP24  bl/b to a PC-relative target
#      R_ARM_REL32               a literal word holding target - place, the -fPIE way to reach data
#      R_ARM_PREL31              PC-relative entries of exception index tables
#      R_ARM_NONE                a marker that changes nothing
#    Anything absolute (R_ARM_ABS32 in code or data: a pointer the loader would have to fix), or
#    R_ARM_V4BX (a bx, which ARMv4 lacks), fails. XZ Embedded may in addition reach its globals
#    through the global offset table, which the start-up relocates:
#      R_ARM_GOT_BREL, R_ARM_GOT_PREL  a GOT entry, from the GOT base or PC-relative
#      R_ARM_BASE_PREL                 the GOT base, PC-relative
#      R_ARM_GOTOFF32                  an offset from the GOT base
# 3. The runtime and libfdt have no initialised or zero-initialised data and define only hidden
#    symbols; none of the three has static constructors. Everything is built for ARMv4, ARM state only.
set -uo pipefail

readelf=${1:?usage: check_runtime_link.sh READELF NM LINK_CHECK_DIR CORE}
nm=${2:?}
dir=${3:?}
core=${4:?}

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# Every listing is taken once, up front. A tool that fails, an object without code or without a symbol
# table ends the check at once: every rule below would otherwise read an empty listing and pass.
cannot_check() {
  echo "FAIL: $*"
  echo "runtime link check cannot be done"
  exit 1
}
errors=$(mktemp)
trap 'rm -f "$errors"' EXIT
declare -A listings
# take_listing OBJECT KIND TOOL ARGUMENTS...: the tool's output as listings[OBJECT KIND].
take_listing() {
  local object=$1 kind=$2 output
  shift 2
  output=$("$@" 2> "$errors") || cannot_check "'$*' failed: $(cat "$errors")"
  listings["$object $kind"]=$output
}
for f in "$dir"/runtime.o "$dir"/libfdt.o "$dir"/xz_embedded.o "$dir"/runtime-and-deps.o "$core"; do
  [[ -f $f ]] || { echo "FAIL: $f is missing (is the target built?)"; exit 1; }
  take_listing "$f" undefined "$nm" -u "$f"
  take_listing "$f" relocations "$readelf" -rW "$f"
  take_listing "$f" sections "$readelf" -SW "$f"
  take_listing "$f" symbols "$readelf" -sW "$f"
  take_listing "$f" attributes "$readelf" -A "$f"
  grep -q '^ *\[ *[0-9]*\] *\.text' <<< "${listings["$f sections"]}" || cannot_check "$f has no code section"
  grep -q "^Symbol table '.symtab'" <<< "${listings["$f symbols"]}" || cannot_check "$f has no symbol table"
done
listing() { printf '%s\n' "${listings["$1 $2"]}"; }

# 1. Undefined symbols.
# The linker itself defines _GLOBAL_OFFSET_TABLE_, through which XZ Embedded reaches its CRC table.
provided_elsewhere='^(heap_alloc|heap_release|on_divide_by_zero|_GLOBAL_OFFSET_TABLE_)$'
undefined=$(listing "$dir"/runtime-and-deps.o undefined | awk '{print $2}' | grep -Ev "$provided_elsewhere")
[[ -z $undefined ]] || fail "runtime and libraries leave undefined:" $undefined

# Names that only a compiler's support library or a C library would define.
helper='^(__aeabi_.*|__[a-z]+(qi|hi|si|di|ti|sf|df|tf)[0-9]?|__(gnu|cxa|cxx|stack_chk|sync|atomic)_.*|__.*_chk|__assert_func|(mem|str)[a-z]*|abort|raise|exit|malloc|calloc|realloc|free|printf|puts|putchar|atoi|strto[a-z]*)$'
missing=$(listing "$core" undefined | awk '{print $2}' | grep -E "$helper")
[[ -z $missing ]] || fail "the image core needs helpers that no unit defines:" $missing
echo "undefined in the image core (left to the linker script and units still to come):" \
  $(listing "$core" undefined | awk '{print $2}')

# 2. Relocations of allocated sections, by relocation type.
relocations() {
  listing "$1" relocations | awk '
    /^Relocation section/ { section = $3; gsub("\047", "", section); sub("^\\.rela?", "", section); next }
    section ~ /^\.(debug|comment|note|ARM\.attributes)/ { next }
    $3 ~ /^R_ARM_/ { print $3, section, $5 }'
}
pc_relative='^(R_ARM_CALL|R_ARM_JUMP24|R_ARM_REL32|R_ARM_PREL31|R_ARM_NONE)$'
pc_relative_or_got='^(R_ARM_CALL|R_ARM_JUMP24|R_ARM_REL32|R_ARM_PREL31|R_ARM_NONE|R_ARM_GOT_BREL|R_ARM_GOT_PREL|R_ARM_BASE_PREL|R_ARM_GOTOFF32)$'
check_relocations() {
  local object=$1 allowed=$2 bad
  bad=$(relocations "$object" | awk -v allowed="$allowed" '$1 !~ allowed')
  [[ -z $bad ]] || fail "$(basename "$object") has relocations other than the accepted ones:"$'\n'"$bad"
  echo "$(basename "$object"):" $(relocations "$object" | awk '{print $1}' | sort | uniq -c)
}
check_relocations "$dir"/runtime.o "$pc_relative"
check_relocations "$dir"/libfdt.o "$pc_relative"
check_relocations "$dir"/xz_embedded.o "$pc_relative_or_got"

# 3. Data, constructors, architecture.
sections_named() {
  listing "$1" sections | sed 's/^ *\[ *[0-9]*\] *//' |
    awk -v pattern="$2" '$1 ~ pattern && $5 !~ /^0+$/ { print $1 }'
}
for unit in runtime libfdt; do
  data=$(sections_named "$dir/$unit.o" '^\.(data|bss|sdata|sbss|tbss|tdata)')
  [[ -z $data ]] || fail "$unit has data of its own, which it could not reach before the fix-up:" $data
done
for unit in runtime libfdt xz_embedded; do
  ctors=$(sections_named "$dir/$unit.o" '^\.(init_array|preinit_array|fini_array|ctors|dtors)')
  [[ -z $ctors ]] || fail "$unit has static constructors or destructors:" $ctors
done
# Hidden, so that calls and data references bind within the image and need no GOT entry.
for unit in runtime libfdt; do
  visible=$(listing "$dir/$unit.o" symbols | awk '$5 == "GLOBAL" && $7 != "UND" && $6 != "HIDDEN" { print $8 }')
  [[ -z $visible ]] || fail "$unit defines symbols that are not hidden:" $visible
done
arch=$(listing "$dir"/runtime-and-deps.o attributes | awk -F: '/Tag_CPU_arch:/ { gsub(/ /, "", $2); print $2 }')
[[ $arch == v4 ]] || fail "runtime and libraries are built for '$arch', not ARMv4"
if listing "$dir"/runtime-and-deps.o attributes | grep -q 'Tag_THUMB_ISA_use: Thumb'; then
  fail "runtime and libraries use Thumb code"
fi

if ((failures)); then
  echo "$failures check(s) failed"
  exit 1
fi
echo "runtime link check passed"
