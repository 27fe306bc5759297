#!/usr/bin/env bash
# Configures and builds into a folder (default: build, the program then is
# build/tarnel). Extra arguments go to CMake, e.g. -DTARNEL_SANITIZE=address.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=${1:-$root/build}
shift || true
cmake -S "$root" -B "$dir" -G Ninja "$@" >/dev/null
cmake --build "$dir" -j"$(nproc)"
