#!/usr/bin/env bash
# Checks that the shipped programs carry the hardening their builds ask for, as the loader sees it.
#   check-hardening.sh pe <objdump> [--stack-protector] <program.exe>...
#       ASLR with high entropy and DEP: the DllCharacteristics bits HIGH_ENTROPY_VA (0x20),
#       DYNAMIC_BASE (0x40) and NX_COMPAT (0x100), and relocations kept (without them
#       DYNAMIC_BASE is a promise the loader cannot keep). binutils sets them by default today;
#       this guards against a linker or flag that stops doing so. With --stack-protector also
#       the stack protector's failure routine linked in (src/base/stack_guard_win.cpp, with
#       GCC's own message: the programs are stripped, so the message is what shows it).
#   check-hardening.sh elf <program>...
#       A position-independent executable, full RELRO (a GNU_RELRO segment and BIND_NOW), no
#       executable stack, the stack protector (__stack_chk_fail) and _FORTIFY_SOURCE (at least
#       one checked __*_chk function) imported.
# Prints "HARDENING OK" when every program passes.
set -u
mode=${1:-}
shift || true
failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

check_pe() {
    local objdump=$1 program=$2 protector=$3 header value characteristics before=$failures
    header=$("$objdump" -p "$program" 2>/dev/null | tr -d '\r')
    value=$(sed -n 's/^DllCharacteristics[[:space:]]*\([0-9a-fA-F]*\).*/\1/p' <<<"$header" | head -n 1)
    characteristics=$(sed -n 's/^Characteristics[[:space:]]*0x\([0-9a-fA-F]*\).*/\1/p' <<<"$header" | head -n 1)
    if [ -z "$value" ] || [ -z "$characteristics" ]; then
        fail "no PE header read from $program"
        return
    fi
    local name bit
    for pair in HIGH_ENTROPY_VA:0x20 DYNAMIC_BASE:0x40 NX_COMPAT:0x100; do
        name=${pair%%:*}
        bit=${pair#*:}
        (( (0x$value & bit) != 0 )) || fail "$(basename "$program"): DllCharacteristics 0x$value lacks $name"
    done
    (( (0x$characteristics & 0x1) == 0 )) || fail "$(basename "$program"): relocations stripped (no ASLR)"
    if [ "$protector" -eq 1 ] && ! grep -aq 'stack smashing detected' "$program"; then
        fail "$(basename "$program"): no stack protector linked in"
    fi
    [ "$failures" -eq "$before" ] && echo "$(basename "$program"): DllCharacteristics 0x$value, Characteristics 0x$characteristics"
}

check_elf() {
    local program=$1 name dynamic symbols before=$failures
    name=$(basename "$program")
    if ! readelf -h "$program" >/dev/null 2>&1; then
        fail "no ELF header read from $program"
        return
    fi
    readelf -h "$program" | grep -q 'Type:[[:space:]]*DYN' || fail "$name: not position-independent"
    dynamic=$(readelf -d "$program")
    grep -q 'FLAGS_1).*PIE' <<<"$dynamic" || fail "$name: no PIE flag"
    grep -Eq '\(FLAGS\).*BIND_NOW|FLAGS_1\).* NOW' <<<"$dynamic" || fail "$name: no BIND_NOW (partial RELRO only)"
    readelf -lW "$program" | grep -q GNU_RELRO || fail "$name: no GNU_RELRO segment"
    readelf -lW "$program" | grep GNU_STACK | grep -q RWE && fail "$name: executable stack"
    symbols=$(readelf --dyn-syms -W "$program")
    grep -q '__stack_chk_fail' <<<"$symbols" || fail "$name: no stack protector (__stack_chk_fail)"
    grep -Eq ' __[a-z0-9_]+_chk(@|$| )' <<<"$symbols" || fail "$name: no _FORTIFY_SOURCE checked function"
    [ "$failures" -eq "$before" ] && echo "$name: PIE, full RELRO, stack protector, fortified"
}

case "$mode" in
pe)
    objdump=${1:-}
    shift || true
    if [ -z "$objdump" ] || ! command -v "$objdump" >/dev/null 2>&1; then objdump=x86_64-w64-mingw32-objdump; fi
    protector=0
    if [ "${1:-}" = --stack-protector ]; then
        protector=1
        shift
    fi
    [ $# -gt 0 ] || fail "no program named"
    for program in "$@"; do check_pe "$objdump" "$program" "$protector"; done
    ;;
elf)
    [ $# -gt 0 ] || fail "no program named"
    for program in "$@"; do check_elf "$program"; done
    ;;
*)
    echo "usage: check-hardening.sh pe <objdump> [--stack-protector] <program>... | elf <program>..."
    exit 2
    ;;
esac
[ "$failures" -eq 0 ] && echo "HARDENING OK"
exit "$failures"
