#!/usr/bin/env bash
# Installs what is missing, builds everything in the sanitizer build and runs
# every test. Extra arguments go to ctest (for example -R Clock).
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
"$top/tools/install-deps.sh"

build="${SM_BUILD_DIR:-$top/build/sanitize}"
jobs="${SM_JOBS:-$(nproc)}"

# Qt and the tests want a private runtime folder.
if [ -z "${XDG_RUNTIME_DIR:-}" ] || [ ! -d "${XDG_RUNTIME_DIR}" ]; then
    XDG_RUNTIME_DIR="$(mktemp -d)"
    export XDG_RUNTIME_DIR
fi

cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Sanitize >/dev/null
cmake --build "$build" -j "$jobs"

# One X server for the whole run: GL tests need it, the others ignore it.
xvfb-run -a -s "-screen 0 1024x768x24 -nolisten tcp" \
    ctest --test-dir "$build" --output-on-failure -j "$jobs" "$@"
