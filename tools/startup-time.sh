#!/usr/bin/env bash
# Measures how long the program takes from its start to a shown main window:
# each run starts the program with SM_STARTUP_PROBE set, which makes it print
# the time to its first shown window and close again. Runs under Xvfb when
# there is no display. Usage: tools/startup-time.sh [build folder] [runs]
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$top/build/release}"
runs="${2:-10}"
program="$build/bin/smorvanta"
if [ ! -x "$program" ]; then
    echo "No program at $program: build it first." >&2
    exit 1
fi

measure() {
    local scratch
    scratch="$(mktemp -d)"
    trap 'rm -rf "$scratch"' RETURN
    for i in $(seq "$runs"); do
        # A fresh user each time, so that no settings or running instance interfere.
        XDG_CONFIG_HOME="$scratch/config$i" XDG_RUNTIME_DIR="$scratch/run$i" \
            XDG_DATA_HOME="$scratch/data$i" XDG_CACHE_HOME="$scratch/cache$i" \
            SM_STARTUP_PROBE=1 "$program" 2>/dev/null | sed -n 's/^shown after \([0-9.]*\) s$/\1/p'
    done | sort -n | awk '{ t[NR] = $1 } END {
        if (NR == 0) { print "no run reported a shown window"; exit 1 }
        printf "start-up to a shown window over %d runs: min %.3f s, median %.3f s, max %.3f s\n",
               NR, t[1], t[int((NR + 1) / 2)], t[NR] }'
}

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    exec xvfb-run -a -s "-screen 0 1024x768x24" "$0" "$build" "$runs"
fi
measure
