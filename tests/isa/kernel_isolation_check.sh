#!/usr/bin/env bash
# kernel_isolation_check.sh <executable> [--expect-kernels]
#
# Fails when code built for AVX, AVX2 or AVX-512 can be reached from outside the vector
# kernels. A function holding such an instruction passes only when it cannot be chosen by
# another caller: a local symbol (the kernels' own helpers and their sealed copies of
# inline and template code), or one of the kernels' entry points, the plain functions the
# run-time dispatch calls, whose names end in the level they are built for. Anything else,
# a weak instance the linker kept for the whole program above all, runs on processors that
# lack the instructions and dies there.
# --expect-kernels also fails when no kernel code is found at all, so that a change in the
# disassembler's output cannot make the check pass by seeing nothing.
set -euo pipefail
exe="$1"
expect="${2:-}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# Addresses that carry a global symbol (strong, weak, indirect or unique).
nm --defined-only "$exe" | awk 'NF == 3 && $2 ~ /^[TWiu]$/ { print $1 }' | sort -u >"$work/globals"

objdump -d --no-show-raw-insn "$exe" | awk -v globals="$work/globals" '
BEGIN {
    while ((getline line < globals) > 0) global[line] = 1
    # Mnemonics that begin with v but are not vector instructions.
    split("verr verw vmcall vmlaunch vmresume vmxoff vmxon vmread vmwrite vmptrld vmptrst vmclear vmfunc vmrun vmload vmsave vmmcall", names, " ")
    for (i in names) notVector[names[i]] = 1
}
function wide(insn,    m, parts) {
    # 256- and 512-bit registers, mask registers, the upper sixteen xmm registers, EVEX
    # broadcasts and explicit encodings.
    if (insn ~ /%[yz]mm[0-9]|%k[0-7]|%xmm(1[6-9]|2[0-9]|3[01])([^0-9]|$)|\{1to[0-9]+\}|\{evex\}|\{vex\}/) return 1
    m = insn
    sub(/^((rep|repz|repnz|repe|repne|lock|notrack|bnd|data16|addr32|[c-gs]s) +)+/, "", m)
    split(m, parts, /[ \t]+/)
    if (parts[1] ~ /^v[a-z]/ && !(parts[1] in notVector)) return 1
    if (parts[1] ~ /^k(and|andn|or|xor|xnor|not|mov|shiftl|shiftr|test|ortest|add|unpck)[bwdq]/) return 1
    return 0
}
/^[0-9a-f]+ <[^>]*>:$/ {
    address = $1
    name = substr($2, 2, length($2) - 3)
    seen = 0
    next
}
seen { next }
/^ *[0-9a-f]+:\t/ {
    split($0, fields, "\t")
    if (wide(fields[2])) {
        seen = 1
        print ((address in global) ? "global" : "local"), name
    }
}' >"$work/wide"

kernels=0
leaks=()
while read -r binding name; do
    if [[ $binding == local ]]; then
        kernels=$((kernels + 1))
        continue
    fi
    demangled="$(c++filt -- "$name")"
    if [[ $demangled =~ ^tavik::.*(Avx2|Avx512|AvxVnni|Vnni)\( ]]; then
        kernels=$((kernels + 1))
    else
        leaks+=("$demangled")
    fi
done <"$work/wide"

if ((${#leaks[@]})); then
    echo "$exe: ${#leaks[@]} function(s) outside the kernels hold AVX instructions:"
    printf '  %s\n' "${leaks[@]}"
    exit 1
fi
if [[ $expect == --expect-kernels && $kernels -eq 0 ]]; then
    echo "$exe: no kernel code found: the check saw nothing"
    exit 1
fi
echo "$exe: $kernels function(s) with AVX instructions, all inside the kernels"
