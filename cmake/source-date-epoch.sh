#!/usr/bin/env bash
# Runs a packaging step with SOURCE_DATE_EPOCH set, the one time that every package of a build
# embeds, so that two builds of one commit give the same bytes whenever and wherever they run:
#   source-date-epoch.sh <source folder> <command> [argument...]
#   source-date-epoch.sh <source folder>                 (prints the time)
# The caller's SOURCE_DATE_EPOCH when set; otherwise the date of the commit checked out in the
# source folder; in a source tree without its history, the time of the version file, which an
# unpacked archive keeps. Read when the step runs, not when the build is configured, so a tree
# configured before a commit still packages that commit with its own date.
# The step runs under umask 022 and in UTC: an archive writer that takes a new file's mode or
# the local time zone from the process then writes what every other build writes.
set -uo pipefail
source_dir=${1:?usage: source-date-epoch.sh <source folder> [command...]}
shift

if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
    top=$(git -C "$source_dir" rev-parse --show-toplevel 2>/dev/null)
    if [ -n "$top" ] && [ "$(cd "$top" && pwd -P)" = "$(cd "$source_dir" && pwd -P)" ]; then
        SOURCE_DATE_EPOCH=$(git -C "$source_dir" log -1 --format=%ct HEAD 2>/dev/null)
    fi
    if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
        SOURCE_DATE_EPOCH=$(stat -c %Y "$source_dir/src/service/resources/version.rc" 2>/dev/null)
    fi
fi
case "${SOURCE_DATE_EPOCH:-}" in
'' | *[!0-9]*)
    echo "source-date-epoch.sh: no commit date or version file time in $source_dir" >&2
    exit 1
    ;;
esac
export SOURCE_DATE_EPOCH

if [ $# -eq 0 ]; then
    echo "$SOURCE_DATE_EPOCH"
    exit 0
fi
umask 022
export TZ=UTC
exec "$@"
