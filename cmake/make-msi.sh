#!/usr/bin/env bash
# Builds the MSI from a folder holding kxAutostartservice.exe and kxcfg.exe, the same bytes from
# the same programs on every machine and at every time (run it through source-date-epoch.sh):
#   make-msi.sh <wixl> <package.wxs> <version> <product code> <programs folder> <stage folder> <package.msi>
# wixl 0.101 takes its times from the clock (the summary's creation and save times) and the
# cabinet's file times from the files, and draws a random package code; it ignores <Package Id>
# and SOURCE_DATE_EPOCH. So it runs under faketime at SOURCE_DATE_EPOCH on copies dated
# SOURCE_DATE_EPOCH, and msibuild then writes the summary back with a package code derived from
# the package's own bytes: the same package has the same package code, any other package another
# one, as Windows Installer expects of a package code.
set -uo pipefail
[ $# -eq 7 ] || { echo "usage: make-msi.sh <wixl> <wxs> <version> <product code> <programs> <stage> <msi>" >&2; exit 2; }
wixl=$1 wxs=$2 version=$3 product_code=$4 programs=$5 stage=$6 msi=$7
: "${SOURCE_DATE_EPOCH:?make-msi.sh: SOURCE_DATE_EPOCH is not set (run it through source-date-epoch.sh)}"
fail() {
    echo "make-msi.sh: $*" >&2
    exit 1
}
for tool in faketime msibuild msiinfo python3; do
    command -v "$tool" >/dev/null 2>&1 || fail "$tool not found: run scripts/setup.sh"
done

rm -rf "$stage" && mkdir -p "$stage" "$(dirname "$msi")" || fail "cannot make $stage"
for program in kxAutostartservice.exe kxcfg.exe; do
    cp "$programs/$program" "$stage/$program" || fail "no $program in $programs"
    chmod 0644 "$stage/$program"
    touch -d "@$SOURCE_DATE_EPOCH" "$stage/$program"
done
# The wxs names the files relative to where wixl runs.
wxs=$(cd "$(dirname "$wxs")" && pwd)/$(basename "$wxs")
msi=$(cd "$(dirname "$msi")" && pwd)/$(basename "$msi")
frozen=$(date -u -d "@$SOURCE_DATE_EPOCH" '+%Y-%m-%d %H:%M:%S')
rm -f "$msi"
(cd "$stage" && TZ=UTC faketime -f "$frozen" "$wixl" -a x64 -D Version="$version" -D ProductCode="$product_code" \
    -o "$msi" "$wxs") || fail "wixl failed"

# Every field of the summary as wixl wrote it, but the package code.
summary=$(msiinfo suminfo "$msi") || fail "msiinfo cannot read $msi"
field() { sed -n "s/^$1: //p" <<<"$summary" | head -n 1; }
subject=$(field Subject)
author=$(field Author)
template=$(field Template)
[ -n "$subject" ] && [ -n "$author" ] && [ -n "$template" ] || fail "incomplete summary in $msi"
# summary <package code>
summary() {
    TZ=UTC faketime -f "$frozen" msibuild "$msi" -s "$subject" "$author" "$template" "{$1}" ||
        fail "msibuild cannot write the summary of $msi"
}
# The package code is a name-based UUID of the whole package, taken with a placeholder in its place.
summary 00000000-0000-0000-0000-000000000000
content=$(sha256sum <"$msi" | cut -d' ' -f1)
package_code=$(python3 -c 'import sys, uuid; print(str(uuid.uuid5(uuid.UUID(sys.argv[1]), sys.argv[2])).upper())' \
    "$product_code" "kxAutostartservice $version package $content") || fail "no package code"
summary "$package_code"
[ "$(msiinfo suminfo "$msi" | sed -n 's/^Revision number (UUID): //p')" = "{$package_code}" ] ||
    fail "the package code did not reach $msi"
