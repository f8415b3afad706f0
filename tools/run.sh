#!/usr/bin/env bash
# Installs what is missing, builds everything in the optimised build and
# starts the program from its runnable output folder.
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
"$top/tools/install-deps.sh"

build="${SM_BUILD_DIR:-$top/build/release}"
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j "${SM_JOBS:-$(nproc)}"

program="$build/bin/smorvanta"
if [ ! -x "$program" ]; then
    echo "Everything is built in $build/bin, but the program smorvanta is not there yet."
    exit 0
fi
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    echo "Everything is built, but there is no display to show the program on."
    echo "Run this from a desktop session, or try it without one under Xvfb:"
    echo "    xvfb-run -a $program"
    exit 1
fi
exec "$program" "$@"
