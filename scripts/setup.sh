#!/usr/bin/env bash
# Installs, from Debian's packages, whatever the builds and tests need and the
# machine lacks. Installs nothing when everything is there.
set -uo pipefail

missing=()
have() { command -v "$1" >/dev/null 2>&1; }
need() { missing+=("$@"); }

have cmake || need cmake
have ninja || need ninja-build
have g++ || need g++
have x86_64-w64-mingw32-g++-posix || need g++-mingw-w64-x86-64-posix
have x86_64-w64-mingw32-gcc-posix || need gcc-mingw-w64-x86-64-posix
have x86_64-w64-mingw32-windres || need binutils-mingw-w64-x86-64
have wine || need wine
# Debian's 64-bit loader; without it `wine` cannot start a 64-bit program.
[ -x /usr/lib/wine/wine64 ] || need wine64
have flock || need util-linux
# systemd-analyze checks the Linux daemon's unit file.
have systemd-analyze || need systemd
# The Linux end-to-end test and demo listen on the daemon's notify socket with python3.
have python3 || need python3
[ -f /usr/src/googletest/CMakeLists.txt ] || need googletest
# The packages of the release builds: the MSI (wixl), the Debian package (dpkg-shlibdeps,
# lintian; fakeroot for a scratch install when not root) and their hardening checks (readelf).
have wixl || need wixl
have dpkg-shlibdeps || need dpkg-dev
have lintian || need lintian
[ "$(id -u)" -eq 0 ] || have fakeroot || need fakeroot
have readelf || need binutils
# Reproducible and signed releases (docs/release.md): faketime and msitools (msibuild, msiinfo,
# msidump) make the MSI the same at every build, osslsigncode signs and checks the programs and
# the MSI (with openssl for the tests' throw-away certificates), and diffoscope says where two
# builds differ when they do; gpg signs a release's SHA256SUMS when asked.
have faketime || need faketime
have msibuild || need msitools
have osslsigncode || need osslsigncode
have openssl || need openssl
have diffoscope || need diffoscope
have gpg || need gnupg
# The metrics tests: node_exporter scrapes the service's metrics file, curl reads the scrape,
# promtool (Debian's "prometheus", without its recommended extras) checks the file and the rules.
have prometheus-node-exporter || need prometheus-node-exporter
have promtool || need prometheus
have curl || need curl

# libFuzzer ships in the compiler-rt package of the clang version in use.
if have clang++; then
    major=$(clang++ -dumpversion | cut -d. -f1)
    resource_dir=$(clang++ -print-resource-dir)
    if ! find "$resource_dir/lib" -name 'libclang_rt.fuzzer*.a' 2>/dev/null | grep -q .; then
        need "libclang-rt-$major-dev"
    fi
else
    need clang libclang-rt-dev
fi

if [ ${#missing[@]} -eq 0 ]; then
    echo "setup: all tools present"
    exit 0
fi

sudo=()
if [ "$(id -u)" -ne 0 ]; then
    sudo=(sudo)
fi
apt=("${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get)
install=("${apt[@]}" install -y --no-install-recommends "${missing[@]}")

echo "setup: installing ${missing[*]}"
if ! "${install[@]}"; then
    # Usually a machine whose package lists are missing or stale.
    "${apt[@]}" update || exit 1
    "${install[@]}" || exit 1
fi
