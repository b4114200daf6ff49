#!/usr/bin/env bash
# The window's run against quendal-batch on workload 1 (bench/run.sh): the same tree (10
# folders with 9 subfolders each, FILES empty files "file_foo_N.txt" in each of the 100
# folders), the same change (foo -> bar in the names, upper case, subfolders included, every
# file, journaled). The window runs without a display (QT_QPA_PLATFORM=offscreen), driven by
# quendal-run-bench (app/run_bench.cpp), which clicks R&eplace as a user would and times the
# run from the click until it returns, not the start of Qt. quendal-batch is timed as a
# whole process; its start alone (an empty folder) is printed too, to show how little of its
# figure that is. Each round runs both, in turn first (batch then window, window then
# batch), each on a fresh tree after a sync. Wall time is what a user waits; processor time
# (user + system) moves less when other programs share the machine.
#   bench/window.sh [--undo]
# --undo also times each tool's undo of the run it just made (quendal-batch --undo, the
# window's Un&do).
# Environment:
#   QUENDAL_BENCH_FILES   files per folder (default 1000: 100 000 files, workload 1's size)
#   QUENDAL_BENCH_RUNS    rounds (default 10)
#   QUENDAL_BENCH_TMP     where the tree is made (default /var/tmp)
#   QUENDAL_BUILD_DIR     the build to measure (default build-bench, a Release build made here)
#   QUENDAL_BENCH_TSV     a file to which every time is appended: tool, wall s, processor s
set -euo pipefail
cd "$(dirname "$0")/.."
undo=0
[ "${1:-}" = --undo ] && undo=1
files=${QUENDAL_BENCH_FILES:-1000}
rounds=${QUENDAL_BENCH_RUNS:-10}
build=${QUENDAL_BUILD_DIR:-build-bench}
if [ -z "${QUENDAL_BUILD_DIR:-}" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUENDAL_BUILD_TESTS=OFF >/dev/null
fi
cmake --build "$build" --target quendal-batch quendal-run-bench >/dev/null
qb=$build/cli/quendal-batch
window=$build/app/quendal-run-bench
work=$(mktemp -d "${QUENDAL_BENCH_TMP:-/var/tmp}/quendal-window.XXXXXX")
trap 'rm -rf "$work"' EXIT
cc -O2 -o "$work/gen" bench/gen.c
W=$work/w
export XDG_STATE_HOME=$work/state QT_QPA_PLATFORM=offscreen
times=$work/times.tsv
: >"$times"

# A fresh tree, and no journal of earlier rounds: every run and undo starts from the same
# state (the window's undo looks for the next run to undo among those kept).
fresh() { rm -rf "$W" "$XDG_STATE_HOME" && "$work/gen" tree "$W" 10 9 "$files" && sync; }

# timed NAME COMMAND...: appends NAME, wall and processor seconds of the command's process.
timed() {
  local name=$1 TIMEFORMAT='%3R %3U %3S' spent
  shift
  spent=$({ time "$@" >/dev/null 2>&1; } 2>&1)
  read -r wall user system <<<"$spent"
  printf '%s\t%s\t%s\n' "$name" "$wall" "$(python3 -c "print($user + $system)")" >>"$times"
}

batch_round() {
  fresh
  timed quendal-batch "$qb" -q -l "$W" -s --replace foo --with bar --case upper
  [ "$undo" = 1 ] && timed "quendal-batch --undo" "$qb" -q --undo
  return 0
}

window_round() {
  fresh
  local args=("$W" foo bar)
  [ "$undo" = 1 ] && args=(--undo "${args[@]}")
  "$window" "${args[@]}" 2>/dev/null >"$work/window.out" || echo "the window's run failed" >&2
  while IFS=$'\t' read -r what wall processor line; do
    printf '%s\t%s\t%s\n' "$([ "$what" = run ] && echo window || echo "window undo")" \
      "$wall" "$processor" >>"$times"
    echo "  $what: $line" >&2
  done <"$work/window.out"
}

mkdir -p "$work/empty"
timed start "$qb" -q -l "$work/empty" -s --replace foo --with bar --case upper --no-journal
echo "quendal-batch's start (an empty folder): $(cut -f2 "$times") s" >&2
: >"$times"
for ((i = 1; i <= rounds; i++)); do
  echo "round $i of $rounds" >&2
  if ((i % 2)); then
    batch_round
    window_round
  else
    window_round
    batch_round
  fi
done
[ -n "${QUENDAL_BENCH_TSV:-}" ] && cat "$times" >>"$QUENDAL_BENCH_TSV"

python3 - "$times" "$((files * 100))" <<'PY'
import statistics, sys
wall, cpu = {}, {}
for line in open(sys.argv[1]):
    tool, w, c = line.rstrip("\n").split("\t")
    wall.setdefault(tool, []).append(float(w))
    cpu.setdefault(tool, []).append(float(c))
print(f"{sys.argv[2]} files, {len(wall['window'])} rounds; seconds: median (min-max)")
print(f"{'':22} {'wall':>22} {'processor':>22}")
def spread(values):
    return f"{statistics.median(values):.3f} ({min(values):.3f}-{max(values):.3f})"
for tool in wall:
    print(f"{tool:22} {spread(wall[tool]):>22} {spread(cpu[tool]):>22}")
def ratios(ours, theirs):
    for name, times in (("wall", wall), ("processor", cpu)):
        rounds = sorted(o / t for o, t in zip(times[ours], times[theirs]))
        print(f"{ours} / {theirs}, {name}: {statistics.median(times[ours]) / statistics.median(times[theirs]):.3f}"
              f" (medians); per round {rounds[0]:.3f}-{rounds[-1]:.3f}, median {statistics.median(rounds):.3f}")
ratios("window", "quendal-batch")
if "window undo" in wall:
    ratios("window undo", "quendal-batch --undo")
PY
