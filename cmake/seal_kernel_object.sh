#!/bin/sh
# seal_kernel_object.sh <ld> <nm> <objcopy> <output.o> <input.o>...
#
# Seals an object compiled for a wider instruction set than the program's baseline so that
# nothing it holds can stand in for another file's code. The compiler gives each inline
# function and template instance it emits a weak symbol in a section group, and the linker
# keeps one copy of each for the whole program, whichever object it met first. Here the
# object is merged with its groups dissolved (each copy becomes plain code of this object)
# and every weak symbol it defines is made local, so only this object's own calls reach
# its copies. Its plain functions, the entry points the dispatch calls, stay global.
set -eu
ld="$1" nm="$2" objcopy="$3" output="$4"
shift 4
merged="$output.merged.o"
symbols="$output.weak"
trap 'rm -f "$merged" "$symbols"' EXIT

"$ld" -r --force-group-allocation -o "$merged" "$@"
# Weak functions and objects (W, V) and unique globals (u): every one of them is a copy the
# linker could otherwise pick for another caller.
"$nm" --defined-only "$merged" | awk 'NF == 3 && $2 ~ /^[WVu]$/ { print $3 }' >"$symbols"
if [ -s "$symbols" ]; then
  "$objcopy" --localize-symbols="$symbols" "$merged" "$output.tmp"
else
  cp "$merged" "$output.tmp"
fi
mv "$output.tmp" "$output"
