#!/usr/bin/env bash
# Runs every test program of a build folder as one process, once in file
# order and once with each of three shuffle seeds, the way ctest runs its
# tests (working folder, environment, display lock, programs that run
# alone), under one X server. A test that needs state another test left
# behind fails here and not under ctest, where each test has a process of
# its own.
#
#   tools/anyorder.sh [build folder] [program...]
#
# The folder defaults to build/sanitize; programs (smengine_tests, ...)
# narrow the run. The seeds are new each run and printed; SM_SEEDS="1 2 3"
# repeats a run. SM_JOBS runs that many programs at a time, and
# SM_RUN_TIME_LIMIT (seconds, default 600) ends a run that hangs.
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"

build="${1:-$top/build/sanitize}"
shift || true
jobs="${SM_JOBS:-$(nproc)}"
limit="${SM_RUN_TIME_LIMIT:-600}"
if [ ! -f "$build/CTestTestfile.cmake" ]; then
    echo "$build is no configured build folder: build one with tools/test.sh or tools/run.sh first." >&2
    exit 2
fi
build="$(cd "$build" && pwd)"

# The runs choose their tests and order themselves: a test filter, shard or
# repeat left in the caller's environment would make them run other tests
# (or none) and pass.
for variable in $(compgen -e | grep '^GTEST_' || true); do
    if [ -z "${SM_ANYORDER_UNDER_X:-}" ]; then
        echo "anyorder: ignoring $variable=${!variable} from the environment" >&2
    fi
    unset "$variable"
done

# One X server for the whole run, as tools/test.sh has: the script runs
# itself again under it.
if [ -z "${SM_ANYORDER_UNDER_X:-}" ]; then
    if [ -z "${XDG_RUNTIME_DIR:-}" ] || [ ! -d "${XDG_RUNTIME_DIR}" ]; then
        XDG_RUNTIME_DIR="$(mktemp -d)"
        export XDG_RUNTIME_DIR
    fi
    cmake --build "$build" -j "$jobs"
    SM_ANYORDER_UNDER_X=1 exec xvfb-run -a -s "-screen 0 1024x768x24 -nolisten tcp" "$0" "$build" "$@"
fi

# The programs as ctest registers them, each with what its tests' first
# entry asks for: one line per program, fields split by the record
# separator, so that empty ones stay in their place (program,
# working folder, runs alone, resource locks, environment changes split by
# the unit separator: VAR=value sets, -VAR unsets; the number of tests
# ctest lists for it).
programs="$(ctest --test-dir "$build" --show-only=json-v1 | python3 -c '
import json, os, sys
wanted = set(sys.argv[1:])
seen = {}
counts = {}
lines = []
for test in json.load(sys.stdin)["tests"]:
    command = test.get("command") or []
    name = test["name"]
    if name.endswith("_tests_NOT_BUILT"):
        program = name[: -len("_NOT_BUILT")]
        if not wanted or program in wanted:
            print("missing\x1e" + program)
        continue
    if not command or not os.path.basename(command[0]).endswith("_tests"):
        continue
    program = os.path.basename(command[0])
    if wanted and program not in wanted:
        continue
    # How many tests ctest has for the program: its run must run as many.
    counts[command[0]] = counts.get(command[0], 0) + 1
    if command[0] in seen:
        continue
    props = {p["name"]: p["value"] for p in test.get("properties", [])}
    env = {}
    for entry in props.get("ENVIRONMENT", []):
        var, _, value = entry.partition("=")
        env[var] = value
    for entry in props.get("ENVIRONMENT_MODIFICATION", []):
        var, _, rest = entry.partition("=")
        op, _, value = rest.partition(":")
        current = env.get(var, os.environ.get(var))
        if op == "set":
            env[var] = value
        elif op == "unset":
            env[var] = None
        elif op == "reset":
            env[var] = os.environ.get(var)
        elif op == "string_append":
            env[var] = (current or "") + value
        elif op == "string_prepend":
            env[var] = value + (current or "")
        else:
            sys.exit("anyorder: %s: environment change %s is not known here" % (program, entry))
    changes = [("-" + var) if value is None else var + "=" + value for var, value in env.items()]
    seen[command[0]] = True
    lines.append([program, command[0], props.get("WORKING_DIRECTORY", os.getcwd()),
                  "1" if props.get("RUN_SERIAL") else "0", ",".join(props.get("RESOURCE_LOCK", [])),
                  "\x1f".join(changes)])
for line in lines:
    print("\x1e".join(line + [str(counts[line[1]])]))
' "$@")"

missing=()
names=() executables=() folders=() serials=() locksets=() environments=() expected=()
while IFS=$'\x1e' read -r name executable folder serial locks environment count; do
    if [ "$name" = missing ]; then
        missing+=("$executable")
        continue
    fi
    names+=("$name") executables+=("$executable") folders+=("$folder")
    serials+=("$serial") locksets+=("$locks") environments+=("$environment") expected+=("$count")
done <<<"$programs"
if [ ${#missing[@]} -gt 0 ]; then
    echo "Not built in $build: ${missing[*]}" >&2
    exit 2
fi
if [ ${#names[@]} -eq 0 ]; then
    echo "No test program to run in $build." >&2
    exit 2
fi

if [ -n "${SM_SEEDS:-}" ]; then
    read -r -a seeds <<<"$SM_SEEDS"
else
    seeds=($((RANDOM % 99999 + 1)) $((RANDOM % 99999 + 1)) $((RANDOM % 99999 + 1)))
fi
out="$build/anyorder"
mkdir -p "$out"
for name in "${names[@]}"; do
    rm -f "$out/$name".*
done
echo "Seeds ${seeds[*]} (SM_SEEDS=\"${seeds[*]}\" repeats them); logs in $out"

# One run: a program in one order, its output in a log and its outcome in
# a line of its own.
run() {
    local index="$1" order="$2" log="$3"
    local arguments=(--gtest_also_run_disabled_tests)
    if [ "$order" != file ]; then
        arguments+=(--gtest_shuffle "--gtest_random_seed=$order")
    fi
    local settings=() unsets=() change
    IFS=$'\x1f' read -r -a changes <<<"${environments[$index]}"
    for change in "${changes[@]}"; do
        if [ "${change#-}" != "$change" ]; then
            unsets+=(-u "${change#-}")
        else
            settings+=("$change")
        fi
    done
    local status=0
    (cd "${folders[$index]}" &&
        timeout -k 30 "$limit" env "${unsets[@]}" "${settings[@]}" "${executables[$index]}" "${arguments[@]}") \
        >"$log" 2>&1 || status=$?
    local ran passed failed
    ran="$(sed -n 's/^\[==========\] \([0-9]*\) tests\{0,1\} from .* ran\..*/\1/p' "$log" | tail -1)"
    passed="$(sed -n 's/^\[  PASSED  \] \([0-9]*\) tests\{0,1\}\..*/\1/p' "$log" | tail -1)"
    failed="$(grep -cE '^\[  FAILED  \] .* \([0-9]+ ms\)$' "$log" || true)"
    local outcome=passed
    if [ "$status" -eq 124 ] || [ "$status" -eq 137 ]; then
        outcome="hung (ended after ${limit} s)"
    elif [ "$status" -ne 0 ] && [ "$failed" -eq 0 ]; then
        outcome="ended with status $status"
    elif [ "$status" -ne 0 ]; then
        outcome=failed
    elif [ "${ran:-0}" -ne "${expected[$index]}" ]; then
        # A run that left tests out proves nothing about them.
        outcome="ran ${ran:-0} tests where ctest lists ${expected[$index]}"
    fi
    printf '%s\t%s\t%s\t%s\t%s\t%s\n' "${names[$index]}" "$order" "${ran:-0}" "${passed:-0}" "$failed" "$outcome" \
        >"$log.result"
}

# The runs to make, and a small scheduler: at most $jobs at a time, one
# holder per resource lock, and a program that runs alone with nothing else.
pending=()
for index in "${!names[@]}"; do
    for order in file "${seeds[@]}"; do
        pending+=("$index $order")
    done
done
declare -A held=() running=()
alone=""
while [ ${#pending[@]} -gt 0 ] || [ ${#running[@]} -gt 0 ]; do
    left=()
    blocked=""
    for job in "${pending[@]}"; do
        read -r index order <<<"$job"
        free=1
        if [ ${#running[@]} -ge "$jobs" ] || [ -n "$alone" ] || [ -n "$blocked" ]; then
            free=0
        elif [ "${serials[$index]}" = 1 ] && [ ${#running[@]} -gt 0 ]; then
            # Nothing new starts before it.
            free=0
            blocked=1
        fi
        IFS=, read -r -a locks <<<"${locksets[$index]}"
        for lock in "${locks[@]}"; do
            if [ -n "${held[$lock]:-}" ]; then
                free=0
            fi
        done
        if [ "$free" = 0 ]; then
            left+=("$job")
            continue
        fi
        for lock in "${locks[@]}"; do
            held[$lock]=1
        done
        run "$index" "$order" "$out/${names[$index]}.$order.log" &
        running[$!]="$job"
        if [ "${serials[$index]}" = 1 ]; then
            alone=$!
        fi
    done
    pending=("${left[@]+"${left[@]}"}")
    if [ ${#running[@]} -gt 0 ]; then
        wait -n -p finished "${!running[@]}" || true
        read -r index order <<<"${running[$finished]}"
        unset "running[$finished]"
        IFS=, read -r -a locks <<<"${locksets[$index]}"
        for lock in "${locks[@]}"; do
            unset "held[$lock]"
        done
        if [ "$alone" = "$finished" ]; then
            alone=""
        fi
        name="${names[$index]}"
        IFS=$'\t' read -r name order ran passed failed outcome <"$out/$name.$order.log.result" ||
            outcome="left no result"
        printf '%-18s %-6s %5s ran %5s passed  %s\n' "$name" "$order" "${ran:-0}" "${passed:-0}" "$outcome"
    fi
done

# The outcome: each program's counts, and for each failing run its failed
# tests and how to repeat it.
echo
bad=0
for index in "${!names[@]}"; do
    for order in file "${seeds[@]}"; do
        IFS=$'\t' read -r name order ran passed failed outcome <"$out/${names[$index]}.$order.log.result" ||
            outcome="left no result"
        if [ "$outcome" != passed ]; then
            bad=$((bad + 1))
            log="$out/${names[$index]}.$order.log"
            if [ "$order" = file ]; then
                echo "${names[$index]} in file order: $outcome, log $log"
            else
                echo "${names[$index]} with seed $order: $outcome, log $log"
            fi
            grep -E '^\[  FAILED  \] .* \([0-9]+ ms\)$' "$log" |
                sed -E 's/^\[  FAILED  \] (.*) \([0-9]+ ms\)$/    \1/' || true
            # A run that did not end by itself: the test it was in.
            if [ "$outcome" != failed ]; then
                last="$(grep '^\[ RUN      \]' "$log" | tail -1 | sed 's/^\[ RUN      \] //')"
                if [ -n "$last" ] && ! grep -qF "] $last (" "$log"; then
                    echo "    in $last"
                fi
            fi
        fi
    done
done
if [ "$bad" -gt 0 ]; then
    echo "$bad of $((${#names[@]} * (1 + ${#seeds[@]}))) runs failed."
    exit 1
fi
echo "All ${#names[@]} test programs passed in file order and with seeds ${seeds[*]}."
