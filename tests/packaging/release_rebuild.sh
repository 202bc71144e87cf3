#!/usr/bin/env bash
# Checks the release: cuts one with scripts/release.sh from a second clone of the checkout, in
# another folder, at another time, under umask 077 and another time zone, without the compiler
# cache, signed with a throw-away certificate authority's code-signing certificate and with a
# throw-away GnuPG key, and then checks
#   - that it rebuilt the test command's own release builds byte for byte (kxAutostartservice.exe,
#     kxcfg.exe, the MSI, the Linux daemon, kxcfg, the .deb), with diffoscope's account of any
#     difference;
#   - what dist/ holds, its SHA256SUMS and their GnuPG signature;
#   - the signatures: osslsigncode verify passes with that authority, fails with another one and
#     fails on a signed file with one byte changed; the MSI carries the signed programs;
#   - that the release's detached signatures attached to this checkout's unsigned programs and MSI
#     give the released signed files byte for byte;
#   - that the password reached osslsigncode on no command line, and the refusals of keys and
#     passwords that cannot be used.
#   release_rebuild.sh <checkout> <scratch folder>
# The checkout's build/release and build/linux-release must hold its release builds (the test
# command makes them first). Prints "RELEASE REBUILD OK" when everything holds.
set -uo pipefail
root=$(cd "${1:?usage: release_rebuild.sh <checkout> <scratch folder>}" && pwd) || exit 1
mkdir -p "${2:?usage: release_rebuild.sh <checkout> <scratch folder>}" && scratch=$(cd "$2" && pwd) ||
    { echo "FAIL: no scratch folder $2"; exit 1; }
. "$root/scripts/lib/release.sh"

failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}
version=$(sed -n 's/^#define KX_VERSION_NUMBERS \([0-9]*\),\([0-9]*\),\([0-9]*\).*/\1.\2.\3/p' \
    "$root/src/service/resources/version.rc")
msi=kxAutostartservice-$version-x64.msi
deb=kxautostartservice_${version}_amd64.deb
ours=$root/build
for file in release/bin/kxAutostartservice.exe release/bin/kxcfg.exe "release/package/$msi" \
    linux-release/bin/kxAutostartservice linux-release/bin/kxcfg "linux-release/package/$deb"; do
    [ -f "$ours/$file" ] || { echo "FAIL: no $ours/$file: build the presets release and linux-release first"; exit 1; }
done

rm -rf "$scratch"/*
keys=$scratch/keys
export GNUPGHOME=$scratch/gnupg
mkdir -p "$keys" "$GNUPGHOME" "$scratch/shim" && chmod 700 "$GNUPGHOME"
cleanup() { gpgconf --kill all >/dev/null 2>&1; }
trap cleanup EXIT

# --- throw-away keys ----------------------------------------------------------------------------
echo "== throw-away certificate authorities, a code-signing certificate and a GnuPG key"
# make_ca <name>: a self-signed authority <name>.crt with its key.
make_ca() {
    openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=kxAutostartservice test $1" \
        -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" \
        -keyout "$keys/$1.key" -out "$keys/$1.crt" >/dev/null 2>&1
}
password="throw-away-$RANDOM-$RANDOM-$RANDOM"
export KX_TEST_SIGN_PASSWORD=$password
make_ca authority && make_ca other-authority &&
    openssl req -newkey rsa:2048 -nodes -subj "/CN=kxAutostartservice test code signing" \
        -keyout "$keys/codesign.key" -out "$keys/codesign.csr" >/dev/null 2>&1 &&
    printf 'basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=codeSigning\n' \
        >"$keys/codesign.ext" &&
    openssl x509 -req -in "$keys/codesign.csr" -CA "$keys/authority.crt" -CAkey "$keys/authority.key" \
        -CAcreateserial -days 2 -extfile "$keys/codesign.ext" -out "$keys/codesign.crt" >/dev/null 2>&1 &&
    openssl pkcs12 -export -inkey "$keys/codesign.key" -in "$keys/codesign.crt" -certfile "$keys/authority.crt" \
        -passout env:KX_TEST_SIGN_PASSWORD -out "$keys/codesign.p12" ||
    { echo "FAIL: openssl could not make the throw-away certificates"; exit 1; }
gpg --batch --passphrase '' --quick-gen-key "kxAutostartservice test release <release@test.invalid>" \
    ed25519 sign 2d >/dev/null 2>&1 || { echo "FAIL: gpg could not make a throw-away key"; exit 1; }
gpg_key=$(gpg --list-keys --with-colons 2>/dev/null | sed -n 's/^fpr:*\([0-9A-F]*\):.*/\1/p' | head -n 1)

# Every call of osslsigncode is recorded with its arguments, on its way to the real one.
real_osslsigncode=$(command -v osslsigncode) || { echo "FAIL: osslsigncode not found: run scripts/setup.sh"; exit 1; }
calls=$scratch/osslsigncode.calls
cat >"$scratch/shim/osslsigncode" <<SHIM
#!/bin/sh
printf '%s\n' "\$*" >>"$calls"
exec "$real_osslsigncode" "\$@"
SHIM
chmod +x "$scratch/shim/osslsigncode"

# --- the release ------------------------------------------------------------------------------
echo "== the release, cut in $scratch/work under umask 077, in another time zone, without ccache"
dist=$scratch/dist
(
    umask 077
    unset CMAKE_CXX_COMPILER_LAUNCHER CMAKE_C_COMPILER_LAUNCHER
    export TZ=Pacific/Kiritimati PATH=$scratch/shim:$PATH
    bash "$root/scripts/release.sh" --checkout --pkcs12 "$keys/codesign.p12" \
        --password-variable KX_TEST_SIGN_PASSWORD --gpg-key "$gpg_key" --out "$dist" --work "$scratch/work"
) >"$scratch/release.log" 2>&1
status=$?
grep -E '^(==|RELEASE|release.sh|signed|HARDENING)' "$scratch/release.log"
if [ "$status" -ne 0 ] || ! grep -q '^RELEASE MADE' "$scratch/release.log"; then
    tail -n 40 "$scratch/release.log"
    echo "FAIL: release.sh failed (status $status)"
    exit 1
fi
theirs=$scratch/work/source/build

# --- two builds, one result -------------------------------------------------------------------
echo "== the six shipped files of two builds (this checkout's; the release's clone)"
reports=$scratch/differences
for file in release/bin/kxAutostartservice.exe release/bin/kxcfg.exe "release/package/$msi" \
    linux-release/bin/kxAutostartservice linux-release/bin/kxcfg "linux-release/package/$deb"; do
    printf '%s  %s\n' "$(sha256sum <"$ours/$file" | cut -d' ' -f1)" "$ours/$file"
    printf '%s  %s\n' "$(sha256sum <"$theirs/$file" 2>/dev/null | cut -d' ' -f1)" "$theirs/$file"
    same_file "$ours/$file" "$theirs/$file" "$reports" || fail "$file differs between the two builds"
done
same_file "$ours/linux-release/package/$deb" "$dist/$deb" "$reports" || fail "dist/$deb is not the package built"

# --- dist/ ------------------------------------------------------------------------------------
echo "== what dist/ holds"
expected=(BUILDINFO SHA256SUMS SHA256SUMS.asc "$deb" kxautostart-rules.yml)
for name in kxAutostartservice.exe kxcfg.exe "$msi"; do expected+=("$name" "$name.sig"); done
for dashboard in "$root"/docs/grafana/*.json; do [ -f "$dashboard" ] && expected+=("$(basename "$dashboard")"); done
want=$(printf '%s\n' "${expected[@]}" | LC_ALL=C sort)
have=$(cd "$dist" && LC_ALL=C ls)
[ "$want" = "$have" ] || fail "dist/ holds $(echo $have), not $(echo $want)"
(cd "$dist" && sha256sum -c --strict --quiet SHA256SUMS) || fail "sha256sum -c fails in dist/"
[ "$(wc -l <"$dist/SHA256SUMS")" -eq $((${#expected[@]} - 2)) ] || fail "SHA256SUMS does not list every file"
gpg --verify "$dist/SHA256SUMS.asc" "$dist/SHA256SUMS" >/dev/null 2>&1 || fail "the GnuPG signature of SHA256SUMS does not verify"
# One checksum changed: the signature no longer covers the list.
digit=0
[ "$(head -c 1 "$dist/SHA256SUMS")" != 0 ] || digit=1
sed "1s/^./$digit/" "$dist/SHA256SUMS" >"$scratch/SHA256SUMS.changed"
gpg --verify "$dist/SHA256SUMS.asc" "$scratch/SHA256SUMS.changed" >/dev/null 2>&1 &&
    fail "the GnuPG signature verifies a changed SHA256SUMS"
cmp -s "$dist/kxautostart-rules.yml" "$root/docs/kxautostart-rules.yml" || fail "dist/ holds other alert rules"
grep -q '^commit [0-9a-f]\{40\} with uncommitted changes' "$dist/BUILDINFO" || fail "BUILDINFO does not say it is a test build"
grep -q '^signed: .*kxAutostartservice test code signing' "$dist/BUILDINFO" || fail "BUILDINFO does not name the signer"

# --- the signatures ---------------------------------------------------------------------------
echo "== the signatures"
# flip_byte <file> <offset>
flip_byte() {
    local old
    old=$(od -An -tu1 -j "$2" -N1 "$1" | tr -d ' ')
    printf "\\$(printf '%03o' $((old ^ 255)))" | dd of="$1" bs=1 seek="$2" conv=notrunc status=none
}
verify() { osslsigncode verify -CAfile "$2" -in "$1" >"$scratch/verify.log" 2>&1; }
mkdir -p "$scratch/changed"
for name in kxAutostartservice.exe kxcfg.exe "$msi"; do
    verify "$dist/$name" "$keys/authority.crt" || { cat "$scratch/verify.log"; fail "$name does not verify with its authority"; }
    verify "$dist/$name" "$keys/other-authority.crt" && fail "$name verifies with an authority that did not sign it"
    cp "$dist/$name" "$scratch/changed/$name"
    case "$name" in
    *.exe) offset=$(($(stat -c %s "$dist/$name") / 2)) ;;
    # A byte of the cabinet that holds the programs.
    *) offset=$(($(grep -obUaP 'MSCF\x00\x00\x00\x00' "$dist/$name" | head -n 1 | cut -d: -f1) + 40)) ;;
    esac
    flip_byte "$scratch/changed/$name" "$offset"
    cmp -s "$dist/$name" "$scratch/changed/$name" && fail "no byte of $name changed"
    verify "$scratch/changed/$name" "$keys/authority.crt" && fail "$name with byte $offset changed still verifies"
done
mkdir -p "$scratch/msi-files"
msiextract -C "$scratch/msi-files" "$dist/$msi" >/dev/null 2>&1
for name in kxAutostartservice.exe kxcfg.exe; do
    found=$(find "$scratch/msi-files" -name "$name" | head -n 1)
    [ -n "$found" ] && cmp -s "$found" "$dist/$name" || fail "the MSI does not carry the signed $name"
done

echo "== the release's signatures on this checkout's unsigned programs"
wxs=$root/packaging/windows/kxAutostartservice.wxs
upgrade_code=$(sed -n 's/.*UpgradeCode="\([0-9a-fA-F-]*\)".*/\1/p' "$wxs")
product_code=$(python3 -c 'import sys, uuid; print(str(uuid.uuid5(uuid.UUID(sys.argv[1]), sys.argv[2])).upper())' \
    "$upgrade_code" "kxAutostartservice $version")
bash "$root/cmake/source-date-epoch.sh" "$root" bash "$root/cmake/sign.sh" attach --signatures "$dist" \
    --ca "$keys/authority.crt" --out "$scratch/attached" "$(command -v wixl)" "$wxs" "$version" "$product_code" \
    "$ours/release/bin" || fail "sign.sh attach failed"
for name in kxAutostartservice.exe kxcfg.exe "$msi"; do
    same_file "$dist/$name" "$scratch/attached/$name" "$reports" ||
        fail "$name: the release's signature on the rebuilt file does not give the released file"
done

# --- the password and the keys ----------------------------------------------------------------
echo "== the password on no command line; keys and passwords that cannot be used"
grep -q '^sign ' "$calls" || fail "osslsigncode was never asked to sign"
grep -F -q -- "$password" "$calls" && fail "the password was on osslsigncode's command line"
grep '^sign ' "$calls" | grep -v -q -- '-readpass /dev/stdin' && fail "a signing call without -readpass"
grep -F -q -- "$password" "$scratch/release.log" "$theirs/release/CMakeCache.txt" && fail "the password is in the log or the cache"
# A throw-away repository: a key git would commit is refused, an ignored one is taken.
repo=$scratch/repo
git init -q "$repo" && cp "$keys/codesign.p12" "$repo/" && mkdir -p "$repo/ignored" &&
    cp "$keys/codesign.p12" "$repo/ignored/" && echo "ignored/" >"$repo/.gitignore"
unset KX_TEST_UNSET_PASSWORD
# file, password variable, expected status, expected text
cases=(
    "$repo/codesign.p12|KX_TEST_SIGN_PASSWORD|1|keep signing keys out of the repository"
    "$repo/ignored/codesign.p12|KX_TEST_SIGN_PASSWORD|0|"
    "$keys/codesign.p12|KX_TEST_UNSET_PASSWORD|1|the password variable KX_TEST_UNSET_PASSWORD is not set"
    "$keys/codesign.p12|not a name|1|no password variable named"
    "$keys/missing.p12|KX_TEST_SIGN_PASSWORD|1|cannot read the PKCS#12 file"
)
for row in "${cases[@]}"; do
    IFS='|' read -r file variable want_status want_text <<<"$row"
    text=$(bash "$root/cmake/sign.sh" check --pkcs12 "$file" --password-variable "$variable" 2>&1)
    got=$?
    [ "$got" -eq "$want_status" ] && grep -q -F -- "$want_text" <<<"$text" ||
        fail "sign.sh check $file $variable: status $got, \"$text\" (wanted $want_status, \"$want_text\")"
done
text=$(bash "$root/scripts/release.sh" --check "$dist" --work "$scratch/check-work" 2>&1)
[ $? -ne 0 ] && grep -q 'not a release' <<<"$text" || fail "release.sh --check took a test build for a release: $text"

if [ "$failures" -eq 0 ]; then
    echo "RELEASE REBUILD OK"
fi
exit "$failures"
