#!/usr/bin/env bash
# Checks the Debian package: lintian finds no error (and every warning it gives is explained in
# docs/linux.md), and the package installs, upgrades and removes in a scratch root with a stand-in
# systemctl that records what the maintainer scripts ask of systemd.
#   deb_package.sh <package.deb> <scratch folder>
# Prints "DEB PACKAGE OK" when everything holds.
set -uo pipefail
deb=$1
# dpkg --root wants an absolute path.
mkdir -p "$2" && scratch=$(cd "$2" && pwd) || { echo "FAIL: no scratch folder $2"; exit 1; }
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
docs=$here/../../docs/linux.md

failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}
[ -f "$deb" ] || { echo "FAIL: no package at $deb"; exit 1; }

# --- lintian -------------------------------------------------------------------------
echo "== lintian"
lint=$(lintian --tag-display-limit 0 "$deb" 2>/dev/null)
lint_status=$?
printf '%s\n' "$lint"
if grep -q '^E: ' <<<"$lint" || [ "$lint_status" -ne 0 ]; then fail "lintian reports errors (status $lint_status)"; fi
for tag in $(sed -n 's/^W: [^:]*: \([a-z0-9-]*\).*/\1/p' <<<"$lint" | sort -u); do
    grep -q "\`$tag\`" "$docs" || fail "lintian warning $tag is not explained in docs/linux.md"
done

# --- a scratch root --------------------------------------------------------------------
root=$scratch/root
rm -rf "$root" "$scratch/bin"
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates" "$root/var/lib/dpkg/triggers" "$scratch/bin"
touch "$root/var/lib/dpkg/status" "$root/var/lib/dpkg/available"
record=$scratch/systemctl.record
state=$scratch/systemctl.active
: >"$record"
program_dir=$root/usr/lib/kxautostartservice/bin/lx64
marker=$program_dir/ReinstallByClient.timestamp

# The stand-in: records each call (and whether the reinstall marker is there when the daemon is
# restarted), keeps whether the unit is active, and answers is-active from that.
cat >"$scratch/bin/systemctl" <<STANDIN
#!/bin/sh
line="\$*"
if [ "\$*" = "restart kxAutostartservice.service" ] && [ -e "$marker" ]; then line="\$line (marker present)"; fi
echo "\$line" >>"$record"
case "\$*" in
"start kxAutostartservice.service"|"restart kxAutostartservice.service") touch "$state" ;;
"stop kxAutostartservice.service") rm -f "$state" ;;
"is-active --quiet kxAutostartservice.service") [ -e "$state" ] ;;
esac
STANDIN
chmod +x "$scratch/bin/systemctl"

as_root=()
[ "$(id -u)" -eq 0 ] || as_root=(fakeroot)
dpkg_run() {
    PATH=$scratch/bin:$PATH "${as_root[@]}" dpkg --root="$root" --force-script-chrootless --force-depends \
        --force-not-root --log=/dev/null "$@" >"$scratch/dpkg.out" 2>&1
    local status=$?
    # The scratch root has no libc6 and the like: those complaints are expected.
    grep -v -e 'dependency problems' -e ' depends on ' -e 'is not installed' -e '^$' "$scratch/dpkg.out" | sed 's/^/    dpkg: /'
    return $status
}
# The calls since the last step, one line each.
calls() {
    local all
    all=$(cat "$record")
    printf '%s' "$all"
    : >"$record"
}
expect_calls() {
    local step=$1 expected=$2 got
    got=$(calls)
    echo "   systemctl: $(tr '\n' ';' <<<"$got")"
    [ "$got" = "$expected" ] || fail "$step: systemctl calls were [$got], expected [$expected]"
}
unit=kxAutostartservice.service

echo "== install, systemd running, no configuration yet: enabled, not started"
mkdir -p "$root/run/systemd/system"
dpkg_run -i "$deb" || fail "install failed"
expect_calls "first install" "daemon-reload
--root=$root enable $unit"
grep -q "no /etc/kxautostartservice/kxAutostartservice.cfg yet" "$scratch/dpkg.out" || fail "first install: no word about the missing configuration"
for f in kxAutostartservice kxcfg; do [ -x "$program_dir/$f" ] || fail "$f not installed"; done
[ "$(readlink "$program_dir/kxAutostartservice.cfg")" = /etc/kxautostartservice/kxAutostartservice.cfg ] || fail "no configuration link"
[ "$(readlink "$root/usr/lib/kxautostartservice/sub/log")" = /var/log/kxautostartservice ] || fail "no log link"
[ -d "$root/var/log/kxautostartservice" ] || fail "no log folder"
grep -q "^ExecStart=\"/usr/lib/kxautostartservice/bin/lx64/kxAutostartservice\"$" "$root/usr/lib/systemd/system/$unit" ||
    fail "the unit does not start the installed daemon"

echo "== the administrator writes the configuration; installed again: started"
printf 'loginUser=render\n' >"$root/etc/kxautostartservice/kxAutostartservice.cfg"
printf 'a log line\n' >"$root/var/log/kxautostartservice/kxAutostartservice_NODE.log"
cfg_sum=$(md5sum <"$root/etc/kxautostartservice/kxAutostartservice.cfg")
dpkg_run -i "$deb" || fail "second install failed"
expect_calls "install with a configuration" "daemon-reload
--root=$root enable $unit
is-active --quiet $unit
start $unit"

echo "== upgrade while the daemon runs: restarted with the reinstall marker, which goes again"
dpkg_run -i "$deb" || fail "upgrade failed"
expect_calls "upgrade" "daemon-reload
--root=$root enable $unit
is-active --quiet $unit
restart $unit (marker present)"
[ ! -e "$marker" ] || fail "upgrade left the reinstall marker behind"
echo "== upgrade while the render client has its own marker: the marker stays"
touch "$marker"
dpkg_run -i "$deb" || fail "upgrade with a marker failed"
calls >/dev/null
[ -e "$marker" ] || fail "upgrade removed the render client's own marker"
rm -f "$marker"

echo "== remove: stopped and disabled; configuration and logs kept"
dpkg_run -r kxautostartservice || fail "remove failed"
expect_calls "remove" "stop $unit
--root=$root disable $unit
daemon-reload"
[ ! -e "$program_dir/kxAutostartservice" ] && [ ! -e "$root/usr/lib/systemd/system/$unit" ] || fail "remove left installed files"
[ "$(md5sum <"$root/etc/kxautostartservice/kxAutostartservice.cfg")" = "$cfg_sum" ] || fail "the configuration changed"
[ -f "$root/var/log/kxautostartservice/kxAutostartservice_NODE.log" ] || fail "remove took the logs"

echo "== purge: logs removed, configuration kept"
dpkg_run -P kxautostartservice || fail "purge failed"
[ ! -e "$root/var/log/kxautostartservice" ] || fail "purge left the logs"
[ "$(md5sum <"$root/etc/kxautostartservice/kxAutostartservice.cfg")" = "$cfg_sum" ] || fail "purge changed the configuration"

echo "== install where systemd does not run (an image being built): enabled only"
rm -rf "$root/run/systemd"
dpkg_run -i "$deb" || fail "install without systemd failed"
expect_calls "install without systemd" "--root=$root enable $unit"
dpkg_run -P kxautostartservice || fail "purge without systemd failed"
expect_calls "purge without systemd" "--root=$root disable $unit"

echo "== install where there is no systemctl at all (a container): files and folders only"
# A PATH of every program of this machine but systemctl.
nosystemd=$scratch/bin-without-systemctl
rm -rf "$nosystemd"
mkdir -p "$nosystemd"
for dir in /usr/local/sbin /usr/local/bin /usr/sbin /usr/bin /sbin /bin; do
    for program in "$dir"/*; do
        name=${program##*/}
        [ "$name" = systemctl ] || [ -e "$nosystemd/$name" ] || ln -s "$program" "$nosystemd/$name"
    done
done
PATH=$nosystemd "${as_root[@]}" dpkg --root="$root" --force-script-chrootless --force-depends \
    --force-not-root --log=/dev/null -i "$deb" >"$scratch/dpkg.out" 2>&1 || fail "install without systemctl failed"
grep -q "no systemctl here" "$scratch/dpkg.out" || fail "install without systemctl: no word about it"
[ -d "$root/var/log/kxautostartservice" ] && [ -x "$program_dir/kxAutostartservice" ] || fail "install without systemctl: files or folders missing"
PATH=$nosystemd "${as_root[@]}" dpkg --root="$root" --force-script-chrootless --force-not-root --log=/dev/null \
    -P kxautostartservice >"$scratch/dpkg.out" 2>&1 || fail "purge without systemctl failed"
expect_calls "without systemctl" ""

if [ "$failures" -eq 0 ]; then
    echo "DEB PACKAGE OK"
fi
exit "$failures"
