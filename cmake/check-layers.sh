#!/usr/bin/env bash
# Passes only when every include between the rooms of src/ (and the programs' mains in tools/)
# runs along an arrow of the table below: a room may include its own files and those of the rooms
# it lists, nothing else. Each include the table does not allow is named with its file and line.
#   check-layers.sh [root]      (root: the repository, the current folder when not given)
set -u
root=${1:-.}
cd "$root" || { echo "LAYERS FAILED: no folder $root"; exit 2; }

# The rooms, bottom up, and the rooms each may include. ARCHITECTURE.md draws the same table.
allowed_table='
base:
config:      base
report:      base config
localcache:  base config
audit:       base config
supervision: base config report localcache
install:     base config
service:     base config report localcache audit supervision install
tools:       base config report localcache audit supervision install service
'

declare -A allowed
rooms=" "
while read -r room rest; do
    [ -n "$room" ] || continue
    room=${room%:}
    allowed[$room]=" $room $rest "
    rooms+="$room "
done <<<"$allowed_table"

# The room a file lives in: src/<room>/..., and tools/<program>/ for the programs' mains, which
# may use everything below them.
room_of() {
    case "$1" in
        src/*) local rest=${1#src/}; echo "${rest%%/*}" ;;
        tools/*) echo tools ;;
    esac
}

failures=0
files=0
while IFS= read -r file; do
    from=$(room_of "$file")
    [ -n "$from" ] || continue
    if [[ "$rooms" != *" $from "* ]]; then
        echo "$file: the room '$from' is not in the table of check-layers.sh"
        failures=$((failures + 1))
        continue
    fi
    files=$((files + 1))
    while IFS=: read -r line target; do
        to=${target%%/*}
        # Includes of a file beside it or of a generated file name no room.
        [ "$to" != "$target" ] || continue
        [[ "$rooms" == *" $to "* ]] || continue
        if [[ "${allowed[$from]}" != *" $to "* ]]; then
            echo "$file:$line: $from/ may not include $target ($to/ is not below $from/)"
            failures=$((failures + 1))
        fi
    done < <(grep -n '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$file" |
             sed 's/^\([0-9]*\):[^"]*"\([^"]*\)".*/\1:\2/')
done < <(find src tools -type f \( -name '*.h' -o -name '*.cpp' -o -name '*.rc' \) 2>/dev/null | LC_ALL=C sort)

if [ "$files" -eq 0 ]; then
    echo "LAYERS FAILED: no source file found under $root/src"
    exit 2
fi
if [ "$failures" -ne 0 ]; then
    echo "LAYERS FAILED: $failures include(s) against the table"
    exit 1
fi
echo "LAYERS OK ($files files)"
