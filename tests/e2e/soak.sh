#!/usr/bin/env bash
# Three install, start, stop and uninstall cycles of the service with its stand-in farm
# (the long run is scripts/soak.sh N).
#   soak.sh <kxAutostartservice.exe> <build dir> <wine wrapper>
set -u
build=$2
export KX_SOAK_DIR=$PWD/soak
bash "$(dirname "${BASH_SOURCE[0]}")/../../scripts/soak.sh" 3 "$build" || exit 1
echo "E2E PASSED"
