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
#   QUENDAL_BENCH_ONLY   which workloads to run, e.g. "14" (default "12345678d"; workload 9,
#                        a million files, runs only when named: it needs ~1.1 million inodes
#                        free where the workloads are made); the pattern
#                        workloads 6, 7 and 8 are compared with workloads 1 and 4 of the
#                        same run where those run too; "d" is the diff of a dry run
#   QUENDAL_BENCH_TMP    where the workloads are made (default /var/tmp); several folders
#                        separated by ':' measure each in turn, one section per folder
#                        (bench/RESULTS.md was made with /var/tmp:/dev/shm: ext4 and tmpfs)
#   QUENDAL_BENCH_OUT    the results file (default bench/RESULTS.md; "-" for none)
#   QUENDAL_BENCH_WRITER_MIB  when set, workload 3 is also timed (row 3b, quendal-batch and
#                        sed -i) while another program writes that many MiB to the same
#                        file system (dd with conv=fdatasync, started a second before
#                        each timed run): what the run's flushes wait for besides its own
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
only=${QUENDAL_BENCH_ONLY:-12345678d}
out=${QUENDAL_BENCH_OUT:-$root/bench/RESULTS.md}
scaled() { python3 -c "import sys; print(max(1, round($1 * float(sys.argv[1]))))" "$scale"; }

echo "== release build" >&2
build=$root/build-bench
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUENDAL_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" --target quendal-batch quendal-run-bench >/dev/null
tools=$build/bench
mkdir -p "$tools"
for c in gen floor_rename floor_attributes floor_attributes_at; do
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
  # The floor with write-ahead: each group of 2 048 renames recorded and flushed first.
  a1="$tools/floor_rename $W $work/floor-journal 2048"
  # And what the run owes besides: names in sorted order, never over another, one syncfs.
  o1="$tools/floor_rename $W $work/floor-journal 2048 strict"
  renamed_ok="[ \$(find $W -type f -name 'FILE_BAR_*.TXT' | wc -l) -eq $total ]"
  for cmd in "$q1" "$f1" "$a1" "$o1" "$p1" "$m1"; do
    eval "$fresh_tree" && eval "$cmd" && check "rename by: $cmd" "$renamed_ok"
  done
  measure 1 "$fresh_tree" quendal-batch "$q1" "quendal-batch, no journal" "$q1 --no-journal" \
    floor "$f1" "floor, write-ahead" "$a1" "floor, write-ahead, sorted, no clobber, synced" "$o1" \
    file-rename "$p1" mmv "$m1"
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
  # By folder descriptor as quendal-batch does it, and with write-ahead (groups of 1 024).
  d2="$tools/floor_attributes_at $W"
  a2="$tools/floor_attributes_at $W $work/floor-journal 1024"
  o2="$tools/floor_attributes_at $W $work/floor-journal 1024 synced"
  attrs_ok="[ \$(getfattr -R -m user.DOSATTRIB -d $W 2>/dev/null | grep -c '^user.DOSATTRIB=\"0x2\"\$') -eq \$((tree_files * 100)) ]"
  for cmd in "$q2" "$f2" "$d2" "$a2" "$o2"; do
    eval "$fresh_tree" && eval "$cmd" && check "attributes by: $cmd" "$attrs_ok"
  done
  measure 2 "$fresh_tree" quendal-batch "$q2" "quendal-batch, no journal" "$q2 --no-journal" \
    floor "$f2" "floor by descriptor" "$d2" "floor by descriptor, write-ahead" "$a2" \
    "floor by descriptor, write-ahead, synced" "$o2"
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
  if [ -n "${QUENDAL_BENCH_WRITER_MIB:-}" ]; then
    # The writer of one run is waited for, and its file removed, before the next tree.
    writer=$work/writer
    wait_writer="while [ -s $writer.pid ] && kill -0 \$(cat $writer.pid) 2>/dev/null; do sleep 0.2; done; rm -f $writer $writer.pid"
    start_writer="(dd if=/dev/zero of=$writer bs=1M count=$QUENDAL_BENCH_WRITER_MIB conv=fdatasync status=none </dev/null >/dev/null 2>&1 & echo \$! >$writer.pid); sleep 1"
    measure 3b "$wait_writer; $fresh_texts && $start_writer" quendal-batch "$q3" "sed -i" "$s3"
    eval "$wait_writer"
  fi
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

# The pattern workloads: one regular expression with groups, for names (6) and for contents
# (7 and 8, the same expression), beside the literal commands of workloads 1 and 4.
if [[ $only == *6* ]]; then
  total=$((tree_files * 100))
  echo "== 6. rename: $total files, regular expression ^(.*)_draft(\d+)\$ -> \$1-v\$2" >&2
  fresh_draft="rm -rf $W && $gen tree-draft $W 10 9 $tree_files && sync"
  q6="$qb -q -l $W -s --regex --replace '^(.*)_draft(\d+)\$' --with '\$1-v\$2'"
  # Workload 1's literal command on the same tree (it renames every file as well): the A/B
  # within one hyperfine batch, as the machine's noise goes.
  l6="$qb -q -l $W -s --replace foo --with bar --case upper"
  p6="find $W -type f -print0 | xargs -0 file-rename -d 's/^(.*)_draft(\d+)\$/\$1-v\$2/'"
  regex6_ok="[ \$(find $W -type f -name 'file_foo_*-v[1-9]' | wc -l) -eq $total ]"
  literal6_ok="[ \$(find $W -type f -name 'FILE_BAR_*_DRAFT[1-9]' | wc -l) -eq $total ]"
  for cmd in "$q6" "$p6"; do
    eval "$fresh_draft" && eval "$cmd" && check "regex rename by: $cmd" "$regex6_ok"
  done
  eval "$fresh_draft" && eval "$l6" && check "literal rename by: $l6" "$literal6_ok"
  measure 6 "$fresh_draft" quendal-batch "$q6" "quendal-batch, literal (workload 1's command)" "$l6" \
    file-rename "$p6"
fi

# A version line, and the regular expression that takes it apart, in each tool's dialect:
# PCRE2 (quendal-batch, perl), POSIX extended (sed -E) and Rust's (sd).
version='version = "1.2"'
pcre_search='version = "(\d+)\.(\d+)"'
pcre_with='version = "$1.$2.0"'
ere_search='version = "([0-9]+)\.([0-9]+)"'
ere_with='version = "\1.\2.0"'
sd_with='version = "${1}.${2}.0"'
# shell-quoted once for the command strings hyperfine runs
qs() { printf '%q' "$1"; }

if [[ $only == *7* ]]; then
  echo "== 7. contents: $((text_files * 20)) files of 4 KiB, a regular expression with groups" >&2
  fresh_versions="rm -rf $W && $gen texts $W 20 $text_files 4096 $(qs "$version") && sync"
  q7="$qb -q -l $W -s --in-file-regex --replace-in-file $(qs "$pcre_search") --with-in-file $(qs "$pcre_with") --in-file-case-sensitive"
  n7="QUENDAL_NO_SYNC=1 $q7"
  s7="find $W -type f -exec sed -i -E $(qs "s/$ere_search/$ere_with/g") {} +"
  r7="find $W -type f -exec perl -pi -e $(qs "s/$pcre_search/$pcre_with/g") {} +"
  d7="find $W -type f -exec sd $(qs "$pcre_search") $(qs "$sd_with") {} +"
  versions_ok="! grep -rqF $(qs "$version") $W && [ \$(grep -rlF 'version = \"1.2.0\"' $W | wc -l) -eq $((text_files * 20)) ]"
  for cmd in "$q7" "$n7" "$s7" "$r7" "$d7"; do
    eval "$fresh_versions" && eval "$cmd" && check "regex contents by: $cmd" "$versions_ok"
  done
  measure 7 "$fresh_versions" quendal-batch "$q7" "quendal-batch, no sync" "$n7" \
    "sed -i -E" "$s7" "perl -pi" "$r7" sd "$d7"
fi

if [[ $only == *8* ]]; then
  echo "== 8. contents: one file of $large_mib MiB, the same regular expression" >&2
  mkdir -p "$work/large"
  vmaster=$work/large/versions
  big=$W/big
  $gen large "$vmaster" "$large_mib" "$version"
  fresh_vbig="rm -rf $W && mkdir -p $W && cp --reflink=never $vmaster $big && sync"
  q8="$qb -q -l $W -n big --in-file-regex --replace-in-file $(qs "$pcre_search") --with-in-file $(qs "$pcre_with") --in-file-case-sensitive"
  # The literal replacement that gives the same bytes, as workload 4 runs it: the A/B.
  l8="$qb -q -l $W -n big --replace-in-file $(qs "$version") --with-in-file 'version = \"1.2.0\"' --in-file-case-sensitive"
  s8="sed -i -E $(qs "s/$ere_search/$ere_with/g") $big"
  d8="sd $(qs "$pcre_search") $(qs "$sd_with") $big"
  vbig_ok="[ \$(grep -cF 'version = \"1.2.0\"' $big) -eq $large_mib ] && ! grep -qF $(qs "$version") $big"
  for cmd in "$q8" "$l8" "$s8" "$d8"; do
    eval "$fresh_vbig" && eval "$cmd" && check "regex large file by: $cmd" "$vbig_ok"
  done
  measure 8 "$fresh_vbig" quendal-batch "$q8" "quendal-batch, literal (workload 4's way)" "$l8" \
    "sed -i -E" "$s8" sd "$d8"
  for pair in "quendal-batch|$q8" "quendal-batch, literal (workload 4's way)|$l8" "sed -i -E|$s8" \
    "sd|$d8"; do
    printf '8\t%s\t%s\n' "${pair%%|*}" "$(peak_kib "$fresh_vbig" "${pair#*|}")" >>"$work/peak.tsv"
  done
fi

# The diff a dry run shows (--dry-run --diff) where every line end of a file is replaced, so
# that all its lines become one: against diff -u of the same pair of files, and against the
# run that makes the change. Sizes are fixed (1, 4 and 30 MiB), not scaled.
if [[ $only == *d* ]]; then
  for mib in 1 4 30; do
    echo "== d$mib. --dry-run --diff: $mib MiB of CR LF lines merged into one" >&2
    mkdir -p "$work/crlf"
    old=$work/crlf/old-$mib
    new=$work/crlf/new-$mib
    head -c $((mib << 20)) < <(yes $'line of text 1234567890 abcdefghij\r') >"$old"
    tr '\n' '|' <"$old" >"$new"
    fresh_crlf="rm -rf $W && mkdir -p $W && cp $old $W/crlf.txt && sync"
    merge="-n crlf.txt --in-file-regex --replace-in-file $(qs '(?<=\r)\n') --with-in-file '|'"
    qd="$qb -l $W $merge --dry-run --diff"
    ud="diff -u $old $new >/dev/null || [ \$? -eq 1 ]"
    rd="$qb -q -l $W $merge"
    eval "$fresh_crlf"
    check "the dry run's diff, applied by patch" \
      "$qd 2>/dev/null | patch -s -F0 -o $work/crlf/patched $old && cmp -s $work/crlf/patched $new"
    eval "$rd" && check "merge by: $rd" "cmp -s $W/crlf.txt $new"
    measure "d$mib" "$fresh_crlf" quendal-batch "$qd" "diff -u" "$ud" \
      "quendal-batch, the run itself" "$rd"
  done
fi

# once NAME COMMAND [untimed]: one run (a million files take too long to make for several),
# its peak resident memory and, unless told, its wall time as "9" rows.
once() {
  /usr/bin/time -f '%e %M' -o "$work/once" bash -c "$2" >/dev/null
  read -r seconds kib <"$work/once"
  [ -n "${3:-}" ] || printf '9\t%s\t%s\t%s\n' "$1" "$seconds" "$seconds" >>"$results"
  printf '9\t%s\t%s\n' "$1" "$kib" >>"$work/peak.tsv"
}

if [[ $only == *9* ]]; then
  per_folder=$(scaled 10000)
  total=$((per_folder * 100))
  echo "== 9. scale: $total files in 100 folders renamed, the runs listed, the run undone" >&2
  eval "rm -rf $W && $gen tree $W 10 9 $per_folder && sync"
  q9="$qb -q -l $W -s --replace foo --with bar"
  once quendal-batch "$q9"
  check "rename by: $q9" "[ \$(find $W -type f -name 'file_bar_*.txt' | wc -l) -eq $total ]"
  # A listing leaves the runs as they are: timed by hyperfine, to the millisecond.
  once "quendal-batch --runs" "$qb --runs" untimed
  measure 9 true "quendal-batch --runs" "$qb --runs"
  once "quendal-batch --undo" "$qb -q --undo"
  check "undo by: $qb --undo" "[ \$(find $W -type f -name 'file_foo_*.txt' | wc -l) -eq $total ]"
  rm -rf "$W"
fi

echo "== results" >&2
table=$(python3 - "$results" "$work/peak.tsv" "$large_mib" <<'PY'
import os, sys
rows = [l.rstrip("\n").split("\t") for l in open(sys.argv[1]) if l.strip()]
peak = []
if os.path.exists(sys.argv[2]):
    for l in open(sys.argv[2]):
        w, name, kib = l.rstrip("\n").split("\t")
        peak.append((w, name, int(kib) if kib else None))
mib = int(sys.argv[3])
titles = {"1": "1. rename (replace + upper case)",
          "1w": "1w. rename, the window's run (rounds alternating with quendal-batch)",
          "1wp": "1w. the same, processor time (user + system)",
          "2": "2. attributes (+h -a)",
          "3": "3. contents, many 4 KiB files", "4": f"4. contents, one {mib} MiB file",
          "3b": "3b. contents, many 4 KiB files, while another program writes "
                f"{os.environ.get('QUENDAL_BENCH_WRITER_MIB', '?')} MiB",
          "5": "5. rename, names beyond ASCII (replace + upper case)",
          "6": "6. rename, regular expression with groups",
          "7": "7. contents, many 4 KiB files, regular expression with groups",
          "8": f"8. contents, one {mib} MiB file, the same regular expression",
          "9": "9. scale: a million files renamed, listed (--runs), undone (one run each)",
          **{f"d{n}": f"d{n}. --dry-run --diff, {n} MiB of CR LF lines merged into one"
             for n in (1, 4, 30)}}
goals = {"1": {"floor": ("le", 1.2), "quendal-batch, no journal": ("le", 1.1),
               "file-rename": ("lt", 1.0), "mmv": ("lt", 1.0)},
         "1w": {"window (offscreen)": ("ge", 0.97)},
         "1wp": {"window (offscreen)": ("ge", 0.97)},
         "2": {"floor": ("le", 1.3), "quendal-batch, no journal": ("le", 1.1)},
         "3": {"quendal-batch, no sync": ("le", 1.2), "sed -i": ("lt", 1.0), "sd": ("lt", 1.0),
               "rpl": ("lt", 1.0)},
         "3b": {"sed -i": ("le", 0.6)},
         "4": {"cp (floor)": ("tp", 0.7), "cp + rename over": ("le", 1.1), "sed -i": ("lt", 1.0),
               "sd": ("lt", 1.0)},
         "5": {},
         "6": {"quendal-batch, literal (workload 1's command)": ("le", 1.2)},
         "7": {"sed -i -E": ("lt", 1.0), "perl -pi": ("lt", 1.0), "sd": ("lt", 1.0)},
         "8": {"quendal-batch, literal (workload 4's way)": ("tp", 0.5)},
         "9": {"quendal-batch --runs": ("under", 0.05)},
         **{f"d{n}": {"diff -u": ("le", 2.0), "quendal-batch, the run itself": ("le", 20)}
            for n in (1, 4, 30)}}
# Peak memory goals other than the 20 MiB of a run.
peak_goals = {("9", "quendal-batch"): None, ("9", "quendal-batch --runs"): None,
              ("9", "quendal-batch --undo"): 64}
# A pattern workload against the literal workload of the same run: its quendal-batch row.
against = {"6": ("1", ("le", 1.2)), "8": ("4", ("tp", 0.5))}
medians = {}
for r in rows:
    medians.setdefault(r[0], {})[r[1]] = float(r[2])


def row(w, name, t, ours, g):
    ratio = ours / t if ours and t else float("nan")
    goal, met = "", ""
    if g:
        kind, bound = g
        if kind == "le":
            goal, ok = f"≤ {bound} × {name}", ratio <= bound
        elif kind == "lt":
            goal, ok = f"faster than {name}", ratio < 1.0
        elif kind == "under":
            goal, ok = f"< {bound * 1000:.0f} ms", t < bound
        elif kind == "ge":
            goal, ok = f"≥ {bound} (within {100 - bound * 100:.0f} % of quendal-batch)", ratio >= bound
        else:
            goal, ok = f"≥ {bound} × its throughput ({t / ours:.2f})", t / ours >= bound
        met = "yes" if ok else "**no**"
    extra = f" ({mib * 1.048576 / t:.0f} MB/s)" if w in ("4", "8") else ""
    shown = "" if w == "9" else f"{ratio:.2f}"  # a listing and an undo are not the run's peers
    return f"| {titles[w]} | {name} | {t:.3f}{extra} | {shown} | {goal} | {met} |"


out = ["| workload | tool | median (s) | quendal-batch / tool | goal | met |",
       "| --- | --- | ---: | ---: | --- | --- |"]
for w in sorted(medians):
    ours = medians[w].get("quendal-batch")
    for name, t in medians[w].items():
        out.append(row(w, name, t, ours, goals[w].get(name)))
    if w in against and "quendal-batch" in medians.get(against[w][0], {}):
        literal, g = against[w]
        name = f"quendal-batch of workload {literal}"
        out.append(row(w, name, medians[literal]["quendal-batch"], ours, g))
if peak:
    out += ["", "Peak resident memory (`/usr/bin/time -v`):", "",
            "| workload | tool | peak RSS (MiB) | goal | met |", "| --- | --- | ---: | --- | --- |"]
    for w, name, kib in peak:
        bound = peak_goals.get((w, name), 20 if name.startswith("quendal-batch") else None)
        goal = f"< {bound} MiB" if bound else ""
        met = ("yes" if kib / 1024 < bound else "**no**") if bound and kib else ""
        shown = f"{kib / 1024:.1f}" if kib else "?"
        out.append(f"| {w} | {name} | {shown} | {goal} | {met} |")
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
