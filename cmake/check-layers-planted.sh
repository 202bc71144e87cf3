#!/usr/bin/env bash
# Shows that the layer check fails where it must: a copy of the sources with one include added
# on purpose, from base/ up to service/, is refused with that file and line named.
#   check-layers-planted.sh <repository root> <scratch folder>
set -u
source_root=$1
scratch=$2
copy=$scratch/planted
rm -rf "$copy"
mkdir -p "$copy" || exit 1
cp -R "$source_root/src" "$source_root/tools" "$copy/" || exit 1

# The copy as it is passes: the planted line alone makes the difference.
if ! bash "$source_root/cmake/check-layers.sh" "$copy" >/dev/null; then
    echo "PLANTED FAILED: the unchanged copy did not pass"
    exit 1
fi
target=src/base/clock.cpp
line=$(($(wc -l <"$copy/$target") + 1))
echo '#include "service/kx_service.h"' >>"$copy/$target"
output=$(bash "$source_root/cmake/check-layers.sh" "$copy")
status=$?
echo "$output"
if [ "$status" -eq 0 ]; then
    echo "PLANTED FAILED: an include from base/ up to service/ passed"
    exit 1
fi
if ! grep -qF "$target:$line: base/ may not include service/kx_service.h" <<<"$output"; then
    echo "PLANTED FAILED: the refusal does not name $target:$line"
    exit 1
fi
rm -rf "$copy"
echo "PLANTED INCLUDE REFUSED"
