#!/usr/bin/env bash
# The test command: installs what is missing, then configures, builds and tests
# the native build (sanitizers), the Windows build (under Wine) and the fuzz
# build, and checks the release builds, their packages and a rebuild of the
# release. Exits non-zero when any step fails.
set -uo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root" || exit 1
# Nothing here reads input; CI may start us with none at all.
exec </dev/null
# The release builds carry their commit's date, as a release does: the release rebuild compares them.
unset SOURCE_DATE_EPOCH

started=$SECONDS
failed=0
passed_total=0
failed_total=0
summary=()

bash scripts/setup.sh || { echo "test.sh: setup failed"; exit 1; }

# Tests write only in folders of their own: the checkout must look the same after the run.
# Compared as sets of status lines, so a developer's own uncommitted edits do not count.
checkout_state() {
    git -C "$root" status --porcelain=v1 --untracked-files=all 2>/dev/null | LC_ALL=C sort
}
in_git=0
if git -C "$root" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    in_git=1
    state_before=$(checkout_state)
fi

# The Windows tests share one Wine prefix and server per build tree; the same
# prefix and settings as the wrapper (cmake/wine-run.sh, configured into the tree).
wine_prefix=$root/build/windows/wineprefix
wine_env=(env WINEPREFIX="$wine_prefix" WINEDEBUG=-all)
wine_started=0

stop_wine() {
    if [ "$wine_started" -eq 1 ]; then
        "${wine_env[@]}" wineserver -k >/dev/null 2>&1
        "${wine_env[@]}" wineserver -w >/dev/null 2>&1
        wine_started=0
    fi
}
trap stop_wine EXIT
trap 'exit 130' INT TERM

# Starts the prefix and a persistent server with nothing attached to their
# output: Windows services started from inside ctest's pipe would keep it open
# and make every test run slow.
start_wine() {
    mkdir -p "$wine_prefix" || return 1
    wine_started=1
    "${wine_env[@]}" wineserver -p </dev/null >/dev/null 2>&1
    "${wine_env[@]}" WINEDLLOVERRIDES="mscoree,mshtml=" wine wineboot </dev/null >/dev/null 2>&1
}

# Adds the counts from ctest's closing line ("N% tests passed, F tests failed out of T").
count_tests() {
    local log=$1 line total fails
    line=$(grep -E '^[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+' "$log" | tail -n 1)
    [ -n "$line" ] || { echo "0 0"; return; }
    fails=$(sed -E 's/.* ([0-9]+) tests? failed.*/\1/' <<<"$line")
    total=$(sed -E 's/.*out of ([0-9]+).*/\1/' <<<"$line")
    echo "$((total - fails)) $fails"
}

run_preset() {
    local preset=$1 log counts passed fails rc
    shift
    local t0=$SECONDS
    echo
    echo "===== $preset: configure ====="
    if ! cmake --preset "$preset" "$@"; then
        summary+=("$preset: configure FAILED")
        failed=1
        return
    fi
    echo "===== $preset: build ====="
    if ! cmake --build --preset "$preset" -j2; then
        summary+=("$preset: build FAILED")
        failed=1
        return
    fi
    echo "===== $preset: test ====="
    if [ "$preset" = windows ]; then
        start_wine
    fi
    log=$root/build/$preset/ctest-output.log
    ctest --preset "$preset" -j2 2>&1 | tee "$log"
    rc=${PIPESTATUS[0]}
    if [ "$preset" = windows ]; then
        stop_wine
    fi
    counts=$(count_tests "$log")
    passed=${counts% *}
    fails=${counts#* }
    passed_total=$((passed_total + passed))
    failed_total=$((failed_total + fails))
    if grep -q 'No tests were found' "$log"; then
        summary+=("$preset: ok (no tests in this build yet, $((SECONDS - t0)) s)")
        [ "$rc" -eq 0 ] || failed=1
    elif [ "$rc" -ne 0 ]; then
        failed=1
        summary+=("$preset: tests FAILED ($passed passed, $fails failed, $((SECONDS - t0)) s)")
    else
        summary+=("$preset: ok ($passed passed, $((SECONDS - t0)) s)")
    fi
}

# The shipped programs: the end-to-end tests of the Windows build drive these.
build_release() {
    echo
    echo "===== release: configure and build ====="
    if cmake --preset release && cmake --build --preset release -j2; then
        summary+=("release: ok (build/release/bin)")
    else
        summary+=("release: build FAILED")
        failed=1
    fi
}

# The packages (docs/deploy.md): the hardening of the shipped programs and the Debian package of
# the linux-release build (lintian, a scratch root). The release build's MSI goes through Wine's
# msiexec in the windows build's end-to-end test e2e_msi_package.
check_packages() {
    local t0=$SECONDS ok=1
    echo
    echo "===== packages ====="
    if ! { cmake --preset linux-release && cmake --build --preset linux-release -j2; }; then
        summary+=("packages: linux-release build FAILED")
        failed=1
        return
    fi
    bash cmake/check-hardening.sh elf build/linux-release/bin/kxAutostartservice build/linux-release/bin/kxcfg || ok=0
    bash cmake/check-hardening.sh pe x86_64-w64-mingw32-objdump --stack-protector \
        build/release/bin/kxAutostartservice.exe build/release/bin/kxcfg.exe || ok=0
    bash tests/packaging/deb_package.sh "$(ls -t build/linux-release/package/kxautostartservice_*.deb | head -n 1)" \
        build/linux-release/package-test || ok=0
    if [ "$ok" -eq 1 ]; then
        summary+=("packages: ok ($((SECONDS - t0)) s)")
    else
        summary+=("packages: FAILED")
        failed=1
    fi
}

# The release (docs/release.md): cut again by scripts/release.sh from a second clone, in another
# folder, at another time and under another umask, signed with throw-away keys, it must give the
# release builds above byte for byte (tests/packaging/release_rebuild.sh; a few minutes: the second
# release and linux-release builds, without the compiler cache).
check_release() {
    local t0=$SECONDS
    echo
    echo "===== release rebuild ====="
    if bash tests/packaging/release_rebuild.sh "$root" build/release-check; then
        summary+=("release rebuild: ok (identical files, signatures checked, $((SECONDS - t0)) s)")
    else
        summary+=("release rebuild: FAILED")
        failed=1
    fi
}

run_preset native
# systemd's own rating of the Linux unit and its goal (at most 7.3), as the unit test printed them.
exposure=$(grep -ho 'systemd-analyze security: exposure [0-9.]* (goal: at most [0-9.]*)' "$root/build/native/Testing/Temporary/LastTest.log" 2>/dev/null | tail -n 1)
[ -n "$exposure" ] && summary+=("native: Linux unit, $exposure")
build_release
check_packages
check_release
# The Windows end-to-end scripts drive the shipped programs of the release build.
KX_E2E_PROGRAMS=$root/build/release/bin run_preset windows
run_preset fuzz

if [ "$in_git" -eq 1 ]; then
    changed=$(LC_ALL=C comm -13 <(printf '%s\n' "$state_before") <(checkout_state))
    if [ -n "$changed" ]; then
        summary+=("checkout: FAILED, the run added or changed files in the checkout:")
        while IFS= read -r line; do summary+=("    $line"); done <<<"$changed"
        failed=1
    else
        summary+=("checkout: ok (the run left it as it found it)")
    fi
fi

echo
echo "===== summary ====="
printf '%s\n' "${summary[@]}"
echo "time: $((SECONDS - started)) s"
echo "Tests: $passed_total passed, $failed_total failed"
exit "$failed"
