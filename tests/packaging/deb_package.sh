#!/usr/bin/env bash
# Checks the Debian package: lintian finds no error (and every warning it gives is explained in
# docs/linux.md); the package installs, upgrades (also from the package before the debhelper-like
# scripts, whose scripts are in previous/) and removes in a scratch root under DPKG_ROOT with a
# stand-in systemctl that records every call; and, with DPKG_ROOT empty, in a chroot on an overlay
# of this machine in a private mount namespace, where a stand-in systemctl plays the running
# service manager behind the real deb-systemd-helper and deb-systemd-invoke.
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

# --- the package's files ---------------------------------------------------------------
echo "== contents"
contents=$scratch/contents
rm -rf "$contents"
dpkg-deb -x "$deb" "$contents" || fail "cannot unpack the package"
doc=$contents/usr/share/doc/kxautostartservice
grep -qx "Documentation=file:/usr/share/doc/kxautostartservice/linux.md" "$contents/usr/lib/systemd/system/kxAutostartservice.service" ||
    fail "the packaged unit does not name the packaged linux.md"
for page in README.md linux.md monitoring.md kxautostart-rules.yml; do [ -f "$doc/$page" ] || fail "$page is not shipped"; done
# Every relative link of the shipped pages (a page, the rules, the sample configuration) leads to a
# shipped file.
for page in "$doc"/*.md; do
    for target in $(grep -o '](\([^)#: ]\+\)[)#]' "$page" | sed 's/^](\(.*\).$/\1/' | sort -u); do
        [ -e "$doc/$target" ] || fail "${page##*/} links to $target, which the package does not hold"
    done
done
dpkg-deb -f "$deb" Recommends | grep -qx 'cifs-utils | nfs-common' || fail "no Recommends: cifs-utils | nfs-common"

# --- a scratch root under DPKG_ROOT ------------------------------------------------------
root=$scratch/root
rm -rf "$root" "$scratch/bin"
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates" "$root/var/lib/dpkg/triggers" "$scratch/bin"
touch "$root/var/lib/dpkg/status" "$root/var/lib/dpkg/available"
# deb-systemd-helper asks systemctl --root to enable when the root has a systemctl.
mkdir -p "$root/usr/bin"
printf '#!/bin/sh\nexit 0\n' >"$root/usr/bin/systemctl"
chmod +x "$root/usr/bin/systemctl"
record=$scratch/systemctl.record
state=$scratch/systemctl.active
: >"$record"
unit=kxAutostartservice.service
wants=/etc/systemd/system/multi-user.target.wants/$unit
program_dir=$root/usr/lib/kxautostartservice/bin/lx64

# The stand-ins: record each call; systemctl makes and removes the links of a root it is given
# (--root) and refuses to enable a masked unit, as the real one does. deb-systemd-invoke always acts on this machine: under DPKG_ROOT
# every call of it is a fault.
cat >"$scratch/bin/systemctl" <<STANDIN
#!/bin/sh
echo "\$*" >>"$record"
case "\$*" in
--root=*" enable $unit")
    r=\${1#--root=}
    if [ "\$(readlink "\$r/etc/systemd/system/$unit")" = /dev/null ]; then echo "Failed to enable unit: Unit file $unit is masked." >&2; exit 1; fi
    mkdir -p "\$r${wants%/*}"; ln -sf /usr/lib/systemd/system/$unit "\$r$wants" ;;
--root=*" preset $unit")
    r=\${1#--root=}; mkdir -p "\$r${wants%/*}"; ln -sf /usr/lib/systemd/system/$unit "\$r$wants" ;;
--root=*" disable $unit") r=\${1#--root=}; rm -f "\$r$wants" ;;
"is-active --quiet $unit") [ -e "$state" ] ;;
esac
exit 0
STANDIN
printf '#!/bin/sh\necho "deb-systemd-invoke $*" >>"%s"\n' "$record" >"$scratch/bin/deb-systemd-invoke"
chmod +x "$scratch/bin/systemctl" "$scratch/bin/deb-systemd-invoke"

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
# Under DPKG_ROOT every call must name that root: anything else acts on this machine's systemd.
expect_calls() {
    local step=$1 expected=$2 got
    got=$(calls)
    echo "   systemctl: $(tr '\n' ';' <<<"$got")"
    [ "$got" = "$expected" ] || fail "$step: systemctl calls were [$got], expected [$expected]"
    if grep -v -e "--root=$root " <<<"$got" | grep -q .; then fail "$step: a call without --root=$root under DPKG_ROOT"; fi
}
status_of() { dpkg-query --admindir="$root/var/lib/dpkg" -W -f='${db:Status-Abbrev}' kxautostartservice 2>/dev/null | tr -d ' '; }
enabled() { [ -L "$root$wants" ]; }
masked() { [ "$(readlink "$root/etc/systemd/system/$unit")" = /dev/null ]; }
mode_of() { stat -c '%a %U:%G' "$1"; }
preset="--root=$root --system --preset-mode=enable-only preset $unit"

echo "== DPKG_ROOT, systemd running there, no configuration yet: enabled, nothing started"
# The root's systemd runs (its /run/systemd/system exists); this machine's must still not be asked.
mkdir -p "$root/run/systemd/system"
dpkg_run -i "$deb" || fail "install failed"
expect_calls "first install" "$preset"
enabled || fail "first install did not enable the unit"
grep -q "no /etc/kxautostartservice/kxAutostartservice.cfg yet" "$scratch/dpkg.out" || fail "first install: no word about the missing configuration"
for f in kxAutostartservice kxcfg; do [ -x "$program_dir/$f" ] || fail "$f not installed"; done
[ "$(readlink "$program_dir/kxAutostartservice.cfg")" = /etc/kxautostartservice/kxAutostartservice.cfg ] || fail "no configuration link"
[ "$(readlink "$root/usr/lib/kxautostartservice/sub/log")" = /var/log/kxautostartservice ] || fail "no log link"
[ "$(mode_of "$root/var/log/kxautostartservice")" = "2750 root:adm" ] || fail "log folder is $(mode_of "$root/var/log/kxautostartservice"), not 2750 root:adm"
[ "$(mode_of "$root/etc/kxautostartservice")" = "750 root:root" ] || fail "configuration folder is $(mode_of "$root/etc/kxautostartservice")"
grep -q "^ExecStart=\"/usr/lib/kxautostartservice/bin/lx64/kxAutostartservice\"$" "$root/usr/lib/systemd/system/$unit" ||
    fail "the unit does not start the installed daemon"

echo "== the administrator writes the configuration and sets the folders' modes; upgrades: nothing started, modes kept"
printf 'loginUser=render\n' >"$root/etc/kxautostartservice/kxAutostartservice.cfg"
printf 'a log line\n' >"$root/var/log/kxautostartservice/kxAutostartservice_NODE.log"
cfg_sum=$(md5sum <"$root/etc/kxautostartservice/kxAutostartservice.cfg")
chmod 0700 "$root/etc/kxautostartservice"
chmod 2700 "$root/var/log/kxautostartservice"
dpkg_run -i "$deb" || fail "upgrade failed"
expect_calls "upgrade under DPKG_ROOT" ""
[ "$(stat -c %a "$root/etc/kxautostartservice")" = 700 ] && [ "$(stat -c %a "$root/var/log/kxautostartservice")" = 2700 ] ||
    fail "the upgrade changed the folders' modes"
chmod 0750 "$root/etc/kxautostartservice"
chmod 2750 "$root/var/log/kxautostartservice"

echo "== the administrator disables the unit; upgrade: it stays disabled"
rm "$root$wants"
dpkg_run -i "$deb" || fail "upgrade of a disabled unit failed"
expect_calls "upgrade, disabled" ""
enabled && fail "the upgrade enabled a disabled unit"
ln -s /usr/lib/systemd/system/$unit "$root$wants"

echo "== the administrator masks the unit; upgrade: installed (ii), still masked"
ln -s /dev/null "$root/etc/systemd/system/$unit"
dpkg_run -i "$deb" || fail "upgrade of a masked unit failed"
expect_calls "upgrade, masked" ""
[ "$(status_of)" = ii ] || fail "masked unit: dpkg state $(status_of), not ii"
masked || fail "the upgrade unmasked the unit"
rm "$root/etc/systemd/system/$unit"

echo "== remove: files gone, configuration, logs and enablement kept"
dpkg_run -r kxautostartservice || fail "remove failed"
expect_calls "remove" ""
[ ! -e "$program_dir/kxAutostartservice" ] && [ ! -e "$root/usr/lib/systemd/system/$unit" ] || fail "remove left installed files"
[ "$(md5sum <"$root/etc/kxautostartservice/kxAutostartservice.cfg")" = "$cfg_sum" ] || fail "the configuration changed"
[ -f "$root/var/log/kxautostartservice/kxAutostartservice_NODE.log" ] || fail "remove took the logs"

echo "== purge: logs and enablement removed, configuration kept"
dpkg_run -P kxautostartservice || fail "purge failed"
expect_calls "purge" ""
[ ! -e "$root/var/log/kxautostartservice" ] || fail "purge left the logs"
[ -L "$root$wants" ] && fail "purge left the unit enabled"
[ ! -e "$root/var/lib/systemd/deb-systemd-helper-enabled/$unit.dsh-also" ] || fail "purge left deb-systemd-helper's state"
[ "$(md5sum <"$root/etc/kxautostartservice/kxAutostartservice.cfg")" = "$cfg_sum" ] || fail "purge changed the configuration"

# The package before the debhelper-like scripts: the same files with its maintainer scripts. It
# enabled the unit with systemctl alone, so deb-systemd-helper has no state for it.
previous=$scratch/previous.deb
rm -rf "$scratch/previous"
dpkg-deb -R "$deb" "$scratch/previous" && cp "$here/previous/postinst" "$here/previous/prerm" "$here/previous/postrm" "$scratch/previous/DEBIAN/" &&
    dpkg-deb -b "$scratch/previous" "$previous" >/dev/null || fail "cannot build the previous package"
for choice in enabled disabled masked; do
    echo "== upgrade from the previous package, the unit $choice: it stays $choice, installed (ii)"
    dpkg_run -i "$previous" || fail "previous package: install failed"
    calls >/dev/null
    enabled || fail "previous package: not enabled"
    case $choice in
    disabled) rm "$root$wants" ;;
    masked) ln -s /dev/null "$root/etc/systemd/system/$unit" ;;
    esac
    dpkg_run -i "$deb" || fail "upgrade from the previous package ($choice) failed"
    # The helper's first enable of an enabled unit asks systemctl --root for its presets.
    expected=""
    [ "$choice" = enabled ] && expected=$preset
    expect_calls "upgrade from the previous package ($choice)" "$expected"
    [ "$(status_of)" = ii ] || fail "upgrade from the previous package ($choice): dpkg state $(status_of)"
    [ "$(mode_of "$root/var/log/kxautostartservice")" = "2750 root:adm" ] ||
        fail "upgrade from the previous package ($choice): log folder is $(mode_of "$root/var/log/kxautostartservice")"
    case $choice in
    enabled) enabled || fail "upgrade from the previous package disabled the unit" ;;
    disabled) enabled && fail "upgrade from the previous package enabled a disabled unit" ;;
    masked) masked || fail "upgrade from the previous package unmasked the unit" ;;
    esac
    # The next upgrade goes by the helper's state, which must say the same.
    dpkg_run -i "$deb" || fail "second upgrade ($choice) failed"
    calls >/dev/null
    case $choice in
    enabled) enabled || fail "second upgrade disabled the unit" ;;
    *) enabled && [ "$choice" = disabled ] && fail "second upgrade enabled a disabled unit" ;;
    esac
    rm -f "$root/etc/systemd/system/$unit"
    dpkg_run -P kxautostartservice || fail "purge after the upgrade from the previous package failed"
    calls >/dev/null
done

echo "== install where systemd does not run (an image being built): enabled only"
rm -rf "$root/run/systemd"
dpkg_run -i "$deb" || fail "install without systemd failed"
expect_calls "install without systemd" "$preset"
dpkg_run -P kxautostartservice || fail "purge without systemd failed"
expect_calls "purge without systemd" ""

echo "== install where there are no systemd helpers at all (a container): files and folders only"
# A PATH of every program of this machine but systemctl and the deb-systemd helpers.
nosystemd=$scratch/bin-without-systemctl
rm -rf "$nosystemd"
mkdir -p "$nosystemd"
for dir in /usr/local/sbin /usr/local/bin /usr/sbin /usr/bin /sbin /bin; do
    for program in "$dir"/*; do
        name=${program##*/}
        case $name in systemctl | deb-systemd-helper | deb-systemd-invoke) continue ;; esac
        [ -e "$nosystemd/$name" ] || ln -s "$program" "$nosystemd/$name"
    done
done
PATH=$nosystemd "${as_root[@]}" dpkg --root="$root" --force-script-chrootless --force-depends \
    --force-not-root --log=/dev/null -i "$deb" >"$scratch/dpkg.out" 2>&1 || fail "install without the helpers failed"
grep -q "no deb-systemd-helper here" "$scratch/dpkg.out" || fail "install without the helpers: no word about it"
[ -d "$root/var/log/kxautostartservice" ] && [ -x "$program_dir/kxAutostartservice" ] || fail "install without the helpers: files or folders missing"
PATH=$nosystemd "${as_root[@]}" dpkg --root="$root" --force-script-chrootless --force-not-root --log=/dev/null \
    -P kxautostartservice >"$scratch/dpkg.out" 2>&1 || fail "purge without the helpers failed"
expect_calls "without the helpers" ""

# --- DPKG_ROOT empty: a chroot on an overlay of this machine ------------------------------
# The maintainer scripts run as on a node: deb-systemd-helper and deb-systemd-invoke are this
# machine's, systemctl a stand-in with the unit's state, and the overlay keeps every write away
# from this machine. A private mount namespace needs root: without it these cases fail.
ns=$scratch/ns
upper=$ns/upper
share=$ns/share
rm -rf "$ns"
mkdir -p "$upper/usr/bin" "$upper/usr/sbin" "$upper/run/systemd/system" "$upper/kxtest" "$upper/etc/kxautostartservice" \
    "$ns/work" "$ns/merged" "$share"
cp "$deb" "$share/package.deb"
crecord=$share/record
: >"$crecord"
marker_in=/usr/lib/kxautostartservice/bin/lx64/ReinstallByClient.timestamp
cat >"$upper/usr/bin/systemctl" <<STANDIN
#!/bin/sh
line="\$*"
case "\$*" in *" restart $unit") [ -e $marker_in ] && line="\$line (marker present)" ;; esac
echo "\$line" >>/kxtest/record
case "\$*" in
*" preset $unit") mkdir -p ${wants%/*}; ln -sf /usr/lib/systemd/system/$unit $wants ;;
*" is-enabled -- $unit")
    if [ "\$(readlink /etc/systemd/system/$unit)" = /dev/null ]; then echo masked
    elif [ -L $wants ]; then echo enabled
    else echo disabled; fi ;;
*is-active*) [ -e /kxtest/active ] ;;
"enable $unit")
    if [ "\$(readlink /etc/systemd/system/$unit)" = /dev/null ]; then echo "Failed to enable unit: Unit file $unit is masked." >&2; exit 1; fi
    mkdir -p ${wants%/*}; ln -sf /usr/lib/systemd/system/$unit $wants ;;
*"start $unit")
    if [ "\$(readlink /etc/systemd/system/$unit)" = /dev/null ]; then echo "Failed to start $unit: Unit $unit is masked." >&2; exit 1; fi
    if [ -e /kxtest/refuse ]; then echo "Job for $unit failed because the control process exited with error code." >&2; exit 1; fi
    touch /kxtest/active ;;
*"stop $unit") rm -f /kxtest/active ;;
esac
STANDIN
# This machine may have a policy-rc.d of its own (a container's forbids everything): the node's allows.
printf '#!/bin/sh\nexit 0\n' >"$upper/usr/sbin/policy-rc.d"
chmod +x "$upper/usr/bin/systemctl" "$upper/usr/sbin/policy-rc.d"
in_chroot() {
    unshare -m sh -c 'u=$1 w=$2 m=$3 s=$4; shift 4
        mount -t overlay overlay -o "lowerdir=/,upperdir=$u,workdir=$w" "$m" && mount --rbind /dev "$m/dev" &&
        mount --bind "$s" "$m/kxtest" && exec chroot "$m" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LC_ALL=C "$@"' \
        sh "$upper" "$ns/work" "$ns/merged" "$share" "$@"
}
cdpkg() {
    in_chroot dpkg "$@" >"$scratch/dpkg.out" 2>&1
    local status=$?
    grep -v '^$' "$scratch/dpkg.out" | sed 's/^/    dpkg: /'
    return $status
}
cexpect() {
    local step=$1 expected=$2 got
    got=$(cat "$crecord")
    : >"$crecord"
    echo "   systemctl: $(tr '\n' ';' <<<"$got")"
    [ "$got" = "$expected" ] || fail "$step: systemctl calls were [$got], expected [$expected]"
}
cstatus() { in_chroot dpkg-query -W -f='${db:Status-Abbrev}' kxautostartservice 2>/dev/null | tr -d ' '; }
active() { [ -e "$share/active" ]; }
reload="--system daemon-reload"
invoked() { printf '%s\n%s\n%s' "--system is-enabled -- $unit" "--system --quiet is-active -- $unit" "--quiet --system $1 $unit"; }

if ! in_chroot true; then
    fail "no chroot on an overlay in a private mount namespace (unshare -m, as root): the cases with DPKG_ROOT empty did not run"
else
    echo "== node: first install with a configuration: enabled and started"
    printf 'loginUser=render\n' >"$upper/etc/kxautostartservice/kxAutostartservice.cfg"
    cdpkg -i /kxtest/package.deb || fail "node: install failed"
    cexpect "node: first install" "$reload
--root=/ --system --preset-mode=enable-only preset $unit
$(invoked start)"
    active || fail "node: first install did not start the daemon"

    echo "== node: upgrade while the daemon runs: restarted with the reinstall marker, which goes again"
    cdpkg -i /kxtest/package.deb || fail "node: upgrade failed"
    cexpect "node: upgrade" "$reload
is-active --quiet $unit
$(invoked restart) (marker present)"
    [ ! -e "$upper$marker_in" ] || fail "node: the upgrade left the reinstall marker behind"

    echo "== node: upgrade while the render client has its own marker: the marker stays"
    touch "$upper$marker_in"
    cdpkg -i /kxtest/package.deb || fail "node: upgrade with a marker failed"
    : >"$crecord"
    [ -e "$upper$marker_in" ] || fail "node: the upgrade removed the render client's own marker"
    rm -f "$upper$marker_in"

    echo "== node: policy-rc.d forbids starting (101): not started, installed"
    rm -f "$share/active"
    printf '#!/bin/sh\nexit 101\n' >"$upper/usr/sbin/policy-rc.d"
    cdpkg -i /kxtest/package.deb || fail "node: upgrade under policy-rc.d failed"
    cexpect "node: policy-rc.d 101" "$reload
is-active --quiet $unit"
    active && fail "node: started although policy-rc.d said 101"
    printf '#!/bin/sh\nexit 0\n' >"$upper/usr/sbin/policy-rc.d"

    echo "== node: the daemon refuses to start, then to restart: said so, installed (ii)"
    touch "$share/refuse"
    cdpkg -i /kxtest/package.deb || fail "node: upgrade with a refused start failed"
    cexpect "node: refused start" "$reload
is-active --quiet $unit
$(invoked start)"
    grep -q "'start' of $unit failed" "$scratch/dpkg.out" || fail "node: no word about the refused start"
    [ "$(cstatus)" = ii ] || fail "node: refused start leaves dpkg state $(cstatus)"
    touch "$share/active"
    cdpkg -i /kxtest/package.deb || fail "node: upgrade with a refused restart failed"
    : >"$crecord"
    grep -q "'restart' of $unit failed" "$scratch/dpkg.out" || fail "node: no word about the refused restart"
    [ "$(cstatus)" = ii ] || fail "node: refused restart leaves dpkg state $(cstatus)"
    [ ! -e "$upper$marker_in" ] || fail "node: a refused restart left the reinstall marker behind"
    rm -f "$share/refuse" "$share/active"

    echo "== node: masked unit, upgrade: not started, still masked, installed (ii)"
    ln -s /dev/null "$upper/etc/systemd/system/$unit"
    cdpkg -i /kxtest/package.deb || fail "node: upgrade of a masked unit failed"
    : >"$crecord"
    active && fail "node: a masked unit was started"
    [ "$(readlink "$upper/etc/systemd/system/$unit")" = /dev/null ] || fail "node: the upgrade unmasked the unit"
    [ "$(cstatus)" = ii ] || fail "node: masked unit leaves dpkg state $(cstatus)"
    rm "$upper/etc/systemd/system/$unit"

    echo "== node: disabled unit, upgrade: not started, still disabled"
    rm "$upper$wants"
    cdpkg -i /kxtest/package.deb || fail "node: upgrade of a disabled unit failed"
    : >"$crecord"
    active && fail "node: a disabled unit was started"
    [ -L "$upper$wants" ] && fail "node: the upgrade enabled a disabled unit"
    ln -s /usr/lib/systemd/system/$unit "$upper$wants"

    echo "== node: remove: stopped"
    touch "$share/active"
    cdpkg -r kxautostartservice || fail "node: remove failed"
    cexpect "node: remove" "stop $unit
$reload"
    active && fail "node: remove did not stop the daemon"
fi
rm -rf "$ns"

if [ "$failures" -eq 0 ]; then
    echo "DEB PACKAGE OK"
fi
exit "$failures"
