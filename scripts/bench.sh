#!/usr/bin/env bash
# Benchmarks the whole update against the same change done by plain SQL in the sqlite3 shell.
#
#   bash scripts/bench.sh [--quick] [--runs R] [--sizes "N1 N2 ..."] [--no-terminal-run] [--keep]
#   bash scripts/bench.sh --distinct-codes N
#   bash scripts/bench.sh --master-booths "N1 N2 ..."
#
# Builds the updater in release mode (build-release), makes the workloads in a fresh temporary
# folder (a shipped master from the newer toll-booth list with 10,000 business offices; per
# version one installation with a master from the older list and a history of N trips), then
# for each version and N runs the real updater (every question answered Yes, standard error not a
# terminal) and the baseline on identical copies, checks that both leave the same data, and
# prints the medians of R runs. Each case runs twice: with the shipped master as the fixture makes
# it (an index on ITC_MASTER's IC_CODE) and with that index dropped, since the shipped master is
# whatever was shipped. The copy and reflection times are taken from the moments the
# updater prints its stage titles on standard error.
#
# --distinct-codes N instead runs the updater once on a version-3 history of N trips whose sides
# each carry their own code, unknown to the master (2N distinct codes), and prints its time and
# peak memory, which must not grow with N.
#
# --master-booths instead runs the updater on a version-3 history of 25,000 trips with shipped
# masters of N toll booths each (the real list, then generated booths with names as long as the
# real ones), with and without the index on the code field, and prints time and peak memory: the
# history pass reads a master within its memory budget whole, and asks a larger one code by code.
#
# The baseline, the fastest plain SQL we found for the same change: one sqlite3 session and one
# transaction per database, files in their default journal mode with synchronous=NORMAL (as the
# updater's engine opens them): empty the master tables, INSERT ... SELECT from the attached
# shipped master with the renamed fields, write the version; copy the shipped ITC_MASTER into a
# TEMP table keyed by the code (first row per code, empty names as NULL) and rewrite the history
# in one UPDATE that sets the six fields of a row as one row value from a subquery of four keyed
# lookups, coalesce keeping a field without a usable name and each text rebuilt only when both
# names of its side were found. (A scalar subquery per field, about a fifth slower; correlated
# subqueries of a materialised CTE, UPDATE ... FROM a derived table and a WHERE on the numeric
# test instead of the key were each slower still.) A code counts as numeric when it is a non-empty
# string of ASCII digits, which for the generated data selects exactly the fields the updater's
# IsNumeric selects (the checksums prove it).
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD

SIZES="25000 100000 400000"
RUNS=5
TERMINAL_RUN=1
KEEP=0
DISTINCT=0
BOOTHS=""
while [ $# -gt 0 ]; do
  case "$1" in
    --quick) SIZES="5000 20000"; RUNS=1 ;;
    --runs) RUNS=$2; shift ;;
    --sizes) SIZES=$2; shift ;;
    --no-terminal-run) TERMINAL_RUN=0 ;;
    --keep) KEEP=1 ;;
    --distinct-codes) DISTINCT=$2; shift ;;
    --master-booths) BOOTHS=$2; shift ;;
    *) echo "usage: $0 [--quick] [--runs R] [--sizes \"N ...\"] [--no-terminal-run] [--keep] | --distinct-codes N | --master-booths \"N ...\"" >&2; exit 2 ;;
  esac
  shift
done

BUILD_DIR=${BUILD_DIR:-build-release}
echo "Building (Release) in $BUILD_DIR ..." >&2
# shellcheck source=scripts/quietly.sh
source "$ROOT/scripts/quietly.sh"
quietly cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTMU_BUILD_TESTS=OFF
quietly cmake --build "$BUILD_DIR" --target TollMasterUpdate etc-fixture
EXE="$ROOT/$BUILD_DIR/bin/TollMasterUpdate"
FIX="$ROOT/$BUILD_DIR/bin/etc-fixture"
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
MASTER_FILE=(- ETC_MDB.mdb ETC_MST.mdb ETC_MST.mdb)

# ---- workloads ----------------------------------------------------------------------------------
echo "Making the workloads in $W ..." >&2
"$FIX" shipped "$W/shipped" --csv "$NEW" --version 2.10 --offices 10000 >/dev/null
# The same master without any index on the code field.
mkdir -p "$W/shipped-noindex"
cp "$W/shipped/vETC_MST.mdb" "$W/shipped-noindex/"
for ix in $(sqlite3 "$W/shipped-noindex/vETC_MST.mdb" \
              "SELECT DISTINCT l.name FROM pragma_index_list('ITC_MASTER') AS l, pragma_index_info(l.name) AS i WHERE i.name = 'IC_CODE'"); do
  sqlite3 "$W/shipped-noindex/vETC_MST.mdb" "DROP INDEX \"$ix\"; VACUUM;"
done
[ -z "$(sqlite3 "$W/shipped-noindex/vETC_MST.mdb" "SELECT 1 FROM pragma_index_list('ITC_MASTER') AS l, pragma_index_info(l.name) AS i WHERE i.name = 'IC_CODE'")" ] ||
  { echo "the index on IC_CODE is still there" >&2; exit 1; }
[ -n "$(sqlite3 "$W/shipped/vETC_MST.mdb" "SELECT 1 FROM pragma_index_list('ITC_MASTER') AS l, pragma_index_info(l.name) AS i WHERE i.name = 'IC_CODE'")" ] ||
  { echo "the fixture's shipped master has no index on IC_CODE" >&2; exit 1; }
SHIPPED="$W/shipped/vETC_MST.mdb"  # the master of the run at hand
[ "$DISTINCT" = 0 ] && [ -z "$BOOTHS" ] || SIZES=""
for n in $SIZES; do
  for v in 1 2 3; do
    args=(install "$W/set/$n/v$v" --product-version "$v" --csv "$OLD" --history "$n"
          --seed $((n + v)) --offices 300)
    [ "$v" = 1 ] || args+=(--version 2.03)
    "$FIX" "${args[@]}" >/dev/null
  done
done
yes y | head -n 50 >"$W/answers" || true

# ---- the baseline's SQL ---------------------------------------------------------------------------
numeric() { echo "($1 <> '' AND $1 NOT GLOB '*[^0-9]*')"; }
# The shipped toll booths by code: the first row of each code, names that cannot replace a field
# as NULL. Only codes that are digit strings are kept, so that a history field equal to a key is
# numeric; a field equal to none keeps its value, as in the updater.
lookup_table_sql() {
  cat <<SQL
CREATE TEMP TABLE m (k TEXT PRIMARY KEY, r TEXT, g TEXT) WITHOUT ROWID;
INSERT OR IGNORE INTO m
  SELECT IC_CODE, nullif(ROAD_NAME, ''), nullif(IC_NAME, '') FROM new.ITC_MASTER
  WHERE $(numeric IC_CODE) ORDER BY rowid;
SQL
}
history_sql() {  # the four fields of a version
  local er=$1 eg=$2 xr=$3 xg=$4
  lookup_table_sql
  # One row value per history row, from the four keyed lookups of one subquery (one row always:
  # LEFT JOINs on a single row). Rows in which no field names a known code would be stored
  # unchanged: they are not touched. A text is rebuilt only when both names of its side were
  # found (NULL || text is NULL).
  cat <<SQL
UPDATE ETC_DATA SET ($er, $eg, "入口料金所", $xr, $xg, "出口料金所") = (
  SELECT coalesce(a.r, $er), coalesce(b.g, $eg), coalesce(a.r || ' ' || b.g, "入口料金所"),
         coalesce(c.r, $xr), coalesce(d.g, $xg), coalesce(c.r || ' ' || d.g, "出口料金所")
  FROM (SELECT 1) LEFT JOIN m a ON a.k = $er LEFT JOIN m b ON b.k = $eg
                  LEFT JOIN m c ON c.k = $xr LEFT JOIN m d ON d.k = $xg)
WHERE $er IN (SELECT k FROM m) OR $eg IN (SELECT k FROM m)
   OR $xr IN (SELECT k FROM m) OR $xg IN (SELECT k FROM m);
SQL
}
master_sql() {
  case "$1" in
    1|2)
      cat <<'SQL'
DELETE FROM ITC_MAST;
INSERT INTO ITC_MAST (IC_COD, ROAD_NAM, IC_NAM)
  SELECT IC_CODE, ROAD_NAME, IC_NAME FROM new.ITC_MASTER ORDER BY rowid;
SQL
      if [ "$1" = 2 ]; then
        echo "UPDATE ITC_VERSION SET IC_VER = (SELECT MST_VER FROM new.VERSION ORDER BY rowid LIMIT 1) WHERE rowid = (SELECT min(rowid) FROM ITC_VERSION);"
      fi
      ;;
    3)
      local f="JID_CODE_FROM, JID_CODE_TO, IC_CODE, JID_NAME, CAR_NAME1, CAR_NAME2, CAR_NAME3, CAR_NAME4, CAR_NAME5, CAR_NAME6, CAR_NAME255"
      cat <<SQL
DELETE FROM ITC_MASTER;
DELETE FROM JID_MASTER;
INSERT INTO ITC_MASTER (IC_CODE, ROAD_NAME, IC_NAME)
  SELECT IC_CODE, ROAD_NAME, IC_NAME FROM new.ITC_MASTER ORDER BY rowid;
INSERT INTO JID_MASTER ($f) SELECT $f FROM new.JID_MASTER ORDER BY rowid;
UPDATE VERSION SET MST_VER = (SELECT MST_VER FROM new.VERSION ORDER BY rowid LIMIT 1) WHERE rowid = (SELECT min(rowid) FROM VERSION);
SQL
      ;;
  esac
}
fields_of() {
  if [ "$1" = 3 ]; then
    echo "ITC_IN_ROAD ITC_IN_GATE ITC_OUT_ROAD ITC_OUT_GATE"
  else
    echo "ROUTE_NAM_FROM GATE_NAM_FROM ROUTE_NAM_TO GATE_NAM_TO"
  fi
}
session() {  # file, SQL: one transaction
  sqlite3 -bail "$1" <<SQL
PRAGMA synchronous=NORMAL;
ATTACH '$W/base/shipped.mdb' AS new;
BEGIN;
$2
COMMIT;
SQL
}
selected_rows() {  # history file, version: rows the reflection visits
  local f w=""
  for f in $(fields_of "$2"); do w+="${w:+ OR }$(numeric "$f")"; done
  sqlite3 "$1" "SELECT count(*) FROM ETC_DATA WHERE $w"
}
copied_rows() {
  if [ "$1" = 3 ]; then
    sqlite3 "$W/shipped/vETC_MST.mdb" "SELECT (SELECT count(*) FROM ITC_MASTER) + (SELECT count(*) FROM JID_MASTER)"
  else
    sqlite3 "$W/shipped/vETC_MST.mdb" "SELECT count(*) FROM ITC_MASTER"
  fi
}

# ---- runs -------------------------------------------------------------------------------------------
now() { echo "$EPOCHREALTIME"; }
stamp() { local l; while IFS= read -r l; do printf '%s %s\n' "$EPOCHREALTIME" "$l"; done; }

# Each timed run starts with the files just copied for it on disk: otherwise the first flush of
# a run (the updater's or the baseline's) also writes out the copy, tens of megabytes at 400,000
# trips, and the run next to it pays for whatever the page cache still holds of the last one.
settle() { sync; }

# ours N v mode: prints "total copy reflection rssKB". Mode 0: standard error a pipe; 1: inside
# tmux with standard error on its terminal; 2: inside tmux with standard error to a file.
ours() {
  local n=$1 v=$2 term=${3:-0} d="$W/ours"
  rm -rf "$d"
  mkdir -p "$d/C/Program Files" "$d/config" "$d/run" "$d/own"
  cp -r "$W/set/$n/v$v" "$d/C/Program Files/${APP[$v]}"
  cp "$SHIPPED" "$d/own/"
  cp "$EXE" "$d/own/"
  local start end status=0
  if [ "$term" != 0 ]; then
    local redir=""
    [ "$term" = 2 ] && redir="2>'$d/err.txt'"
    cat >"$d/term.sh" <<EOF
cd "$d"
ETC_DRIVE_C="$d/C" XDG_CONFIG_HOME="$d/config" XDG_RUNTIME_DIR="$d/run" \
  /usr/bin/time -v -o "$d/time.txt" "$d/own/TollMasterUpdate" <"$W/answers" >"$d/out.txt" $redir
echo \$? >"$d/status"
tmux wait-for -S tmu-bench-done
EOF
    settle
    start=$(now)
    tmux -L tmu-bench new-session -d -x 120 -y 40 "bash '$d/term.sh'"
    tmux -L tmu-bench wait-for tmu-bench-done
    end=$(now)
    tmux -L tmu-bench kill-server 2>/dev/null || true
    status=$(cat "$d/status")
    : >"$d/stamps"
  else
    settle
    start=$(now)
    ETC_DRIVE_C="$d/C" XDG_CONFIG_HOME="$d/config" XDG_RUNTIME_DIR="$d/run" \
      /usr/bin/time -v -o "$d/time.txt" "$d/own/TollMasterUpdate" <"$W/answers" 2>&1 \
      >"$d/out.txt" | stamp >"$d/stamps" || status=$?
    end=$(now)
  fi
  if [ "$status" != 0 ] || grep -q '^Icon: critical' "$d/out.txt"; then
    echo "the updater failed on version $v, N=$n:" >&2
    cat "$d/out.txt" >&2
    exit 1
  fi
  local copyAt reflectAt rss wall
  copyAt=$(awk '/料金所マスターを更新しています/ {print $1; exit}' "$d/stamps")
  reflectAt=$(awk '/料金所マスターの内容を履歴に反映しています/ {print $1; exit}' "$d/stamps")
  rss=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$d/time.txt")
  wall=$(awk -F': ' '/Elapsed \(wall clock\)/ {n = split($2, p, ":"); s = 0; for (i = 1; i <= n; ++i) s = s * 60 + p[i]; print s}' "$d/time.txt")
  awk -v t="$wall" -v s="$start" -v c="${copyAt:-0}" -v r="${reflectAt:-0}" -v e="$end" -v m="$rss" \
    'BEGIN { printf "%.3f %.3f %.3f %d\n", t, (c && r) ? r - c : 0, r ? e - r : 0, m }'
}

# baseline N v: prints the seconds of both sessions
baseline() {
  local n=$1 v=$2 d="$W/base" start end
  rm -rf "$d"
  mkdir -p "$d"
  cp -r "$W/set/$n/v$v" "$d/inst"
  cp "$SHIPPED" "$d/shipped.mdb"
  local mf="$d/inst/${MASTER_FILE[$v]}" hf="$d/inst/${HISTORY_FILE[$v]}"
  local -a f
  read -r -a f <<<"$(fields_of "$v")"
  local msql hsql
  msql=$(master_sql "$v")
  hsql=$(history_sql "${f[@]}")
  settle
  start=$(now)
  if [ "$mf" = "$hf" ]; then
    session "$mf" "$msql
$hsql" >/dev/null
  else
    session "$mf" "$msql" >/dev/null
    session "$hf" "$hsql" >/dev/null
  fi
  end=$(now)
  awk -v s="$start" -v e="$end" 'BEGIN { printf "%.3f\n", e - s }'
}

same_data() {  # version: both results hold the same data in every table of every file
  local v=$1 file a b ok=0
  for file in $(cd "$W/base/inst" && ls ./*.mdb); do
    a=$("$FIX" checksum "$W/ours/C/Program Files/${APP[$v]}/$file")
    b=$("$FIX" checksum "$W/base/inst/$file")
    if [ "$a" != "$b" ]; then
      echo "version $v: $file differs between the updater and the baseline" >&2
      ok=1
    fi
  done
  [ ! -e "$W/ours/own/vETC_MST.mdb" ] || { echo "the shipped master was not deleted" >&2; ok=1; }
  return $ok
}

median() { sort -g | awk '{a[NR] = $1} END {print (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2}'; }

if [ "$DISTINCT" != 0 ]; then
  "$FIX" install "$W/set/distinct/v3" --product-version 3 --csv "$OLD" --history 1 --seed 1 \
    --offices 300 --version 2.03 >/dev/null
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
  echo "version 3, $DISTINCT trips with $((2 * DISTINCT)) distinct unknown codes ..." >&2
  read -r total _ _ rss <<<"$(ours distinct 3)"
  awk -v n="$DISTINCT" -v t="$total" -v m="$rss" \
    'BEGIN { printf "%d trips, %d distinct unknown codes: %.2f s, peak RSS %.1f MB\n", n, 2 * n, t, m / 1024 }'
  exit 0
fi

if [ -n "$BOOTHS" ]; then
  "$FIX" install "$W/set/booths/v3" --product-version 3 --csv "$OLD" --history 25000 --seed 7 \
    --offices 300 --version 2.03 >/dev/null
  echo
  echo "version 3, 25000 trips; times in seconds; $(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) cores"
  echo
  echo "| booths | index | total | reflection | peak RSS |"
  echo "|-------:|:-----:|------:|-----------:|---------:|"
  for booths in $BOOTHS; do
    for ix in yes no; do
      mkdir -p "$W/shipped-$booths-$ix"
      cp "$W/shipped/vETC_MST.mdb" "$W/shipped-$booths-$ix/"
      sqlite3 "$W/shipped-$booths-$ix/vETC_MST.mdb" <<SQL
WITH RECURSIVE n(i) AS (SELECT (SELECT count(*) FROM ITC_MASTER) + 1 UNION ALL SELECT i + 1 FROM n WHERE i < $booths)
INSERT INTO ITC_MASTER (IC_CODE, ROAD_NAME, IC_NAME, UPD_DATE)
  SELECT printf('9%07d', i), '首都高速道路' || i, '料金所' || i, '2021/09/17' FROM n;
SQL
      if [ "$ix" = no ]; then
        for idx in $(sqlite3 "$W/shipped-$booths-$ix/vETC_MST.mdb" "SELECT name FROM pragma_index_list('ITC_MASTER') WHERE origin = 'c'"); do
          sqlite3 "$W/shipped-$booths-$ix/vETC_MST.mdb" "DROP INDEX \"$idx\""
        done
      fi
      SHIPPED="$W/shipped-$booths-$ix/vETC_MST.mdb"
      echo "version 3, 25000 trips, $booths booths, index $ix ..." >&2
      read -r total _ reflect rss <<<"$(ours booths 3)"
      awk -v b="$booths" -v ix="$ix" -v t="$total" -v r="$reflect" -v m="$rss" \
        'BEGIN { printf "| %d | %s | %.2f | %.2f | %.1f MB |\n", b, ix, t, r, m / 1024 }'
      rm -rf "$W/shipped-$booths-$ix"
    done
  done
  exit 0
fi

declare -A T B C R M S Q
INDEXES="yes no"
for n in $SIZES; do
  for v in 1 2 3; do
    S[$n,$v]=$(selected_rows "$W/set/$n/v$v/${HISTORY_FILE[$v]}" "$v")
    for ix in $INDEXES; do
      if [ "$ix" = yes ]; then SHIPPED="$W/shipped/vETC_MST.mdb"; else SHIPPED="$W/shipped-noindex/vETC_MST.mdb"; fi
      k="$n-$v-$ix"
      : >"$W/ours-$k"
      : >"$W/base-$k"
      for ((run = 1; run <= RUNS; ++run)); do
        echo "version $v, N=$n, index on IC_CODE: $ix, run $run/$RUNS ..." >&2
        ours "$n" "$v" >>"$W/ours-$k"
        baseline "$n" "$v" >>"$W/base-$k"
        if [ "$run" = 1 ]; then same_data "$v" || exit 1; fi
      done
      T[$k]=$(awk '{print $1}' "$W/ours-$k" | median)
      C[$k]=$(awk '{print $2}' "$W/ours-$k" | median)
      R[$k]=$(awk '{print $3}' "$W/ours-$k" | median)
      M[$k]=$(awk '{print $4}' "$W/ours-$k" | median)
      B[$k]=$(median <"$W/base-$k")
      # The ratio of each run to the baseline run beside it, so that a slow spell of the machine
      # weighs on both.
      Q[$k]=$(paste -d' ' "$W/ours-$k" "$W/base-$k" | awk '{print $1 / $5}' | median)
    done
  done
done
SHIPPED="$W/shipped/vETC_MST.mdb"

COPIED=(- "$(copied_rows 1)" "$(copied_rows 2)" "$(copied_rows 3)")
echo
echo "Both leave the same data (checksum of every table of every file) in every case."
echo "$(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) cores, median of $RUNS run(s); times in seconds;"
echo "ratio: median of each run's time over the baseline run made beside it; index: whether the"
echo "shipped ITC_MASTER has an index on IC_CODE"
echo
printf '| %-7s | %7s | %5s | %8s | %7s | %8s | %5s | %11s | %14s | %8s |\n' \
  version N index selected ours baseline ratio "copy rows/s" "reflect rows/s" "peak RSS"
printf '|%s|%s|%s|%s|%s|%s|%s|%s|%s|%s|\n' --------- --------: :-----: ---------: --------: ---------: ------: ------------: ---------------: ---------:
for n in $SIZES; do
  for v in 1 2 3; do
    for ix in $INDEXES; do
      k="$n-$v-$ix"
      awk -v v="$v" -v n="$n" -v ix="$ix" -v s="${S[$n,$v]}" -v t="${T[$k]}" -v b="${B[$k]}" -v q="${Q[$k]}" \
        -v c="${C[$k]}" -v r="${R[$k]}" -v m="${M[$k]}" -v k="${COPIED[$v]}" \
        'BEGIN { printf "| %-7s | %7d | %5s | %8d | %7.2f | %8.2f | %5.2f | %11.0f | %14.0f | %5.1f MB |\n",
                 v, n, ix, s, t, b, q, (c > 0 ? k / c : 0), (r > 0 ? s / r : 0), m / 1024 }'
    done
  done
done
echo
for n in $SIZES; do
  for ix in $INDEXES; do
    worst=0
    for v in 1 2 3; do worst=$(awk -v a="$worst" -v b="${Q[$n-$v-$ix]}" 'BEGIN { print (b > a) ? b : a }'); done
    printf 'N=%s, index %s: highest ratio of the three versions %.2f\n' "$n" "$ix" "$worst"
  done
done
read -r -a sizes <<<"$SIZES"
if [ "${#sizes[@]}" -ge 2 ]; then
  lo=${sizes[${#sizes[@]} - 2]} hi=${sizes[${#sizes[@]} - 1]}
  echo
  for v in 1 2 3; do
    awk -v v="$v" -v lo="$lo" -v hi="$hi" -v a="${T[$lo-$v-yes]}" -v b="${T[$hi-$v-yes]}" \
      'BEGIN { printf "version %s: time(%d) / time(%d) = %.2f for %.1f times the rows\n", v, hi, lo, b / a, hi / lo }'
  done
fi

# The progress display's cost: runs inside tmux with standard error on its terminal, alternating
# with runs inside the same tmux whose standard error goes to a file.
if [ "$TERMINAL_RUN" = 1 ] && command -v tmux >/dev/null; then
  n=${sizes[${#sizes[@]} - 1]}
  : >"$W/term"
  : >"$W/noterm"
  for ((run = 1; run <= RUNS; ++run)); do
    echo "version 3, N=$n, inside tmux, standard error on its terminal and not, run $run/$RUNS ..." >&2
    ours "$n" 3 1 >>"$W/term"
    ours "$n" 3 2 >>"$W/noterm"
  done
  t=$(awk '{print $1}' "$W/term" | median)
  without=$(awk '{print $1}' "$W/noterm" | median)
  d=$(paste -d' ' "$W/term" "$W/noterm" | awk '{print ($1 / $5 - 1) * 100}' | median)
  echo
  awk -v n="$n" -v a="$without" -v b="$t" -v r="$RUNS" -v d="$d" \
    'BEGIN { printf "progress display: version 3, N=%d, median of %d pairs: %.2f s with standard error on a terminal, %.2f s without: %+.1f %%\n", n, r, b, a, d }'
fi
