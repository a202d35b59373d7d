#!/usr/bin/env bash
# Benchmarks the whole update against the same change written by hand in C++ against SQLite
# (tests/bench/baseline_update.cpp, tmu_bench_baseline), in paired runs.
#
#   bash scripts/bench.sh [--quick] [--runs R] [--sizes "N1 N2 ..."]     the sweep (default)
#   bash scripts/bench.sh --distinct-codes N                          every code distinct and unknown
#   bash scripts/bench.sh --master-booths "B1 B2 ..."                 large shipped masters
#   modifiers of each: --cold (drop the page cache before each timed run; root), --rollback
#   (installation files in the rollback journal), --keep (keep the work folder), --terminal-run
#   (also the progress display's cost, sweep only, needs tmux)
#
# Builds in release mode (build-release), makes the workloads in a fresh temporary folder (a
# shipped master from the newer toll-booth list with 10,000 business offices; per version one
# installation with a master from the older list and a history of N trips), then per workload
# runs the real updater (every question answered Yes, standard error to a file) and the baseline
# R times each on fresh copies, alternating which goes first, checks after the first pair that
# both leave the same data (a checksum of every table of every file, row by row with value types)
# and that every file kept its journal mode, and prints one table: the medians, the median of the
# ratios of each pair and their spread (lowest and highest ratio), and the peak memory of each.
#
# The sweep: versions 1 to 3 at each N (default 25,000, 100,000, 400,000 and 2,000,000 trips).
# --distinct-codes N: a version-3 history of N trips whose sides each carry their own code, unknown
# to the master (2N distinct codes). --master-booths: a version-3 history of 25,000 trips with
# shipped masters of B toll booths each (the real list, then generated booths with names as long
# as the real ones), with and without the index on ITC_MASTER's IC_CODE.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD

SIZES="25000 100000 400000 2000000"
RUNS=5
TERMINAL_RUN=0
KEEP=0
DISTINCT=0
BOOTHS=""
COLD=0
ROLLBACK=0
usage() {
  echo "usage: $0 [--quick] [--runs R] [--sizes \"N ...\"] | --distinct-codes N | --master-booths \"B ...\"" >&2
  echo "       [--cold] [--rollback] [--keep] [--terminal-run]" >&2
  exit 2
}
while [ $# -gt 0 ]; do
  case "$1" in
    --quick) SIZES="5000 20000"; RUNS=1 ;;
    --runs) RUNS=${2:?}; shift ;;
    --sizes) SIZES=${2:?}; shift ;;
    --terminal-run) TERMINAL_RUN=1 ;;
    --keep) KEEP=1 ;;
    --distinct-codes) DISTINCT=${2:?}; shift ;;
    --master-booths) BOOTHS=${2:?}; shift ;;
    --cold) COLD=1 ;;
    --rollback) ROLLBACK=1 ;;
    *) usage ;;
  esac
  shift
done
[[ "$RUNS" =~ ^[1-9][0-9]*$ ]] || usage

if [ "$COLD" = 1 ]; then
  if [ "$(id -u)" != 0 ]; then
    echo "--cold drops the page cache (echo 3 > /proc/sys/vm/drop_caches) and must run as root" >&2
    exit 1
  fi
  sync
  if ! (echo 3 >/proc/sys/vm/drop_caches) 2>/dev/null; then
    echo "--cold: writing /proc/sys/vm/drop_caches is not permitted here (a container?)" >&2
    exit 1
  fi
fi

BUILD_DIR=${BUILD_DIR:-build-release}
echo "Building (Release) in $BUILD_DIR ..." >&2
# shellcheck source=scripts/quietly.sh
source "$ROOT/scripts/quietly.sh"
# The baseline is one of the tests' programs, so the tests are configured (and not built).
quietly cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTMU_BUILD_TESTS=ON
quietly cmake --build "$BUILD_DIR" --target TollMasterUpdate etc-fixture tmu_bench_baseline
EXE="$ROOT/$BUILD_DIR/bin/TollMasterUpdate"
FIX="$ROOT/$BUILD_DIR/bin/etc-fixture"
BASE="$ROOT/$BUILD_DIR/bin/tmu_bench_baseline"
OLD="$ROOT/data/toll_booths_2021-03-10.csv"
NEW="$ROOT/data/toll_booths_2021-09-17.csv"
for tool in sqlite3 /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "missing $tool (bash scripts/install-deps.sh)" >&2; exit 1; }
done

W=$(mktemp -d "${TMPDIR:-/tmp}/tollmaster-bench-XXXXXX")
[ "$KEEP" = 1 ] || trap 'rm -rf "$W"' EXIT
unset ETC_DATABASE_PASSWORD  # no password rows: every table of both results can be compared

APP=(- ZEPHYX ZEPHYX2 ZEPHYX3)
HISTORY_FILE=(- ETC_MDB.mdb ETC_MDB.mdb ETC_DAT.mdb)

# ---- workloads ----------------------------------------------------------------------------------
echo "Making the workloads in $W ..." >&2
"$FIX" shipped "$W/shipped" --csv "$NEW" --version 2.10 --offices 10000 >/dev/null
code_index() {  # shipped master: the names of the indexes on ITC_MASTER's IC_CODE
  sqlite3 "$1" "SELECT DISTINCT l.name FROM pragma_index_list('ITC_MASTER') AS l, pragma_index_info(l.name) AS i WHERE i.name = 'IC_CODE'"
}
[ -n "$(code_index "$W/shipped/vETC_MST.mdb")" ] ||
  { echo "the fixture's shipped master has no index on IC_CODE" >&2; exit 1; }

# install FOLDER VERSION ARGS...: an installation; in the rollback journal with --rollback.
install() {
  local folder=$1 v=$2 f
  shift 2
  local args=(install "$folder" --product-version "$v" --csv "$OLD" --offices 300 "$@")
  [ "$v" = 1 ] || args+=(--version 2.03)
  "$FIX" "${args[@]}" >/dev/null
  if [ "$ROLLBACK" = 1 ]; then
    for f in "$folder"/*.mdb; do
      [ "$(sqlite3 "$f" "PRAGMA journal_mode=DELETE")" = delete ] ||
        { echo "$f: not in the rollback journal" >&2; exit 1; }
    done
  fi
}
yes y | head -n 50 >"$W/answers" || true

# ---- runs -------------------------------------------------------------------------------------------
# Each timed run starts with the files just copied for it on disk: otherwise its first flush also
# writes out the copy. --cold also empties the page cache, so that every run reads its files,
# the programs and their libraries from the disk.
settle() {
  sync
  if [ "$COLD" = 1 ]; then echo 3 >/proc/sys/vm/drop_caches; fi
}
# timed OUTPUT COMMAND...: prints "seconds peakKB" of the command, its standard output in OUTPUT
timed() {
  local out=$1 start end status=0
  shift
  settle
  start=$EPOCHREALTIME
  /usr/bin/time -f %M -o "$out.rss" "$@" >"$out" || status=$?
  end=$EPOCHREALTIME
  [ "$status" = 0 ] || return "$status"
  awk -v s="$start" -v e="$end" -v m="$(tail -n 1 "$out.rss")" 'BEGIN { printf "%.4f %d\n", e - s, m }'
}

# ours SET VERSION SHIPPED: the updater on a copy of the installation SET
ours() {
  local set=$1 v=$2 shipped=$3 d="$W/ours"
  rm -rf "$d"
  mkdir -p "$d/C/Program Files" "$d/config" "$d/run" "$d/own"
  cp -r "$set" "$d/C/Program Files/${APP[$v]}"
  cp "$shipped" "$d/own/vETC_MST.mdb"
  cp "$EXE" "$d/own/"
  local r status=0
  r=$(cd "$d" && ETC_DRIVE_C="$d/C" XDG_CONFIG_HOME="$d/config" XDG_RUNTIME_DIR="$d/run" \
        timed "$d/out.txt" "$d/own/TollMasterUpdate" <"$W/answers" 2>"$d/err.txt") || status=$?
  if [ "$status" != 0 ] || grep -q '^Icon: critical' "$d/out.txt"; then
    echo "the updater failed on $set:" >&2
    cat "$d/out.txt" "$d/err.txt" >&2
    exit 1
  fi
  echo "$r"
}

# base SET VERSION SHIPPED: the baseline on a copy of the installation SET
base() {
  local set=$1 v=$2 shipped=$3 d="$W/base" r
  rm -rf "$d"
  mkdir -p "$d"
  cp -r "$set" "$d/inst"
  cp "$shipped" "$d/shipped.mdb"
  r=$(timed "$d/out.txt" "$BASE" "$v" "$d/shipped.mdb" "$d/inst") ||
    { echo "the baseline failed on $set" >&2; exit 1; }
  echo "$r"
}

# same_data SET VERSION: both results hold the same data in every table of every file, and
# every file kept its journal mode
same_data() {
  local set=$1 v=$2 file a b ok=0
  for file in $(cd "$set" && ls ./*.mdb); do
    a=$("$FIX" checksum "$W/ours/C/Program Files/${APP[$v]}/$file")
    b=$("$FIX" checksum "$W/base/inst/$file")
    if [ "$a" != "$b" ]; then
      echo "$set: $file differs between the updater and the baseline" >&2
      ok=1
    fi
    if [ "$file" = "./${HISTORY_FILE[$v]}" ] && [ "$b" = "$("$FIX" checksum "$set/$file")" ]; then
      echo "$set: $file is unchanged by both" >&2
      ok=1
    fi
    a=$(sqlite3 "$set/$file" "PRAGMA journal_mode")
    for b in "$W/ours/C/Program Files/${APP[$v]}/$file" "$W/base/inst/$file"; do
      [ "$(sqlite3 "$b" "PRAGMA journal_mode")" = "$a" ] ||
        { echo "$b: no longer in journal mode $a" >&2; ok=1; }
    done
  done
  [ ! -e "$W/ours/own/vETC_MST.mdb" ] || { echo "the shipped master was not deleted" >&2; ok=1; }
  return $ok
}

median() { sort -g | awk '{a[NR] = $1} END {print (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2}'; }

# pair LABEL SET VERSION SHIPPED: R paired runs, one row of the table
: >"$W/table"
pair() {
  local label=$1 set=$2 v=$3 shipped=$4 run
  : >"$W/o"
  : >"$W/b"
  for ((run = 1; run <= RUNS; ++run)); do
    echo "$label, run $run/$RUNS ..." >&2
    if ((run % 2)); then
      ours "$set" "$v" "$shipped" >>"$W/o"
      base "$set" "$v" "$shipped" >>"$W/b"
    else
      base "$set" "$v" "$shipped" >>"$W/b"
      ours "$set" "$v" "$shipped" >>"$W/o"
    fi
    if [ "$run" = 1 ]; then same_data "$set" "$v" || exit 1; fi
  done
  local t b q lo hi mo mb
  t=$(awk '{print $1}' "$W/o" | median)
  b=$(awk '{print $1}' "$W/b" | median)
  mo=$(awk '{print $2}' "$W/o" | median)
  mb=$(awk '{print $2}' "$W/b" | median)
  # The ratio of each run to the baseline run beside it, so that a slow spell of the machine
  # weighs on both.
  paste -d' ' "$W/o" "$W/b" | awk '{print $1 / $3}' >"$W/q"
  q=$(median <"$W/q")
  lo=$(sort -g "$W/q" | head -n 1)
  hi=$(sort -g "$W/q" | tail -n 1)
  printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$label$MODE" "$t" "$b" "$q" "$lo" "$hi" "$mo" "$mb" >>"$W/table"
}

JOURNAL=WAL
MODE=""  # the modifiers, in every workload's name
[ "$ROLLBACK" = 0 ] || { JOURNAL="rollback journal"; MODE+=", rollback"; }
[ "$COLD" = 0 ] || MODE+=", cold"
SHIPPED="$W/shipped/vETC_MST.mdb"
if [ "$DISTINCT" != 0 ]; then
  install "$W/set/distinct/v3" 3 --history 1 --seed 1
  code() { echo "printf('8%08d', $1)"; }  # nine digits: no toll-booth code
  sqlite3 "$W/set/distinct/v3/ETC_DAT.mdb" <<SQL
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < $DISTINCT)
INSERT INTO ETC_DATA (CARD_NO, CAR_NO, CAR_TYPE, DATE_FROM, TIME_FROM, ITC_IN_ROAD, ITC_IN_GATE,
                      DATE_TO, TIME_TO, ITC_OUT_ROAD, ITC_OUT_GATE, "入口料金所", "出口料金所",
                      TOLL, DISCOUNT)
  SELECT '1234-5678-9012-3456', '品川 300 あ 12-34', 1, '2020/04/01', '07:05',
         $(code "2 * i"), $(code "2 * i"), '2020/04/01', '08:05', $(code "2 * i + 1"),
         $(code "2 * i + 1"), 'x', 'y', 1000, 0 FROM n;
SQL
  pair "v3, $DISTINCT trips, $((2 * DISTINCT)) distinct unknown codes" "$W/set/distinct/v3" 3 "$SHIPPED"
elif [ -n "$BOOTHS" ]; then
  install "$W/set/booths/v3" 3 --history 25000 --seed 7
  for booths in $BOOTHS; do
    for ix in yes no; do
      s="$W/shipped-$booths-$ix/vETC_MST.mdb"
      mkdir -p "$W/shipped-$booths-$ix"
      cp "$SHIPPED" "$s"
      sqlite3 "$s" <<SQL
WITH RECURSIVE n(i) AS (SELECT (SELECT count(*) FROM ITC_MASTER) + 1 UNION ALL SELECT i + 1 FROM n WHERE i < $booths)
INSERT INTO ITC_MASTER (IC_CODE, ROAD_NAME, IC_NAME, UPD_DATE)
  SELECT printf('9%07d', i), '首都高速道路' || i, '料金所' || i, '2021/09/17' FROM n;
SQL
      if [ "$ix" = no ]; then
        for idx in $(code_index "$s"); do sqlite3 "$s" "DROP INDEX \"$idx\""; done
        [ -z "$(code_index "$s")" ] || { echo "the index on IC_CODE is still there" >&2; exit 1; }
      fi
      pair "v3, 25000 trips, $booths booths, index $ix" "$W/set/booths/v3" 3 "$s"
      rm -rf "$W/shipped-$booths-$ix"
    done
  done
else
  for n in $SIZES; do
    for v in 1 2 3; do
      install "$W/set/$n/v$v" "$v" --history "$n" --seed $((n + v))
      pair "v$v, $n trips" "$W/set/$n/v$v" "$v" "$SHIPPED"
    done
    rm -rf "$W/set/$n"
  done
fi

echo
echo "The updater and the baseline leave the same data (checksum of every table of every file)."
echo "$(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) cores ($(awk -F': ' '/model name/ {print $2; exit}' /proc/cpuinfo)),"
echo "$JOURNAL, $([ "$COLD" = 1 ] && echo "cold page cache" || echo "warm page cache"), median of $RUNS run(s); times in seconds;"
echo "ratio: median of each run's time over the baseline run beside it; spread: lowest-highest ratio"
echo
awk -F'\t' '
  { row[NR] = $0; if (length($1) > w) w = length($1) }
  END {
    printf "| %-*s | %7s | %8s | %5s | %11s | %7s | %7s |\n", w, "workload", "updater", "baseline", "ratio", "spread", "MB ours", "MB base"
    line = ""; for (i = 0; i < w; ++i) line = line "-"
    printf "|-%s-|--------:|---------:|------:|------------:|--------:|--------:|\n", line
    for (i = 1; i <= NR; ++i) {
      split(row[i], f, "\t")
      printf "| %-*s | %7.3f | %8.3f | %5.2f | %11s | %7.1f | %7.1f |\n", w, f[1], f[2], f[3], f[4],
             sprintf("%.2f-%.2f", f[5], f[6]), f[7] / 1024, f[8] / 1024
    }
  }' "$W/table"

# The progress display's cost: runs inside tmux with standard error on its terminal, alternating
# with runs inside the same tmux whose standard error goes to a file.
if [ "$TERMINAL_RUN" = 1 ] && [ "$DISTINCT" = 0 ] && [ -z "$BOOTHS" ]; then
  command -v tmux >/dev/null || { echo "--terminal-run needs tmux" >&2; exit 1; }
  read -r -a sizes <<<"$SIZES"
  n=${sizes[${#sizes[@]} - 1]}
  install "$W/set/term/v3" 3 --history "$n" --seed $((n + 3))
  # in_tmux REDIRECT: one run of the updater inside tmux; prints its seconds
  in_tmux() {
    local d="$W/ours" start end
    rm -rf "$d"
    mkdir -p "$d/C/Program Files" "$d/config" "$d/run" "$d/own"
    cp -r "$W/set/term/v3" "$d/C/Program Files/ZEPHYX3"
    cp "$SHIPPED" "$EXE" "$d/own/"
    cat >"$d/term.sh" <<EOF
cd "$d"
ETC_DRIVE_C="$d/C" XDG_CONFIG_HOME="$d/config" XDG_RUNTIME_DIR="$d/run" \
  "$d/own/TollMasterUpdate" <"$W/answers" >"$d/out.txt" $1
tmux wait-for -S tmu-bench-done
EOF
    settle
    start=$EPOCHREALTIME
    tmux -L tmu-bench new-session -d -x 120 -y 40 "bash '$d/term.sh'"
    tmux -L tmu-bench wait-for tmu-bench-done
    end=$EPOCHREALTIME
    tmux -L tmu-bench kill-server 2>/dev/null || true
    awk -v s="$start" -v e="$end" 'BEGIN { printf "%.4f\n", e - s }'
  }
  : >"$W/term"
  : >"$W/noterm"
  for ((run = 1; run <= RUNS; ++run)); do
    echo "v3, $n trips, inside tmux, standard error on its terminal and not, run $run/$RUNS ..." >&2
    in_tmux "" >>"$W/term"
    in_tmux "2>'$W/ours/err.txt'" >>"$W/noterm"
  done
  t=$(median <"$W/term")
  without=$(median <"$W/noterm")
  change=$(paste -d' ' "$W/term" "$W/noterm" | awk '{print ($1 / $2 - 1) * 100}' | median)
  echo
  awk -v n="$n" -v a="$without" -v b="$t" -v r="$RUNS" -v d="$change" \
    'BEGIN { printf "progress display: v3, %d trips, median of %d pairs: %.2f s with standard error on a terminal, %.2f s without: %+.1f %%\n", n, r, b, a, d }'
fi
