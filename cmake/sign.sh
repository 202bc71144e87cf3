#!/usr/bin/env bash
# Makes the signed Windows release: both programs signed, the MSI built from the signed programs
# (cmake/make-msi.sh), and the MSI signed, all with osslsigncode (Authenticode, SHA-256).
#
#   sign.sh sign --pkcs12 <file.p12> --password-variable <NAME> [--timestamp <url>] --out <folder> \
#           <wixl> <package.wxs> <version> <product code> <programs folder>
#       Signs with the certificate and key of the PKCS#12 file, whose password is in the
#       environment variable NAME. The password reaches osslsigncode on its standard input
#       (-readpass), never on a command line. Each signed file's detached signature (PKCS#7, PEM)
#       is kept beside it as <file>.sig.
#   sign.sh attach --signatures <folder> [--ca <file>] --out <folder> \
#           <wixl> <package.wxs> <version> <product code> <programs folder>
#       Rebuilds the signed files of a release from freshly built unsigned programs and the
#       release's detached signatures: on a reproducible build they are the released files, byte
#       for byte. --ca names the certificate authority the signatures are checked against while
#       attached (default: the system's).
#   sign.sh check --pkcs12 <file.p12> --password-variable <NAME>
#       Only the checks of the key and its password that "sign" makes first.
#
# Run it through cmake/source-date-epoch.sh (the MSI's times). The PKCS#12 file must not be a
# file that git would commit: keys stay out of the repository.
set -uo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
fail() {
    echo "sign.sh: $*" >&2
    exit 1
}
usage() {
    sed -n 's/^#   sign.sh /sign.sh /p' "${BASH_SOURCE[0]}" >&2
    exit 2
}

mode=${1:-}
shift || true
case "$mode" in sign | attach | check) ;; *) usage ;; esac
pkcs12='' password_variable='' timestamp='' out='' signatures='' ca=''
while [ $# -gt 0 ]; do
    case "$1" in
    --pkcs12) pkcs12=${2:-}; shift 2 ;;
    --password-variable) password_variable=${2:-}; shift 2 ;;
    --timestamp) timestamp=${2:-}; shift 2 ;;
    --out) out=${2:-}; shift 2 ;;
    --signatures) signatures=${2:-}; shift 2 ;;
    --ca) ca=${2:-}; shift 2 ;;
    --*) usage ;;
    *) break ;;
    esac
done
command -v osslsigncode >/dev/null 2>&1 || fail "osslsigncode not found: run scripts/setup.sh"

if [ "$mode" != attach ]; then
    [ -n "$pkcs12" ] || fail "no PKCS#12 file named (--pkcs12, or KX_SIGN_PKCS12 when configuring)"
    [ -f "$pkcs12" ] && [ -r "$pkcs12" ] || fail "cannot read the PKCS#12 file $pkcs12"
    # A key that git would commit is refused: inside a checkout, only an ignored file is accepted.
    folder=$(cd "$(dirname "$pkcs12")" && pwd -P)
    if git -C "$folder" rev-parse --is-inside-work-tree >/dev/null 2>&1 &&
        ! git -C "$folder" check-ignore -q "$folder/$(basename "$pkcs12")"; then
        fail "refused: $pkcs12 is in a git checkout and not ignored; keep signing keys out of the repository"
    fi
    [[ "$password_variable" =~ ^[A-Za-z_][A-Za-z0-9_]*$ ]] ||
        fail "no password variable named (--password-variable NAME, the name of an environment variable)"
    [ -n "${!password_variable+set}" ] || fail "the password variable $password_variable is not set"
    timestamp_args=()
    [ -z "$timestamp" ] || timestamp_args=(-ts "$timestamp")
    [ "$mode" = sign ] || exit 0
else
    [ -d "$signatures" ] || fail "no folder of signatures (--signatures)"
    ca_args=()
    [ -z "$ca" ] || ca_args=(-CAfile "$ca")
fi

[ $# -eq 5 ] && [ -n "$out" ] || usage
wixl=$1 wxs=$2 version=$3 product_code=$4 programs=$5
msi_name=kxAutostartservice-$version-x64.msi
rm -rf "$out" && mkdir -p "$out" || fail "cannot make $out"
out=$(cd "$out" && pwd)

# sign_file <unsigned> <signed>
sign_file() {
    local name
    name=$(basename "$2")
    # printf is the shell's own: the password is on no process's command line.
    if ! printf '%s' "${!password_variable}" |
        osslsigncode sign -pkcs12 "$pkcs12" -readpass /dev/stdin -h sha256 -n "Nimbar kxAutostartservice" \
            "${timestamp_args[@]}" -in "$1" -out "$2" >"$out/osslsigncode.log" 2>&1; then
        cat "$out/osslsigncode.log" >&2
        fail "signing $name failed"
    fi
    osslsigncode extract-signature -pem -in "$2" -out "$2.sig" >"$out/osslsigncode.log" 2>&1 ||
        { cat "$out/osslsigncode.log" >&2; fail "cannot extract the signature of $name"; }
    echo "signed $name"
}
# attach_file <unsigned> <signed>: the release's signature on the rebuilt file.
attach_file() {
    local name
    name=$(basename "$2")
    [ -f "$signatures/$name.sig" ] || fail "no signature $name.sig in $signatures"
    if ! osslsigncode attach-signature "${ca_args[@]}" -sigin "$signatures/$name.sig" -in "$1" -out "$2" \
        >"$out/osslsigncode.log" 2>&1; then
        # It writes the file also when the chain does not verify against the CA file; the
        # comparison with the release decides, and verifying is the user's own step.
        [ -f "$2" ] || { cat "$out/osslsigncode.log" >&2; fail "cannot attach $name.sig"; }
        local authority=${ca:-the system\'s authorities}
        echo "attached $name.sig (its certificate chain does not verify against $authority)"
        return
    fi
    echo "attached $name.sig"
}
step=sign_file
[ "$mode" = sign ] || step=attach_file

for program in kxAutostartservice.exe kxcfg.exe; do
    "$step" "$programs/$program" "$out/$program"
done
# The MSI carries the signed programs.
bash "$here/make-msi.sh" "$wixl" "$wxs" "$version" "$product_code" "$out" "$out/msi-stage" "$out/unsigned-$msi_name" ||
    fail "cannot build the MSI of the signed programs"
"$step" "$out/unsigned-$msi_name" "$out/$msi_name"
rm -rf "$out/msi-stage" "$out/unsigned-$msi_name" "$out/osslsigncode.log"
