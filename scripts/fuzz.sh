#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ (clang, ASan + UBSan) in build-fuzz/ and runs them.
#
# Usage: scripts/fuzz.sh [TARGET|all] [SECONDS]
#   TARGET   mask, search, names, pattern, options, dos_attrib, escape, run, journal (default:
#            all, one after the other;
#            escape where cli/ quotes names)
#   SECONDS  how long each target runs (default 60); 0 only replays the kept inputs
#
# Each target first replays the inputs kept in fuzz/corpus/TARGET, then fuzzes from them
# (read only) and from what earlier runs found in build-fuzz/corpus/TARGET. A crash, sanitizer report or disagreement with the
# reference stops the target and leaves the input in build-fuzz/findings/TARGET/; the script
# then fails. A fixed finding belongs in fuzz/corpus/TARGET/ as a regression case.
set -euo pipefail
cd "$(dirname "$0")/.."

all_targets=(mask search names pattern options dos_attrib)
[ -f cli/quoting.cpp ] && all_targets+=(escape)
all_targets+=(run)
all_targets+=(journal)
what=${1:-all}
seconds=${2:-60}
build=build-fuzz

# The longest input each target makes while fuzzing: a name or an argument list is short, a
# text may be long, a run's tree and settings fit in 512 bytes; masks stay at 2048 bytes, where the reference's table of every (mask,
# name) pair is still quick (the kept inputs, replayed whole, go far beyond).
max_len() {
  case "$1" in
    names | options | escape | dos_attrib) echo 1024 ;;
    run) echo 512 ;;
    mask) echo 2048 ;;
    *) echo 4096 ;;
  esac
}

dictionary() {
  case "$1" in
    mask) echo fuzz/dict/mask.dict ;;
    search | names) echo fuzz/dict/names.dict ;;
    options) echo fuzz/dict/options.dict ;;
    pattern) echo fuzz/dict/pattern.dict ;;
    escape) echo fuzz/dict/escape.dict ;;
    run) echo fuzz/dict/run.dict ;;
    journal) echo fuzz/dict/journal.dict ;;
    dos_attrib) echo fuzz/dict/dos_attrib.dict ;;
  esac
}

if [ "$what" = all ]; then
  targets=("${all_targets[@]}")
else
  targets=("$what")
fi

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_COMPILER=clang++ -DQUENDAL_FUZZ=ON >/dev/null
cmake --build "$build" -j "$(nproc)" --target "${targets[@]/#/fuzz_}"

# Replays every kept input whole (a fuzzing run cuts inputs to its longest length), then
# fuzzes from them.
fuzz_target() {
  local target=$1 binary="$build/fuzz/fuzz_$1"
  mkdir -p "$build/corpus/$target" "$build/findings/$target"
  local kept=("fuzz/corpus/$target"/*) log="$build/findings/$target/replay.log"
  echo "== fuzz $target: replay the ${#kept[@]} inputs of fuzz/corpus/$target"
  if ! "$binary" -artifact_prefix="$build/findings/$target/" "${kept[@]}" >"$log" 2>&1; then
    cat "$log"
    return 1
  fi
  [ "$seconds" = 0 ] && return 0
  echo "== fuzz $target for ${seconds}s"
  "$binary" -max_total_time="$seconds" -max_len="$(max_len "$target")" -timeout=20 \
    -dict="$(dictionary "$target")" -artifact_prefix="$build/findings/$target/" \
    -print_final_stats=1 "$build/corpus/$target" "fuzz/corpus/$target"
}

failed=()
for target in "${targets[@]}"; do
  if ! fuzz_target "$target"; then
    echo "fuzz $target: FINDING in $build/findings/$target/ (replay: $build/fuzz/fuzz_$target FILE)" >&2
    failed+=("$target")
  fi
done

if [ "${#failed[@]}" -ne 0 ]; then
  echo "fuzzing found faults in: ${failed[*]}" >&2
  exit 1
fi
