#!/usr/bin/env bash
# Measures quendal-batch against the tools users reach for, as whole processes, side by
# side: installs the peers, makes a release build, generates each workload in a temporary
# folder, times every tool with hyperfine (fresh workload before every run, median of
# several runs), checks that each tool did the job, and prints a table of medians and
# ratios; the table is also written to bench/RESULTS.md.
#
# Environment:
#   QUENDAL_BENCH_SCALE  workload size as a fraction of the full size (default 1)
#   QUENDAL_BENCH_RUNS   timed runs per tool (default 5)
#   QUENDAL_BENCH_ONLY   which workloads to run, e.g. "14" (default "12345")
#   QUENDAL_BENCH_TMP    where the workloads are made (default /var/tmp); several folders
#                        separated by ':' measure each in turn, one section per folder
#                        (bench/RESULTS.md was made with /var/tmp:/dev/shm: ext4 and tmpfs)
#   QUENDAL_BENCH_OUT    the results file (default bench/RESULTS.md; "-" for none)
# Content workloads also time quendal-batch with QUENDAL_NO_SYNC=1, its run without the
# flushes that make a rewrite survive a power cut: the price of durability, side by side.
# Every workload also times quendal-batch with --no-journal: the price of being undoable.
# Workload 1 also times the window's own run against quendal-batch (bench/window.sh: the
# window without a display, driven by quendal-run-bench, in rounds that alternate with
# quendal-batch on fresh trees): rows "1w", wall time and processor time.
# bench/power_cut.sh checks what each tool's files look like after a power cut.
# bench/NOTES.md, the analysis of the figures, is appended to the results file.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

if [[ ${QUENDAL_BENCH_TMP:-} == *:* ]]; then
  out=${QUENDAL_BENCH_OUT:-$root/bench/RESULTS.md}
  parts=$(mktemp -d)
  trap 'rm -rf "$parts"' EXIT
  IFS=: read -ra places <<<"$QUENDAL_BENCH_TMP"
  for i in "${!places[@]}"; do
    QUENDAL_BENCH_TMP=${places[$i]} QUENDAL_BENCH_OUT=$parts/$i.md QUENDAL_BENCH_NOTES=0 "$0"
  done
  [ "$out" = "-" ] && exit 0
  {
    echo "# Benchmark results"
    for i in "${!places[@]}"; do
      echo
      echo "## $(df --output=fstype "${places[$i]}" | tail -1) (\`${places[$i]}\`)"
      tail -n +2 "$parts/$i.md"
    done
    echo
    cat "$root/bench/NOTES.md"
  } >"$out"
  echo "Written to $out" >&2
  exit 0
fi
source scripts/deps.sh
quendal_install bench

scale=${QUENDAL_BENCH_SCALE:-1}
runs=${QUENDAL_BENCH_RUNS:-5}
only=${QUENDAL_BENCH_ONLY:-12345}
out=${QUENDAL_BENCH_OUT:-$root/bench/RESULTS.md}
scaled() { python3 -c "import sys; print(max(1, round($1 * float(sys.argv[1]))))" "$scale"; }

echo "== release build" >&2
build=$root/build-bench
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUENDAL_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" --target quendal-batch quendal-run-bench >/dev/null
tools=$build/bench
mkdir -p "$tools"
for c in gen floor_rename floor_attributes; do
  cc -O2 -Wall -o "$tools/$c" "bench/$c.c"
done
qb=$build/cli/quendal-batch
gen=$tools/gen

work=$(mktemp -d "${QUENDAL_BENCH_TMP:-/var/tmp}/quendal-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
W=$work/w
results=$work/results.tsv
# Runs are journaled (so they can be undone) into the work folder, not the user's state.
export XDG_STATE_HOME=$work/state
: >"$results"

# measure WORKLOAD PREPARE NAME COMMAND [NAME COMMAND ...]: hyperfine over every command,
# the same PREPARE before each run; appends "workload<TAB>name<TAB>median<TAB>min" rows.
measure() {
  local workload=$1 prepare=$2
  shift 2
  local args=() names=()
  while [ $# -gt 0 ]; do
    names+=("$1")
    args+=(-n "$1" "$2")
    shift 2
  done
  hyperfine --style basic --runs "$runs" --prepare "$prepare" \
    --export-json "$work/w$workload.json" "${args[@]}" >&2
  python3 - "$work/w$workload.json" "$workload" >>"$results" <<'PY'
import json, sys
for r in json.load(open(sys.argv[1]))["results"]:
    print(f"{sys.argv[2]}\t{r['command']}\t{r['median']:.4f}\t{r['min']:.4f}")
PY
}

# check WHAT CONDITION: a tool that did not do the job is reported, not hidden.
check() {
  if ! eval "$2"; then
    echo "CHECK FAILED: $1" >&2
    echo "$1" >>"$work/failed"
  fi
}

# Peak resident memory in KiB of one run of COMMAND (after PREPARE).
peak_kib() {
  eval "$1"
  /usr/bin/time -v bash -c "$2" 2>&1 >/dev/null | awk -F': ' '/Maximum resident/ {print $2}'
}

tree_files=$(scaled 1000)
text_files=$(scaled 1000)
large_mib=$(scaled 1024)
fresh_tree="rm -rf $W && $gen tree $W 10 9 $tree_files && sync"

if [[ $only == *1* ]]; then
  echo "== 1. rename: $((tree_files * 100)) files in 100 folders, replace + upper case" >&2
  total=$((tree_files * 100))
  q1="$qb -q -l $W -s --replace foo --with bar --case upper"
  f1="$tools/floor_rename $W"
  p1="find $W -type f -print0 | xargs -0 file-rename -d 's/foo/bar/g; \$_ = uc'"
  m1="(cd $W && mmv ';*foo*' '#1#u2BAR#u3')"
  renamed_ok="[ \$(find $W -type f -name 'FILE_BAR_*.TXT' | wc -l) -eq $total ]"
  for cmd in "$q1" "$f1" "$p1" "$m1"; do
    eval "$fresh_tree" && eval "$cmd" && check "rename by: $cmd" "$renamed_ok"
  done
  measure 1 "$fresh_tree" quendal-batch "$q1" "quendal-batch, no journal" "$q1 --no-journal" \
    floor "$f1" file-rename "$p1" mmv "$m1"
  echo "== 1w. the window's run against quendal-batch, alternating" >&2
  QUENDAL_BUILD_DIR=$build QUENDAL_BENCH_RUNS=$runs QUENDAL_BENCH_FILES=$tree_files \
    QUENDAL_BENCH_TMP=$work QUENDAL_BENCH_TSV=$work/window.tsv bench/window.sh >&2
  python3 - "$work/window.tsv" >>"$results" <<'PY'
import statistics, sys
times = {}
for line in open(sys.argv[1]):
    tool, wall, processor = line.rstrip("\n").split("\t")
    times.setdefault(tool, []).append((float(wall), float(processor)))
for workload, column in (("1w", 0), ("1wp", 1)):
    for tool, name in (("quendal-batch", "quendal-batch"), ("window", "window (offscreen)")):
        values = [t[column] for t in times[tool]]
        print(f"{workload}\t{name}\t{statistics.median(values):.4f}\t{min(values):.4f}")
PY
fi

if [[ $only == *5* ]]; then
  echo "== 5. rename: $((tree_files * 100)) files with names beyond ASCII, replace + upper case" >&2
  total=$((tree_files * 100))
  fresh_utf8="rm -rf $W && $gen tree-utf8 $W 10 9 $tree_files && sync"
  q5="$qb -q -l $W -s --replace foo --with bar --case upper"
  # The floor upper-cases ASCII bytes only (its names come out wrong): the system calls' cost.
  f5="$tools/floor_rename $W"
  renamed5_ok="[ \$(find $W -type f -name 'ÉTÉ_BAR_*_ΣΟΦΊΑ_ФАЙЛ.TXT' | wc -l) -eq $total ]"
  eval "$fresh_utf8" && eval "$q5" && check "rename by: $q5" "$renamed5_ok"
  measure 5 "$fresh_utf8" quendal-batch "$q5" floor "$f5"
fi

if [[ $only == *2* ]]; then
  echo "== 2. attributes: set hidden, clear archive on $((tree_files * 100)) files" >&2
  q2="$qb -q -l $W -s --set h --clear a"
  f2="$tools/floor_attributes $W"
  attrs_ok="[ \$(getfattr -R -m user.DOSATTRIB -d $W 2>/dev/null | grep -c '^user.DOSATTRIB=\"0x2\"\$') -eq \$((tree_files * 100)) ]"
  for cmd in "$q2" "$f2"; do
    eval "$fresh_tree" && eval "$cmd" && check "attributes by: $cmd" "$attrs_ok"
  done
  measure 2 "$fresh_tree" quendal-batch "$q2" "quendal-batch, no journal" "$q2 --no-journal" \
    floor "$f2"
fi

if [[ $only == *3* ]]; then
  echo "== 3. contents: $((text_files * 20)) files of 4 KiB, replace a word" >&2
  fresh_texts="rm -rf $W && $gen texts $W 20 $text_files 4096 && sync"
  q3="$qb -q -l $W -s --replace-in-file alpha --with-in-file omega --in-file-case-sensitive"
  n3="QUENDAL_NO_SYNC=1 $q3"
  s3="find $W -type f -exec sed -i 's/alpha/omega/g' {} +"
  d3="find $W -type f -exec sd -s alpha omega {} +"
  r3="find $W -type f -exec rpl -q -F alpha omega {} + 2>/dev/null"
  texts_ok="! grep -rq alpha $W && [ \$(grep -rl omega $W | wc -l) -eq $((text_files * 20)) ]"
  for cmd in "$q3" "$n3" "$s3" "$d3" "$r3"; do
    eval "$fresh_texts" && eval "$cmd" && check "contents by: $cmd" "$texts_ok"
  done
  measure 3 "$fresh_texts" quendal-batch "$q3" "quendal-batch, no journal" "$q3 --no-journal" \
    "quendal-batch, no sync" "$n3" "sed -i" "$s3" \
    sd "$d3" rpl "$r3"
fi

if [[ $only == *4* ]]; then
  echo "== 4. contents: one file of $large_mib MiB, scattered matches" >&2
  mkdir -p "$work/large"
  master=$work/large/master
  big=$W/big
  $gen large "$master" "$large_mib"
  fresh_big="rm -rf $W && mkdir -p $W && cp --reflink=never $master $big && sync"
  q4="$qb -q -l $W -n big --replace-in-file needle --with-in-file pinned --in-file-case-sensitive"
  n4="QUENDAL_NO_SYNC=1 $q4"
  s4="sed -i 's/needle/pinned/g' $big"
  d4="sd -s needle pinned $big"
  c4="cp --reflink=never $big $W/copy"
  # What any safe in-place rewrite pays on top of the copy: putting the copy in the file's
  # place with one rename (which makes ext4 allocate and start writing the new data).
  r4="cp --reflink=never $big $W/copy && mv $W/copy $big"
  # The same, durable: the copy's bytes on the disk before the rename.
  y4="cp --reflink=never $big $W/copy && sync -d $W/copy && mv $W/copy $big"
  big_ok="[ \$(grep -c pinned $big) -eq $large_mib ] && ! grep -q needle $big"
  for cmd in "$q4" "$n4" "$s4" "$d4"; do
    eval "$fresh_big" && eval "$cmd" && check "large file by: $cmd" "$big_ok"
  done
  measure 4 "$fresh_big" quendal-batch "$q4" "quendal-batch, no journal" "$q4 --no-journal" \
    "quendal-batch, no sync" "$n4" "sed -i" "$s4" \
    sd "$d4" "cp (floor)" "$c4" "cp + rename over" "$r4" "cp + fdatasync + rename over" "$y4"
  for pair in "quendal-batch|$q4" "sed -i|$s4" "sd|$d4" "cp (floor)|$c4" \
    "cp + rename over|$r4"; do
    printf '4\t%s\t%s\n' "${pair%%|*}" "$(peak_kib "$fresh_big" "${pair#*|}")" >>"$work/peak.tsv"
  done
fi

echo "== results" >&2
table=$(python3 - "$results" "$work/peak.tsv" "$large_mib" <<'PY'
import os, sys
rows = [l.rstrip("\n").split("\t") for l in open(sys.argv[1]) if l.strip()]
peak = {}
if os.path.exists(sys.argv[2]):
    for l in open(sys.argv[2]):
        w, name, kib = l.rstrip("\n").split("\t")
        peak[name] = int(kib) if kib else None
mib = int(sys.argv[3])
titles = {"1": "1. rename (replace + upper case)",
          "1w": "1w. rename, the window's run (rounds alternating with quendal-batch)",
          "1wp": "1w. the same, processor time (user + system)",
          "2": "2. attributes (+h -a)",
          "3": "3. contents, many 4 KiB files", "4": f"4. contents, one {mib} MiB file",
          "5": "5. rename, names beyond ASCII (replace + upper case)"}
goals = {"1": {"floor": ("le", 1.1), "file-rename": ("lt", 1.0), "mmv": ("lt", 1.0)},
         "1w": {"window (offscreen)": ("ge", 0.97)},
         "1wp": {"window (offscreen)": ("ge", 0.97)},
         "2": {"floor": ("le", 1.3)},
         "3": {"quendal-batch, no sync": ("le", 1.2), "sed -i": ("lt", 1.0), "sd": ("lt", 1.0),
               "rpl": ("lt", 1.0)},
         "4": {"cp (floor)": ("tp", 0.7), "cp + rename over": ("le", 1.1), "sed -i": ("lt", 1.0),
               "sd": ("lt", 1.0)},
         "5": {}}
out = ["| workload | tool | median (s) | quendal-batch / tool | goal | met |",
       "| --- | --- | ---: | ---: | --- | --- |"]
for w in sorted({r[0] for r in rows}):
    med = {r[1]: float(r[2]) for r in rows if r[0] == w}
    ours = med.get("quendal-batch")
    for name, t in med.items():
        ratio = ours / t if ours and t else float("nan")
        goal, met = "", ""
        g = goals[w].get(name)
        if g:
            kind, bound = g
            if kind == "le":
                goal, ok = f"≤ {bound} × {name}", ratio <= bound
            elif kind == "lt":
                goal, ok = f"faster than {name}", ratio < 1.0
            elif kind == "ge":
                goal, ok = f"≥ {bound} (within {100 - bound * 100:.0f} % of quendal-batch)", ratio >= bound
            else:
                goal, ok = f"≥ {bound} × cp throughput ({t / ours:.2f})", t / ours >= bound
            met = "yes" if ok else "**no**"
        extra = f" ({mib * 1.048576 / t:.0f} MB/s)" if w == "4" else ""
        out.append(f"| {titles[w]} | {name} | {t:.3f}{extra} | {ratio:.2f} | {goal} | {met} |")
if peak:
    out += ["", "Peak resident memory, workload 4 (`/usr/bin/time -v`):", "",
            "| tool | peak RSS (MiB) | goal | met |", "| --- | ---: | --- | --- |"]
    for name, kib in peak.items():
        goal = "< 20 MiB" if name == "quendal-batch" else ""
        met = ("yes" if kib / 1024 < 20 else "**no**") if name == "quendal-batch" and kib else ""
        out.append(f"| {name} | {kib / 1024:.1f} | {goal} | {met} |" if kib else f"| {name} | ? | | |")
print("\n".join(out))
PY
)
echo "$table"
if [ -f "$work/failed" ]; then
  echo "Tools that did not do the job (their times mean nothing):" >&2
  cat "$work/failed" >&2
fi

if [ "$out" != "-" ]; then
  {
    echo "# Benchmark results"
    echo
    echo "Measured $(date -u '+%Y-%m-%d %H:%M UTC') by \`bench/run.sh\` on $(nproc) cores"
    echo "($(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //'), $(df --output=fstype "$work" | tail -1)"
    echo "file system), scale $scale, $runs runs per tool, medians; hyperfine prepares a fresh"
    echo "workload (and syncs) before every run. Ratios above 1 mean quendal-batch is slower."
    echo
    echo "$table"
    if [ -f "$work/failed" ]; then
      echo
      echo "Checks that failed:"
      sed 's/^/- /' "$work/failed"
    fi
    if [ "${QUENDAL_BENCH_NOTES:-1}" = 1 ] && [ -f "$root/bench/NOTES.md" ]; then
      echo
      cat "$root/bench/NOTES.md"
    fi
  } >"$out"
  echo "Written to $out" >&2
fi
