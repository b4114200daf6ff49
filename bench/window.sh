#!/usr/bin/env bash
# The window's run against quendal-batch on workload 1 (bench/run.sh): the same tree (10
# folders with 9 subfolders each, FILES empty files "file_foo_N.txt" in each of the 100
# folders), the same change (foo -> bar in the names, upper case, subfolders included, every
# file, journaled). The window runs without a display (QT_QPA_PLATFORM=offscreen) and is
# driven by app/run_bench.cpp, which clicks R&eplace as a user would and times the run from
# the click until it returns (not the start of Qt). quendal-batch is timed as a whole
# process; its start alone (an empty folder) is printed too, to show how little of its
# figure it is. Rounds alternate the order (batch then window, window then batch); each
# run gets a fresh tree and a sync before it.
#   bench/window.sh [--undo]
# --undo times each tool's undo of the run it just made, too (quendal-batch --undo, the
# window's Un&do).
# Environment:
#   QUENDAL_BENCH_FILES   files per folder (default 1000: 100 000 files, workload 1's size)
#   QUENDAL_BENCH_RUNS    rounds (default 10)
#   QUENDAL_BENCH_TMP     where the tree is made (default /var/tmp)
#   QUENDAL_BUILD_DIR     the build to measure (default build-bench, a Release build)
#   QUENDAL_BENCH_TSV     a file to which the times are appended as "tool<TAB>seconds"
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

fresh() { rm -rf "$W" && "$work/gen" tree "$W" 10 9 "$files" && sync; }

# Seconds since the epoch, with microseconds, without starting a process.
now() { echo "${EPOCHREALTIME/,/.}"; }

batch_round() {
  fresh
  local start end
  start=$(now)
  "$qb" -q -l "$W" -s --replace foo --with bar --case upper
  end=$(now)
  echo -e "quendal-batch\t$(python3 -c "print($end - $start)")" >>"$times"
  if [ "$undo" = 1 ]; then
    start=$(now)
    "$qb" -q --undo
    end=$(now)
    echo -e "quendal-batch --undo\t$(python3 -c "print($end - $start)")" >>"$times"
  fi
}

window_round() {
  fresh
  local args=("$W" foo bar)
  [ "$undo" = 1 ] && args=(--undo "${args[@]}")
  "$window" "${args[@]}" 2>/dev/null | while IFS=$'\t' read -r what seconds line; do
    case $what in
      run) echo -e "window\t$seconds" >>"$times" ;;
      undo) echo -e "window undo\t$seconds" >>"$times" ;;
    esac
    echo "  $what: $line" >&2
  done
}

mkdir -p "$work/empty"
echo "quendal-batch's start (an empty folder): $(
  start=$(now)
  "$qb" -q -l "$work/empty" -s --replace foo --with bar --case upper --no-journal
  end=$(now)
  python3 -c "print(f'{($end - $start) * 1000:.1f} ms')"
)" >&2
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
times = {}
for line in open(sys.argv[1]):
    tool, seconds = line.rstrip("\n").split("\t")
    times.setdefault(tool, []).append(float(seconds))
print(f"{sys.argv[2]} files, {len(times['window'])} rounds (seconds)")
print(f"{'':24} {'median':>8} {'min':>8} {'max':>8}")
for tool, values in times.items():
    print(f"{tool:24} {statistics.median(values):8.3f} {min(values):8.3f} {max(values):8.3f}")
def ratios(window, batch):
    pairs = [w / b for w, b in zip(times[window], times[batch])]
    print(f"{window} / {batch}: {statistics.median(times[window]) / statistics.median(times[batch]):.3f}"
          f" (medians); per round {min(pairs):.3f}-{max(pairs):.3f}, median {statistics.median(pairs):.3f}")
ratios("window", "quendal-batch")
if "window undo" in times:
    ratios("window undo", "quendal-batch --undo")
PY
