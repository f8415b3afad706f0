#!/usr/bin/env bash
# The ThreadSanitizer lane: builds the tests of the threaded libraries with
# clang and -fsanitize=thread (the Tsan build type, in build/tsan) and runs
# them under one X server. Any report ends its test with a failure, except
# the suppressed ones in tests/support/tsan.supp, whose stacks hold no
# frame of ours. Extra arguments go to ctest (for example -R World, or
# --repeat until-fail:3 for three runs).
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
"$top/tools/install-deps.sh"

build="${SM_TSAN_BUILD_DIR:-$top/build/tsan}"
jobs="${SM_JOBS:-$(nproc)}"
libraries=(zruntime zwindows zsession zrender zreduction smplayback zsound)

if [ -z "${XDG_RUNTIME_DIR:-}" ] || [ ! -d "${XDG_RUNTIME_DIR}" ]; then
    XDG_RUNTIME_DIR="$(mktemp -d)"
    export XDG_RUNTIME_DIR
fi

# The compilers are read when the folder is first configured.
CC=clang-14 CXX=clang++-14 cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Tsan >/dev/null
# The session's tests load the plug-in module; the window tests read the
# data folders beside the program.
cmake --build "$build" -j "$jobs" --target "${libraries[@]/%/_tests}" smzentra smdata

# halt_on_error: the first report ends the test program, so ctest fails it.
# die_after_fork=0: the sound tests fork a child that plays while the
# parent's threads run.
export TSAN_OPTIONS="halt_on_error=1 die_after_fork=0 second_deadlock_stack=1 history_size=4 \
suppressions=$top/tests/support/tsan.supp external_symbolizer_path=/usr/lib/llvm-14/bin/llvm-symbolizer"

labels="^($(IFS='|'; echo "${libraries[*]}"))\$"
xvfb-run -a -s "-screen 0 1024x768x24 -nolisten tcp" \
    ctest --test-dir "$build" -L "$labels" --output-on-failure -j "$jobs" "$@"
