#!/bin/sh
# Makes the sample and its XZ streams for the decoding tests: make_fixtures.sh DIR
set -eu
dir=$1
here=$(dirname "$0")
mkdir -p "$dir"
python3 "$here/make_sample.py" "$dir/plain.bin" 400000
pack() { xz --format=xz "$2" "$3" --lzma2=preset=6,dict=32MiB -c "$dir/plain.bin" > "$dir/plain.$1.xz"; }
pack crc32.arm --check=crc32 --arm
pack none.arm --check=none --arm
pack crc64.arm --check=crc64 --arm
pack sha256.arm --check=sha256 --arm
pack crc32.x86 --check=crc32 --x86
