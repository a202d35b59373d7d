#!/usr/bin/env bash
# Times the whole update of the same files on Linux, on the x86_64 Windows build (SQLite engine)
# under Wine and on the release (i686, ADO engine, the stand-in ADO server) under 32-bit Wine,
# and prints the ratios to Linux, the share of the release's time spent in the progress window
# and the message pump, and the ADO calls the release makes per copied row and per history row.
#
#   bash scripts/bench-wine.sh [--runs R] [--quick]
#
# Cases: a shipped master of 60,000 booths (the newer list repeated under new codes) with one
# version-3 installation holding one trip; and the newer list's 3,030 booths with 100,000 trips
# (--quick: 20,000 booths, 20,000 trips, one run). Each run starts from fresh copies of the
# files, beside the updater. Two times of the update: from the moment the window shows the
# copy's first progress caption (with its first row, "…更新中 ... 1/n件") to the completion
# message, and from the press of Yes on the question to the same message, which adds closing
# the question, making and showing the window and opening the databases. On Linux the window
# draws on standard error, here a pseudo-terminal, and the boxes come on standard output; under
# Wine the automation reads the status line from the window system every millisecond, without a
# message to the busy program.
# Times are medians of R runs (default 3), and each Windows run is paired with a Linux run made
# just before it.
#
# The share of the window and the pump: tmu_yield_bench runs a pass of as many rows as the case
# has, each taking the release's measured time per row, with and without the row loops' yield
# through the real window and pump; the difference over the time with it is the share.
# Calls per row: the stand-in server's accounting counts every Invoke by member; two smaller
# runs that differ only in the copied rows (6,000 against 12,000 booths), and two that differ
# only in the history (2,000 against 4,000 trips), give the calls per copied and per history
# row by difference (the history's first look-up of a code is counted apart, as Commands).
#
# Needs the Linux build of etc-fixture and the updater (LINUX_BUILD_DIR, default build-release,
# built here in release mode) and the Windows builds (WIN32_BIN, WIN64_BIN, default
# build-win32/bin and build-win64/bin; scripts/build-windows.sh), Wine and Xvfb
# (scripts/install-windows-deps.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
export LANG=ja_JP.UTF-8 LC_ALL=ja_JP.UTF-8
if [ -z "${TMU_WINE_UNDER_XVFB:-}" ]; then
  export TMU_WINE_UNDER_XVFB=1
  exec xvfb-run -a -s '-screen 0 1024x768x24 -nolisten tcp' bash "$0" "$@"
fi
RUNS=3
QUICK=0
while [ $# -gt 0 ]; do
  case "$1" in
    --runs) RUNS=$2; shift ;;
    --quick) QUICK=1; RUNS=1 ;;
    *) echo "usage: $0 [--runs R] [--quick]" >&2; exit 2 ;;
  esac
  shift
done

LINUX_BUILD_DIR=${LINUX_BUILD_DIR:-build-release}
if [ ! -x "$LINUX_BUILD_DIR/bin/TollMasterUpdate" ] || [ "$LINUX_BUILD_DIR" = build-release ]; then
  echo "Building (Release) in $LINUX_BUILD_DIR ..." >&2
  cmake -S . -B "$LINUX_BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTMU_BUILD_TESTS=OFF >/dev/null
  cmake --build "$LINUX_BUILD_DIR" --target TollMasterUpdate etc-fixture >/dev/null
fi
LINUX_EXE=$(realpath "$LINUX_BUILD_DIR/bin/TollMasterUpdate")
FIX=$(realpath "$LINUX_BUILD_DIR/bin/etc-fixture")
WIN32_BIN=$(realpath "${WIN32_BIN:-build-win32/bin}")
WIN64_BIN=$(realpath "${WIN64_BIN:-build-win64/bin}")
# The tools (automation, server, yield bench) always come from this tree's builds, so that an
# older updater can be timed by setting WIN32_BIN or WIN64_BIN alone.
TOOLS32=$ROOT/build-win32/bin
TOOLS64=$ROOT/build-win64/bin
for f in "$WIN32_BIN/TollMasterUpdate.exe" "$WIN64_BIN/TollMasterUpdate.exe" \
  "$TOOLS32/tmu_adostub.dll" "$TOOLS32/tmu_automation.exe" "$TOOLS32/tmu_yield_bench.exe" \
  "$TOOLS64/tmu_automation.exe"; do
  [ -f "$f" ] || { echo "missing $f (bash scripts/build-windows.sh)" >&2; exit 1; }
done
OLD="$ROOT/data/toll_booths_2021-03-10.csv"
NEW="$ROOT/data/toll_booths_2021-09-17.csv"
QUESTION="ZEPHYX3 料金所マスター更新 v2.10"
TITLE="料金所マスター更新"
unset ETC_DATABASE_PASSWORD

W=$(mktemp -d "${TMPDIR:-/tmp}/tollmaster-bench-wine-XXXXXX")
cleanup() {
  for p in "$W"/pfx32 "$W"/pfx64; do
    if [ -d "$p" ]; then WINEPREFIX=$p wineserver -k 2>/dev/null || true; fi
  done
  rm -rf "$W"
}
trap cleanup EXIT
limit() { timeout --kill-after=5 "$@"; }

# A toll-booth list of N rows: the newer list repeated, each row under a code of its own.
booth_list() {
  python3 - "$NEW" "$1" <<'PY'
import csv, sys
rows = list(csv.reader(open(sys.argv[1], encoding="utf-8")))
head, body = rows[0], rows[1:]
out = csv.writer(sys.stdout, lineterminator="\n")
out.writerow(head)
for i in range(int(sys.argv[2])):
    r = list(body[i % len(body)])
    r[0] = "%02d-%04d" % (10 + i // 10000, i % 10000)
    out.writerow(r)
PY
}

if [ "$QUICK" = 1 ]; then BIG=20000 TRIPS=20000; else BIG=60000 TRIPS=100000; fi
echo "Making the workloads in $W ..." >&2
booth_list "$BIG" >"$W/big.csv"
booth_list 6000 >"$W/6000.csv"
booth_list 12000 >"$W/12000.csv"
# set NAME SHIPPED_CSV TRIPS: the shipped master and one version-3 installation, in $W/sets/NAME
make_set() {
  "$FIX" shipped "$W/sets/$1" --csv "$2" --version 2.10 >/dev/null
  "$FIX" install "$W/sets/$1" --product-version 3 --csv "$OLD" --version 2.03 --history "$3" \
    --seed 5 >/dev/null
}
make_set booths "$W/big.csv" 1
make_set trips "$NEW" "$TRIPS"
make_set copy6000 "$W/6000.csv" 1
make_set copy12000 "$W/12000.csv" 1
make_set history2000 "$NEW" 2000
make_set history4000 "$NEW" 4000
rows_of() {  # the rows a set's update copies and rewrites
  local s=$W/sets/$1
  echo $(($("$FIX" count "$s/vETC_MST.mdb" ITC_MASTER) + $("$FIX" count "$s/vETC_MST.mdb" JID_MASTER) +
    $("$FIX" count "$s/ETC_DAT.mdb" ETC_DATA)))
}

# ---- Linux: the same two moments on standard output --------------------------------------------
linux_run() {  # prints seconds from Yes, and from the copy's first row shown
  rm -rf "$W/linux" && cp -r "$W/sets/$1" "$W/linux" && cp "$LINUX_EXE" "$W/linux/"
  sync  # the copy on disk first, so that the run's own flushes do not write it out
  (cd "$W/linux" && ETC_DRIVE_C="$W/nowhere" python3 - ./TollMasterUpdate <<'PY'
import os, pty, subprocess, sys, threading, time
# Standard error on a terminal, so that the window draws as a person sees it there, rows and all.
master, slave = pty.openpty()
p = subprocess.Popen([sys.argv[1]], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                     stderr=slave)
os.close(slave)
asked = done = working = None
def window():  # the moment the copy's first row ("…更新中 ... 1/n件") is drawn
    global working
    seen = b""
    marker = "更新中 ... 1/".encode()
    while True:
        try:
            chunk = os.read(master, 65536)
        except OSError:
            break
        if not chunk:
            break
        if working is None:
            seen = seen[-len(marker):] + chunk
            if marker in seen:
                working = time.monotonic()
reader = threading.Thread(target=window, daemon=True)
reader.start()
box = []
for raw in p.stdout:
    line = raw.decode("utf-8", "replace").rstrip("\n")
    box.append(line)
    if line != "=== End ===":
        continue
    if asked is None and "Buttons: YesNo" in box:
        asked = time.monotonic()
        p.stdin.write(b"y\n")
        p.stdin.flush()
    elif asked is not None and any("更新が終了しました" in l for l in box):
        done = time.monotonic()
    box = []
p.stdin.close()
p.wait()
reader.join()
if asked is None or done is None or working is None:
    sys.exit("the Linux run showed no question, no first row of the copy or no completion message")
print("%.3f %.3f" % (done - asked, done - working))
PY
  )
}

# ---- Wine --------------------------------------------------------------------------------------
echo "Making the Wine prefixes ..." >&2
bash scripts/make-wine-prefix.sh "$W/pfx32" win32 "$TOOLS32/tmu_adostub.dll" >/dev/null
bash scripts/make-wine-prefix.sh "$W/pfx64" win64 >/dev/null
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="

wine_run() {  # wine_run 32|64 SET [ACCOUNTING]: prints seconds from Yes, and from the first row
  local arch=$1 set=$2 bin pfx out auto
  if [ "$arch" = 32 ]; then bin=$WIN32_BIN auto=$TOOLS32; else bin=$WIN64_BIN auto=$TOOLS64; fi
  pfx=$W/pfx$arch
  export WINEPREFIX=$pfx
  rm -rf "$pfx/drive_c/bench" && cp -r "$W/sets/$set" "$pfx/drive_c/bench"
  cp "$bin/TollMasterUpdate.exe" "$pfx/drive_c/bench/"
  rm -f "$pfx/drive_c/accounting.txt"
  sync  # as for Linux
  if [ "${3:-}" = accounting ]; then
    export TMU_ADOSTUB_ACCOUNTING='C:\accounting.txt'
  else
    unset TMU_ADOSTUB_ACCOUNTING
  fi
  out=$W/run.txt
  limit 1200 wine "$auto/tmu_automation.exe" run 1200000 'C:\bench\TollMasterUpdate.exe' \
    >"$out" 2>&1 &
  local job=$! pid=""
  for _ in $(seq 1 600); do
    pid=$(sed -n 's/^pid=\([0-9]*\).*/\1/p' "$out" 2>/dev/null || true)
    [ -n "$pid" ] && break
    sleep 0.1
  done
  local timed
  timed=$(TMU_AUTOMATION_PID=$pid limit 1200 wine "$auto/tmu_automation.exe" timed \
    "$QUESTION" "$TITLE" 1200000 | tr -d '\r')
  wait "$job" || true
  unset TMU_ADOSTUB_ACCOUNTING
  grep -q "text=料金所マスターの更新が終了しました" <<<"$timed" ||
    { echo "the Windows run ($arch, $set) did not complete: $timed" >&2; return 1; }
  awk -F= '/^update_ms=/ { yes = $2 } /^work_ms=/ { work = $2 }
    END { if (work < 0) exit 1; printf "%.3f %.3f\n", yes / 1000, work / 1000 }' <<<"$timed" ||
    { echo "the Windows run ($arch, $set) showed no first row of the copy: $timed" >&2; return 1; }
}

median() { sort -g | awk '{ a[NR] = $1 } END { print (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2 }'; }

declare -A T
for set in booths trips; do
  for run in $(seq 1 "$RUNS"); do
    for arch in 64 32; do
      read -r l lw <<<"$(linux_run "$set")"
      read -r w ww <<<"$(wine_run "$arch" "$set")"
      echo "$set run $run: Linux $l s ($lw s from the first row), win$arch $w s ($ww s)" >&2
      # "work": from the copy's caption and first row shown; "yes": from the press of Yes
      T[$set,work,linux]+="$lw "
      T[$set,work,$arch]+="$ww "
      T[$set,work,ratio$arch]+="$(awk -v a="$ww" -v b="$lw" 'BEGIN { printf "%.2f", a / b }') "
      T[$set,yes,linux]+="$l "
      T[$set,yes,$arch]+="$w "
      T[$set,yes,ratio$arch]+="$(awk -v a="$w" -v b="$l" 'BEGIN { printf "%.2f", a / b }') "
    done
  done
done
med() { tr ' ' '\n' <<<"${T[$1]}" | grep . | median; }

# ---- the window's and the pump's share, at the release's pace ----------------------------------
share() {
  local set=$1 rows secs
  rows=$(rows_of "$set")
  secs=$(med "$set,work,32")
  WINEPREFIX=$W/pfx32 limit 600 wine "$TOOLS32/tmu_yield_bench.exe" "$rows" \
    "$(awk -v s="$secs" -v r="$rows" 'BEGIN { printf "%.3f", s * 1e6 / r }')" | tr -d '\r' |
    sed -n 's/.*yield_share=\([0-9.]*\).*/\1/p'
}

# ---- calls per row -----------------------------------------------------------------------------
calls() {  # calls SET: "Class.Member n" lines of the release's run
  wine_run 32 "$1" accounting >/dev/null
  sed -n 's/^invoke \([^ ]*\) n=\([0-9]*\).*/\1 \2/p' "$W/pfx32/drive_c/accounting.txt" | tr -d '\r'
}
per_row() {  # per_row SMALL BIG ROWS: calls per row by difference, in total and by member
  calls "$1" | sort >"$W/calls-small.txt"  # one after the other: the runs share the prefix
  calls "$2" | sort >"$W/calls-big.txt"
  join -a1 -a2 -e0 -o 0,1.2,2.2 "$W/calls-small.txt" "$W/calls-big.txt" |
    awk -v rows="$3" '{ d = ($3 - $2) / rows; if (d >= 0.005) { t += d; s = s sprintf(" %s %.2f;", $1, d) } }
      END { printf "%.2f |%s\n", t, s }'
}
copy_calls=$(per_row copy6000 copy12000 6000)
history_calls=$(per_row history2000 history4000 2000)
lookups=$(calls trips | awk '$1 == "Command.CommandText" { print $2 }')

case_name() {
  case $1 in
    booths) echo "$BIG booths, 1 trip" ;;
    trips) echo "3030 booths, $TRIPS trips" ;;
  esac
}

echo
echo "Windows builds under Wine against Linux, the same files; $(date -u '+%Y-%m-%d %H:%M') UTC,"
echo "$(nproc) cores$([ -n "${TASKSET_NOTE:-}" ] && echo ", $TASKSET_NOTE"), median of $RUNS run(s); seconds"
echo
echo "The update from its first progress caption (\"… 料金所マスターを更新しています...\", shown"
echo "with the copy's first row) to the completion message:"
echo
echo "| case | rows | Linux | x86_64 (SQLite) | ratio | release (ADO) | ratio | window and pump |"
echo "|---|--:|--:|--:|--:|--:|--:|--:|"
for set in booths trips; do
  name=$(case_name "$set")
  printf '| %s | %s | %.2f | %.2f | %.2f | %.2f | %.2f | %.1f %% |\n' "$name" "$(rows_of "$set")" \
    "$(med "$set,work,linux")" "$(med "$set,work,64")" "$(med "$set,work,ratio64")" \
    "$(med "$set,work,32")" "$(med "$set,work,ratio32")" \
    "$(awk -v s="$(share "$set")" 'BEGIN { print s * 100 }')"
done
echo
echo "The same from the press of Yes on the question (with closing the question, making and"
echo "showing the window, and opening the databases):"
echo
echo "| case | Linux | x86_64 (SQLite) | ratio | release (ADO) | ratio |"
echo "|---|--:|--:|--:|--:|--:|"
for set in booths trips; do
  name=$(case_name "$set")
  printf '| %s | %.2f | %.2f | %.2f | %.2f | %.2f |\n' "$name" "$(med "$set,yes,linux")" \
    "$(med "$set,yes,64")" "$(med "$set,yes,ratio64")" "$(med "$set,yes,32")" \
    "$(med "$set,yes,ratio32")"
done
echo
echo "ADO calls of the release per copied row: ${copy_calls%% |*} (${copy_calls#*|} )"
echo "ADO calls of the release per history row: ${history_calls%% |*} (${history_calls#*|} )"
echo "Commands for the look-ups of the $TRIPS-trip history (one per distinct code): ${lookups:-0}"
