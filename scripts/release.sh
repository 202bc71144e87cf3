#!/usr/bin/env bash
# The release command (docs/release.md). Cuts a release: builds the shipped files from a clean clone
# of a tag (or of the current commit), signs them when given a certificate, and puts what a release
# needs into dist/ with its checksums. Or checks a release: rebuilds it from its commit and compares
# every file, byte for byte, with the signatures of the release attached.
#
#   release.sh --tag <tag> | --commit   [--pkcs12 <file.p12> --password-variable <NAME> [--timestamp <url>]]
#              [--gpg-key <key>] [--out <folder>] [--work <folder>]
#   release.sh --check <dist folder> [--ca <file>] [--work <folder>]
#
# --out: where the release goes (default dist/ of the checkout, emptied first; an existing folder
# is emptied only when it holds a release). --work: where the clone and its builds go (default
# build/release-work/). The PKCS#12 file stays outside the repository; its password is read from
# the environment variable NAME (export it, or set it on the command's own line).
# --checkout instead of --tag or --commit builds the checkout as it is, uncommitted changes
# included: for the tests, never a release (its BUILDINFO says so and --check refuses it).
# Exits 0 when the release is made, or when every file of the checked release was rebuilt identically.
set -uo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
. "$root/scripts/lib/release.sh"
exec </dev/null
# A release carries the date of its commit, and so does every rebuild of it, whatever the caller's
# environment says.
unset SOURCE_DATE_EPOCH

fail() {
    echo "release.sh: $*" >&2
    exit 1
}
usage() {
    sed -n 's/^#   release.sh /release.sh /p; s/^#              /            /p' "${BASH_SOURCE[0]}" >&2
    exit 2
}

source_kind='' tag='' pkcs12='' password_variable='' timestamp='' gpg_key='' out='' work='' check='' ca=''
while [ $# -gt 0 ]; do
    case "$1" in
    --tag) source_kind=tag; tag=${2:-}; shift 2 || usage ;;
    --commit) source_kind=commit; shift ;;
    --checkout) source_kind=checkout; shift ;;
    --pkcs12) pkcs12=${2:-}; shift 2 || usage ;;
    --password-variable) password_variable=${2:-}; shift 2 || usage ;;
    --timestamp) timestamp=${2:-}; shift 2 || usage ;;
    --gpg-key) gpg_key=${2:-}; shift 2 || usage ;;
    --out) out=${2:-}; shift 2 || usage ;;
    --work) work=${2:-}; shift 2 || usage ;;
    --check) check=${2:-}; shift 2 || usage ;;
    --ca) ca=${2:-}; shift 2 || usage ;;
    *) usage ;;
    esac
done
absolute() { (cd "$(dirname "$1")" 2>/dev/null && echo "$(pwd)/$(basename "$1")"); }
work=${work:-$root/build/release-work}
mkdir -p "$work" && work=$(cd "$work" && pwd) || fail "cannot make $work"
src=$work/source
[ -z "$ca" ] || ca=$(absolute "$ca") || fail "no CA file $ca"
version=$(sed -n 's/^#define KX_VERSION_NUMBERS \([0-9]*\),\([0-9]*\),\([0-9]*\).*/\1.\2.\3/p' \
    "$root/src/service/resources/version.rc")

# clone <commit>: a clean clone of the commit in $src.
clone() {
    rm -rf "$src" && mkdir -p "$work" || fail "cannot empty $src"
    git clone -q --no-checkout "$root" "$src" && git -C "$src" fetch -q "$root" "$1" &&
        git -C "$src" -c advice.detachedHead=false checkout -q --detach "$1" || fail "cannot clone commit $1 into $src"
}

# The checkout's own files over the clone of its commit: what a build of the checkout sees.
lay_checkout_over_clone() {
    local file
    while IFS= read -r -d '' file; do
        [ -e "$root/$file" ] || [ -L "$root/$file" ] || rm -f "$src/$file"
    done < <(git -C "$src" ls-files -z)
    (cd "$root" && git ls-files -z -co --exclude-standard |
        while IFS= read -r -d '' file; do [ -e "$file" ] || [ -L "$file" ] && printf '%s\0' "$file"; done |
        tar --null -T - -cf -) | tar -C "$src" -xf - || fail "cannot copy the checkout into $src"
}

# build <release preset configure arguments...>: both release builds in the clone, hardening checked.
build() {
    echo "== building $(git -C "$src" rev-parse HEAD) in $src"
    (cd "$src" && cmake --preset release "$@" >"$work/configure-release.log" 2>&1) ||
        { tail -n 30 "$work/configure-release.log"; fail "release: configure failed"; }
    (cd "$src" && cmake --build --preset release) || fail "release: build failed"
    (cd "$src" && cmake --preset linux-release >"$work/configure-linux-release.log" 2>&1) ||
        { tail -n 30 "$work/configure-linux-release.log"; fail "linux-release: configure failed"; }
    (cd "$src" && cmake --build --preset linux-release) || fail "linux-release: build failed"
    bash "$src/cmake/check-hardening.sh" pe x86_64-w64-mingw32-objdump --stack-protector \
        "$src/build/release/bin/kxAutostartservice.exe" "$src/build/release/bin/kxcfg.exe" ||
        fail "the Windows programs lack their hardening"
    bash "$src/cmake/check-hardening.sh" elf "$src/build/linux-release/bin/kxAutostartservice" \
        "$src/build/linux-release/bin/kxcfg" || fail "the Linux programs lack their hardening"
}

# --- check a release --------------------------------------------------------------------------
if [ -n "$check" ]; then
    dist=$(cd "$check" 2>/dev/null && pwd) || fail "no release folder $check"
    [ -f "$dist/SHA256SUMS" ] && [ -f "$dist/BUILDINFO" ] || fail "$dist holds no release (SHA256SUMS, BUILDINFO)"
    echo "== the checksums"
    (cd "$dist" && sha256sum -c --strict SHA256SUMS) || fail "the files do not match SHA256SUMS"
    if [ -f "$dist/SHA256SUMS.asc" ]; then
        gpg --verify "$dist/SHA256SUMS.asc" "$dist/SHA256SUMS" || fail "the signature of SHA256SUMS does not verify"
    fi
    commit=$(sed -n 's/^commit \([0-9a-f]\{40\}\)$/\1/p' "$dist/BUILDINFO")
    [ -n "$commit" ] || fail "BUILDINFO names no commit, or one with uncommitted changes: not a release"
    tools=$(sed -n '/^built with:$/,$p' "$dist/BUILDINFO" | tail -n +2 | sed 's/^  //')
    if [ "$tools" != "$(release_tool_versions)" ]; then
        echo "note: this machine's tools differ from the release's (a difference below may come from them):"
        diff <(printf '%s\n' "$tools") <(release_tool_versions) | sed -n 's/^</  release:/p; s/^>/  here:   /p'
    fi
    clone "$commit"
    signed=0
    configure=(-DKX_SIGNATURES= -DKX_SIGN_PKCS12=)
    if ls "$dist"/*.sig >/dev/null 2>&1; then
        signed=1
        configure=(-DKX_SIGNATURES="$dist" -DKX_SIGN_CAFILE="$ca" -DKX_SIGN_PKCS12=)
    fi
    build "${configure[@]}"
    if [ "$signed" -eq 1 ]; then
        (cd "$src" && cmake --build --preset release --target signed) || fail "cannot attach the release's signatures"
    fi
    reports=$work/differences
    rm -rf "$reports"
    differ=0 same=0
    while read -r _ name; do
        name=${name#\*}
        case "$name" in
        BUILDINFO | *.sig) continue ;;
        *.exe | *.msi)
            if [ "$signed" -eq 1 ]; then rebuilt=$src/build/release/signed/$name
            elif [ "$name" = "${name%.msi}" ]; then rebuilt=$src/build/release/bin/$name
            else rebuilt=$src/build/release/package/$name; fi ;;
        *.deb) rebuilt=$src/build/linux-release/package/$name ;;
        *.json) rebuilt=$src/docs/grafana/$name ;;
        *) rebuilt=$src/docs/$name ;;
        esac
        if same_file "$dist/$name" "$rebuilt" "$reports"; then
            echo "same: $name"
            same=$((same + 1))
        else
            differ=$((differ + 1))
        fi
    done <"$dist/SHA256SUMS"
    if [ "$differ" -ne 0 ]; then
        echo "REBUILD DIFFERS: $differ of $((same + differ)) files"
        exit 1
    fi
    echo "REBUILD MATCHES: $same files, byte for byte"
    exit 0
fi

# --- cut a release ----------------------------------------------------------------------------
case "$source_kind" in
tag)
    commit=$(git -C "$root" rev-parse -q --verify "refs/tags/$tag^{commit}") || fail "no tag $tag"
    ;;
commit | checkout)
    commit=$(git -C "$root" rev-parse HEAD) || fail "no commit checked out in $root"
    ;;
*)
    echo "release.sh: name a tag (--tag v$version) or ask for the current commit (--commit)" >&2
    usage
    ;;
esac
configure=(-DKX_SIGNATURES= -DKX_SIGN_PKCS12=)
if [ -n "$pkcs12" ]; then
    pkcs12=$(absolute "$pkcs12") || fail "no PKCS#12 file $pkcs12"
    [ -n "$password_variable" ] || fail "--pkcs12 needs --password-variable NAME"
    bash "$root/cmake/sign.sh" check --pkcs12 "$pkcs12" --password-variable "$password_variable" || exit 1
    configure=(-DKX_SIGNATURES= -DKX_SIGN_PKCS12="$pkcs12" -DKX_SIGN_PASSWORD_VARIABLE="$password_variable"
        -DKX_SIGN_TIMESTAMP_URL="$timestamp")
elif [ -n "$password_variable$timestamp" ]; then
    fail "--password-variable and --timestamp go with --pkcs12"
fi
out=${out:-$root/dist}
mkdir -p "$(dirname "$out")" && out=$(absolute "$out") || fail "cannot make the folder of $out"
if [ -e "$out" ] && [ -n "$(ls -A "$out" 2>/dev/null)" ] && [ ! -f "$out/SHA256SUMS" ]; then
    fail "$out is not empty and holds no release: name another folder (--out)"
fi

clone "$commit"
[ "$source_kind" != checkout ] || lay_checkout_over_clone
build "${configure[@]}"
if [ -n "$pkcs12" ]; then
    (cd "$src" && cmake --build --preset release --target signed) || fail "signing failed"
fi

rm -rf "$out" && mkdir -p "$out" || fail "cannot make $out"
msi=kxAutostartservice-$version-x64.msi
if [ -n "$pkcs12" ]; then
    for name in kxAutostartservice.exe kxcfg.exe "$msi"; do
        cp "$src/build/release/signed/$name" "$src/build/release/signed/$name.sig" "$out/" || fail "no signed $name"
    done
else
    cp "$src/build/release/bin/kxAutostartservice.exe" "$src/build/release/bin/kxcfg.exe" \
        "$src/build/release/package/$msi" "$out/" || fail "no Windows programs or MSI"
fi
cp "$src/build/linux-release/package/kxautostartservice_${version}_amd64.deb" "$out/" || fail "no Debian package"
cp "$src/docs/kxautostart-rules.yml" "$out/" || fail "no alert rules"
for dashboard in "$src"/docs/grafana/*.json; do
    [ -f "$dashboard" ] && { cp "$dashboard" "$out/" || fail "cannot copy $dashboard"; }
done

epoch=$(bash "$src/cmake/source-date-epoch.sh" "$src")
{
    echo "kxAutostartservice $version"
    if [ "$source_kind" = checkout ]; then
        echo "commit $commit with uncommitted changes (a test build, not a release)"
    else
        echo "commit $commit"
    fi
    echo "tag ${tag:-(none)}"
    echo "source date $epoch ($(date -u -d "@$epoch" '+%Y-%m-%d %H:%M:%S UTC'))"
    if [ -n "$pkcs12" ]; then
        # The password goes to openssl through its environment, as to osslsigncode through a pipe.
        signer=$(openssl pkcs12 -in "$pkcs12" -nokeys -clcerts -passin "env:$password_variable" 2>/dev/null |
            openssl x509 -noout -subject 2>/dev/null | sed 's/^subject=//')
        echo "signed: the programs and the MSI, by ${signer:-(the certificate of $(basename "$pkcs12"))}"
    else
        echo "signed: no"
    fi
    echo "built with:"
    release_tool_versions | sed 's/^/  /'
} >"$out/BUILDINFO"
(cd "$out" && LC_ALL=C ls | grep -v '^SHA256SUMS' | xargs -d '\n' sha256sum >SHA256SUMS) || fail "no checksums"
if [ -n "$gpg_key" ]; then
    command -v gpg >/dev/null 2>&1 || fail "gpg not found: run scripts/setup.sh"
    gpg --local-user "$gpg_key" --armor --detach-sign --output "$out/SHA256SUMS.asc" "$out/SHA256SUMS" ||
        fail "cannot sign SHA256SUMS with $gpg_key"
fi
# For the upload, whatever the umask of the one who cut it.
chmod 0755 "$out" && chmod 0644 "$out"/*
echo "== $out"
cat "$out/SHA256SUMS"
echo "RELEASE MADE: kxAutostartservice $version, commit $commit"
