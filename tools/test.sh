#!/usr/bin/env bash
# Installs what is missing, builds everything in the sanitizer build, checks
# plugin/'s pointer members and the run-time world's host roads and runs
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

# The compile commands are what the pointer member check parses.
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Sanitize -DCMAKE_EXPORT_COMPILE_COMMANDS=ON >/dev/null
cmake --build "$build" -j "$jobs"

# Every member of plugin/ holding a plain pointer to a class object is a
# link, an owning pointer or reviewed (tools/pointercheck.py). The tests run
# whatever it finds; the script fails at the end if either failed.
checked=0
/usr/bin/python3 "$top/tools/pointercheck.py" --build "$build" --jobs "$jobs" || checked=$?

# Every public road by which a host hands the run-time world's libraries an
# object they may keep is taken by the host fuzz target or reviewed
# (tools/roadcheck.py); like the pointer check, it fails the script at the
# end.
roads=0
/usr/bin/python3 "$top/tools/roadcheck.py" --build "$build" --jobs "$jobs" || roads=$?

# One X server for the whole run: GL tests need it, the others ignore it.
tested=0
xvfb-run -a -s "-screen 0 1024x768x24 -nolisten tcp" \
    ctest --test-dir "$build" --output-on-failure -j "$jobs" "$@" || tested=$?

if [ "$checked" -ne 0 ]; then
    echo "test.sh: the pointer member check failed (its list is above the tests' output)" >&2
    exit "$checked"
fi
if [ "$roads" -ne 0 ]; then
    echo "test.sh: the road check failed (its list is above the tests' output)" >&2
    exit "$roads"
fi
exit "$tested"
