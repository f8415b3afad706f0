#!/usr/bin/env bash
# Runs benchmarks of this tree beside the same benchmarks built at another
# commit, in one run, and prints both figures and their ratio side by side.
#
#   tools/bench-against.sh [options] PROGRAM:FILTER[:FUNCTION] ...
#
#   PROGRAM   a benchmark target (world_bench, worldcontainer_bench, ...)
#   FILTER    its --benchmark_filter
#   FUNCTION  the function holding the timed part; with --instructions,
#             callgrind counts the instructions inside it (one iteration)
#
# Options:
#   --commit C        the other commit (default 93c5db3d)
#   --rounds N        runs of each program, old and new alternately (default 5)
#   --instructions    also count instructions with callgrind
#   --own-bench       build the other commit's own bench sources; by default
#                     this tree's bench source of each program and the bench
#                     headers are copied there, so that both run the same
#                     cases (said in the output)
#   --jobs N          build jobs (default 3)
#
# The other commit is checked out in a git worktree of its own,
# build/src-<commit>, and built in Release into build/release-<commit>,
# beside this tree's Release build (build/release), which is built too.
# Wall times are the least and the median over the rounds, each round taking
# three repetitions; the machine's load is printed before and after, as
# other jobs make wall times noisy. Example:
#
#   tools/bench-against.sh --instructions \
#       worldcontainer_bench:ClearUnindexed:DetachAndDelete \
#       worldcontainer_bench:DetachAndDeleteSubtrees:DetachAndDeleteEach \
#       world_bench:SiblingWorldLoad:LoadAndDeleteWorld
set -euo pipefail

commit=93c5db3d
rounds=5
instructions=0
own_bench=0
jobs=3
specs=()
while [ $# -gt 0 ]; do
    case "$1" in
    --commit) commit=$2; shift 2 ;;
    --rounds) rounds=$2; shift 2 ;;
    --instructions) instructions=1; shift ;;
    --own-bench) own_bench=1; shift ;;
    --jobs) jobs=$2; shift 2 ;;
    -h | --help) sed -n '2,/^set -euo/p' "$0" | sed '$d'; exit 0 ;;
    -*) echo "unknown option $1" >&2; exit 2 ;;
    *) specs+=("$1"); shift ;;
    esac
done
if [ ${#specs[@]} -eq 0 ]; then
    echo "usage: $0 [options] PROGRAM:FILTER[:FUNCTION] ..." >&2
    exit 2
fi

top=$(git -C "$(dirname "$0")/.." rev-parse --show-toplevel)
sha=$(git -C "$top" rev-parse --short=8 "$commit^{commit}")
old_src=$top/build/src-$sha
old_build=$top/build/release-$sha
new_build=$top/build/release
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-/work} CCACHE_DIR=${CCACHE_DIR:-/work/.ccache}
export CCACHE_MAXSIZE=${CCACHE_MAXSIZE:-40G}
launcher=()
if command -v ccache >/dev/null; then
    launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi

programs=()
for spec in "${specs[@]}"; do
    program=${spec%%:*}
    case " ${programs[*]} " in *" $program "*) ;; *) programs+=("$program") ;; esac
done

if [ ! -d "$old_src" ]; then
    git -C "$top" worktree add --detach "$old_src" "$sha" >/dev/null
fi
# The copies of the last run go first, so that --own-bench builds the commit's own.
git -C "$old_src" checkout -q -- bench
git -C "$old_src" clean -fdq -- bench
if [ $own_bench -eq 0 ]; then
    cp "$top"/bench/*.h "$old_src/bench/"
    echo "note: $sha is built with this tree's bench headers"
    for program in "${programs[@]}"; do
        cp "$top/bench/$program.cpp" "$old_src/bench/$program.cpp"
        if ! grep -q "sm_bench($program " "$old_src/bench/CMakeLists.txt"; then
            grep "sm_bench($program " "$top/bench/CMakeLists.txt" >>"$old_src/bench/CMakeLists.txt"
            echo "note: $program does not exist at $sha: registered there from this tree"
        fi
        echo "note: $sha is built with this tree's bench/$program.cpp"
    done
fi

for pair in "$new_build:$top" "$old_build:$old_src"; do
    build=${pair%%:*}
    src=${pair#*:}
    if [ ! -f "$build/build.ninja" ]; then
        cmake -S "$src" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release "${launcher[@]}" >/dev/null
    fi
    nice cmake --build "$build" -j "$jobs" --target "${programs[@]}" >/dev/null
done

echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)"
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
for ((round = 0; round < rounds; ++round)); do
    for index in "${!specs[@]}"; do
        IFS=: read -r program filter _ <<<"${specs[$index]}"
        for side in old new; do
            build=$new_build
            [ $side = old ] && build=$old_build
            "$build/bin/$program" --benchmark_filter="$filter" --benchmark_repetitions=3 \
                --benchmark_format=json >"$out/$side-$index-$round.json" 2>/dev/null
        done
    done
done
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"

if [ $instructions -eq 1 ]; then
    for spec in "${specs[@]}"; do
        IFS=: read -r program filter function <<<"$spec"
        [ -n "$function" ] || continue
        cases=$("$new_build/bin/$program" --benchmark_filter="$filter" --benchmark_list_tests)
        for name in $cases; do
            for side in old new; do
                build=$new_build
                [ $side = old ] && build=$old_build
                # One iteration: a minimum time of zero stops after the first.
                valgrind --tool=callgrind --callgrind-out-file="$out/callgrind" --collect-atstart=no \
                    "--toggle-collect=*$function*" "$build/bin/$program" --benchmark_filter="^$name\$" \
                    --benchmark_min_time=0 >/dev/null 2>&1
                ir=$(callgrind_annotate "$out/callgrind" 2>/dev/null | awk '/PROGRAM TOTALS/ {gsub(",", "", $1); print $1}')
                echo "$name $side $ir" >>"$out/instructions"
            done
        done
    done
fi

python3 - "$out" "$sha" "$rounds" <<'EOF'
import glob, json, os, statistics, sys

out, sha, rounds = sys.argv[1], sys.argv[2], int(sys.argv[3])
times = {}   # name -> side -> [ms]
faults = {}  # name -> side -> [faults per iteration]
order = []
for path in sorted(glob.glob(os.path.join(out, '*.json'))):
    side = os.path.basename(path).split('-')[0]
    with open(path) as f:
        try:
            data = json.load(f)
        except ValueError:
            continue
    for b in data.get('benchmarks', []):
        if b.get('run_type') != 'iteration' or b.get('error_occurred'):
            continue
        name = b['run_name']
        if name not in order:
            order.append(name)
        scale = {'ns': 1e-6, 'us': 1e-3, 'ms': 1.0, 's': 1e3}[b['time_unit']]
        times.setdefault(name, {}).setdefault(side, []).append(b['real_time'] * scale)
        if 'faults' in b:
            faults.setdefault(name, {}).setdefault(side, []).append(b['faults'])

ir = {}
if os.path.exists(os.path.join(out, 'instructions')):
    for line in open(os.path.join(out, 'instructions')):
        name, side, count = (line.split() + [''])[:3]
        # A case whose run never entered the function counts nothing.
        if count.isdigit():
            ir.setdefault(name, {})[side] = int(count)

def ratio(new, old):
    return f'{new / old:6.2f}x' if old else '     -'

print(f'\n{"benchmark":48} {sha + " ms":>12} {"today ms":>10} {"ratio":>7}'
      f' {"median " + sha:>16} {"today":>8} {"ratio":>7}')
for name in order:
    t = times[name]
    if 'old' not in t or 'new' not in t:
        print(f'{name:48} missing on one side')
        continue
    old_min, new_min = min(t['old']), min(t['new'])
    old_med, new_med = statistics.median(t['old']), statistics.median(t['new'])
    print(f'{name:48} {old_min:12.3f} {new_min:10.3f} {ratio(new_min, old_min):>7}'
          f' {old_med:16.3f} {new_med:8.3f} {ratio(new_med, old_med):>7}')
print(f'(least and median of {rounds} rounds of 3 repetitions, wall time)')

if faults:
    print(f'\n{"page faults per iteration":48} {sha:>12} {"today":>10}')
    for name in order:
        if name in faults and 'old' in faults[name] and 'new' in faults[name]:
            print(f'{name:48} {min(faults[name]["old"]):12.1f} {min(faults[name]["new"]):10.1f}')

if ir:
    print(f'\n{"instructions in the timed part":48} {sha:>12} {"today":>12} {"ratio":>7}')
    for name, sides in ir.items():
        if 'old' in sides and 'new' in sides:
            print(f'{name:48} {sides["old"]:12,} {sides["new"]:12,} {ratio(sides["new"], sides["old"]):>7}')
    print('(callgrind, one iteration)')
EOF
