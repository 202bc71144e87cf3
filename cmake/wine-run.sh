#!/usr/bin/env bash
# Runs a Windows program under Wine in the build tree's private prefix:
#   wine-run.sh program.exe [args...]
#
# The prefix is, in this order: $KX_WINEPREFIX, the path baked in when CMake
# configured this copy into a build tree, or <build tree>/wineprefix for the
# build tree (the nearest CMakeCache.txt) above the current directory.
#
# Before handing over to wine the prefix server must be up, with the Windows
# services started with nothing attached: if the first Wine program of a prefix
# runs with its output going into a pipe (ctest), the services inherit that pipe,
# every later run takes seconds and test runs can hang. So when no server is
# running for the prefix, this starts one that lingers $KX_WINE_LINGER seconds
# after the last program (default 300; empty means forever) and boots the
# prefix with all output going to /dev/null. A lock keeps two first runs from
# creating the same prefix at once.

prefix=${KX_WINEPREFIX:-}
if [ -z "$prefix" ]; then
    prefix='@KX_WINEPREFIX@'
    case $prefix in @*@) prefix= ;; esac
fi
if [ -z "$prefix" ]; then
    dir=$PWD
    while [ "$dir" != / ] && [ -n "$dir" ]; do
        if [ -f "$dir/CMakeCache.txt" ]; then
            prefix=$dir/wineprefix
            break
        fi
        dir=$(dirname "$dir")
    done
fi
if [ -z "$prefix" ]; then
    echo "wine-run.sh: no build tree above $PWD; set KX_WINEPREFIX" >&2
    exit 125
fi

export WINEPREFIX=$prefix
export WINEDEBUG=${KX_WINEDEBUG:--all}

mkdir -p "$prefix" || exit 125
exec 9>"$prefix.lock" || exit 125
flock 9 || exit 125
# Exit status 0: this call started the server (1 would be an unusable prefix,
# 2 a server that already runs). Nothing started here may inherit the lock.
if wineserver "-p${KX_WINE_LINGER-300}" </dev/null >/dev/null 2>&1 9>&-; then
    WINEDLLOVERRIDES="mscoree,mshtml=" wine wineboot </dev/null >/dev/null 2>&1 9>&-
fi
exec 9>&-

exec wine "$@"
