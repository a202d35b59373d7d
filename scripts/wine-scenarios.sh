#!/usr/bin/env bash
# The updater's end-to-end scenarios under Wine; sourced by scripts/test-wine.sh, which has made
# the prefix and defines ARCH, BIN, C (the prefix's drive C:), ROOT, LINUX_BUILD_DIR, SHOTS, WORK
# and the helpers log, fail, limit, regadd, regadd_ja and shot. In the 32-bit prefix the updater
# is the release with the ADO engine, served by the stand-in ADO server, whose accounting is
# checked after every scenario.
# The databases are made by the Linux fixture tool: the stand-in files are the same on both
# platforms.
# Checks read "condition && echo ok || fail": echo does not fail, so that is if-then-else.
# shellcheck disable=SC2015

FIXTURE=$LINUX_BUILD_DIR/bin/etc-fixture
LINUX_UPDATER=$LINUX_BUILD_DIR/bin/TollMasterUpdate
export ETC_DATABASE_PASSWORD=marigolds
OLD_LIST=$ROOT/data/toll_booths_2021-03-10.csv
NEW_LIST=$ROOT/data/toll_booths_2021-09-17.csv
# The updater's texts (TITLE, MISSING_TEXT, NOT_INSTALLED_TEXT, DONE_TEXT, FOUND_TEXT, OLD_TEXT,
# same_or_newer_text, question_title, copy_caption, reflection_caption), written by the Linux
# build from the functions that show them (tests/wine/scenario_messages.cpp).
MESSAGES=$LINUX_BUILD_DIR/wine-messages.sh

# Time caps, from what each wait covers. Measured pinned to two cores (taskset -c 0,1) while
# other builds ran on the machine, with the release (the slower build):
#   - a Wine process started and the updater up to its first box (the program's start, the
#     shipped master opened, the installations found): at most START_MEASURED_MS;
#   - one row copied or rewritten, the databases' opening and closing spread over the rows of
#     the full update: ROW_MEASURED_US.
# Each cap allows four times that.
START_MEASURED_MS=3000
ROW_MEASURED_US=700
FIRST_BOX_MS=$((4 * START_MEASURED_MS))
# update_ms ROWS: from pressing Yes to the box that ends an update of ROWS rows (copied and
# rewritten together).
update_ms() { echo $((FIRST_BOX_MS + 4 * $1 * ROW_MEASURED_US / 1000)); }
# run_ms ROWS: the updater's whole life in a scenario whose updates have ROWS rows: its start,
# the questions the scenario answers meanwhile (each an automation program of its own, started
# like the updater), the updates, and a pause of at most 30 s for a screenshot.
run_ms() { echo $((4 * FIRST_BOX_MS + $(update_ms "$1") + 30000)); }

# Its console output ends lines in CR LF; each line is passed on at once (the watch's "held" line
# is a handshake). The cap is the longest wait among the arguments (milliseconds), plus the
# automation program's own start.
automation() {
  local a most=0
  for a in "$@"; do [[ $a =~ ^[0-9]+$ ]] && [ "$a" -gt "$most" ] && most=$a; done
  limit $((most / 1000 + FIRST_BOX_MS / 1000)) wine "$BIN/tmu_automation.exe" "$@" | sed -u 's/\r$//'
}

# expect FILE LINE WHAT: the automation's output holds exactly this line.
expect() {
  if grep -qxF -- "$2" "$1"; then
    echo "ok   $3"
  else
    fail "$3: no line '$2' in $(basename "$1")"
    sed 's/^/     | /' "$1"
  fi
}
expect_file() { if [ -e "$1" ]; then echo "ok   $2"; else fail "$2: $1 missing"; fi; }
expect_no_file() { if [ ! -e "$1" ]; then echo "ok   $2"; else fail "$2: $1 still there"; fi; }
# sums DIR: every file under DIR by name with its SHA-256, to tell a folder left byte for byte.
sums() { (cd "$1" && find . -type f -print0 | sort -z | xargs -0 -r sha256sum); }

# The stand-in ADO server's accounting, written when the updater's process ends.
ACCOUNTING=$C/adostub-accounting.txt
export TMU_ADOSTUB_ACCOUNTING='C:\adostub-accounting.txt'
# expect_accounting WHAT [used]: every object the server made was released, and no connection
# was left open nor a transaction pending. "used": the run must have made ADO objects.
expect_accounting() {
  [ "$ARCH" = win32 ] || return 0
  if [ ! -f "$ACCOUNTING" ]; then
    if [ "${2:-}" = used ]; then
      fail "$1: the ADO server made no object"
    else
      echo "ok   $1: no ADO object made"
    fi
    return 0
  fi
  local unbalanced
  unbalanced=$(awk '/^class / { split($3, c, "="); split($4, r, "="); if (c[2] != r[2]) print }
    /^summary / && !/ alive=0 open_connections=0 pending_transactions=0$/ { print }
    /^(open_connection|pending_transaction|unreadable|unusable) / { print }' "$ACCOUNTING")
  if [ -z "$unbalanced" ] && grep -q '^summary ' "$ACCOUNTING"; then
    echo "ok   $1: every ADO object released, no connection open, no transaction pending" \
      "($(grep -c '^class ' "$ACCOUNTING") classes)"
  else
    fail "$1: ADO accounting"
    sed 's/^/     | /' "$ACCOUNTING"
  fi
  rm -f "$ACCOUNTING"
}
# Jet's lock files: none is left beside the databases once the updater has ended.
expect_no_lock_files() {
  local left
  left=$(find "$@" -maxdepth 1 -iname '*.ldb' 2>/dev/null)
  if [ -z "$left" ]; then echo "ok   no .ldb lock file left"; else fail "lock files left: $left"; fi
}
rm -f "$ACCOUNTING"

# A folder under drive C: with the updater (Windows build) in it; prints the Unix path.
updater_folder() {
  mkdir -p "$C/$1"
  cp "$BIN/TollMasterUpdate.exe" "$C/$1/"
  echo "$C/$1"
}

# ship NAME [OPTION...]: the updater in C:\NAME beside a shipped master of the new list at
# version 2.05 (OPTIONs go to the fixture tool as well); the folder's Unix path in $SHIP.
ship() {
  SHIP=$(updater_folder "$1")
  shift
  "$FIXTURE" shipped "$SHIP" --csv "$NEW_LIST" --version 2.05 "$@" >/dev/null
}
# install_app DIR PRODUCT_VERSION [OPTION...]: an installation of that product version in DIR
# whose master comes from the old list (OPTIONs go to the fixture tool as well).
install_app() {
  local dir=$1 product=$2
  shift 2
  "$FIXTURE" install "$dir" --product-version "$product" --csv "$OLD_LIST" "$@" >/dev/null
}
# ship_and_install NAME DIR PRODUCT_VERSION [OPTION...]: the usual set-up of an update, the
# shipped master in C:\NAME ($SHIP) and one installation in DIR.
ship_and_install() {
  ship "$1"
  install_app "${@:2}"
}

# Starts the updater at C:\<folder>\TollMasterUpdate.exe through the automation program, which
# reports whether it really started and how it ended, into the file $2; $3: the rows of its
# updates (none when it updates nothing). The later box, press, watch and gone read only the
# windows of this process. UPDATER_RUN=run-limited starts it with the filtered token of an
# administrator in Admin Approval Mode (Wine starts every process with the full one).
start_updater() {
  automation "${UPDATER_RUN:-run}" "$(run_ms "${3:-0}")" "C:\\$1\\TollMasterUpdate.exe" >"$2" 2>&1 &
  UPDATER_JOB=$!
  UPDATER_OUT=$2
  unset TMU_AUTOMATION_PID
  local _
  for _ in $(seq 1 $((FIRST_BOX_MS / 100))); do
    # The file appears once the background job has started.
    TMU_AUTOMATION_PID=$(sed -n 's/^pid=\([0-9]*\).*/\1/p' "$2" 2>/dev/null || true)
    [ -n "$TMU_AUTOMATION_PID" ] && break
    sleep 0.1
  done
  if [ -n "$TMU_AUTOMATION_PID" ]; then
    export TMU_AUTOMATION_PID
  else
    fail "the updater's process id was not reported"
  fi
}
finish_updater() {
  wait "$UPDATER_JOB" || true
  local ms
  ms=$(sed -n 's/^ran_ms=//p' "$UPDATER_OUT" 2>/dev/null || true)
  echo "     the updater ran ${ms:-?} ms"
}

if [ ! -x "$FIXTURE" ] || [ ! -x "$LINUX_UPDATER" ] || [ ! -f "$MESSAGES" ]; then
  fail "the Linux build (etc-fixture, TollMasterUpdate, wine-messages.sh) is missing in $LINUX_BUILD_DIR"
  return 0
fi
# shellcheck source=/dev/null # generated by the build
source "$MESSAGES"
OUT=$WORK/out
mkdir -p "$OUT"

log "scenario: shipped master missing"
updater_folder a >/dev/null
start_updater a "$OUT/a-run.txt"
automation box "$TITLE" "$FIRST_BOX_MS" >"$OUT/a-box.txt" || true
expect "$OUT/a-box.txt" "text=$MISSING_TEXT" "missing-master warning text"
expect "$OUT/a-box.txt" "buttons=OK" "one OK button"
automation press "$TITLE" 1 10000 >/dev/null || fail "pressing OK"
finish_updater
expect "$OUT/a-run.txt" "started=1" "the updater really ran"
expect "$OUT/a-run.txt" "exit=0" "normal exit after the warning"
expect_accounting "missing master"

log "scenario: nothing installed"
ship b
B=$SHIP
start_updater b "$OUT/b-run.txt"
automation box "$TITLE" "$FIRST_BOX_MS" >"$OUT/b-box.txt" || true
expect "$OUT/b-box.txt" "text=$NOT_INSTALLED_TEXT" "not-installed warning text"
automation press "$TITLE" 1 10000 >/dev/null || fail "pressing OK"
finish_updater
expect "$OUT/b-run.txt" "started=1" "the updater really ran"
expect "$OUT/b-run.txt" "exit=0" "normal exit after the warning"
expect_no_file "$B/vETC_MST.mdb" "the shipped master is deleted"
expect_accounting "nothing installed"

log "scenario: an error while the progress window is shown (version 3 without ETC_DAT.mdb)"
ship_and_install d "$C/Program Files/ZEPHYX3" 3 --version 2.01 --skip-file ETC_DAT.mdb
D=$SHIP
start_updater d "$OUT/d-run.txt"
automation box "$(question_title ZEPHYX3 2.05)" "$FIRST_BOX_MS" >"$OUT/d-question.txt" || true
expect "$OUT/d-question.txt" "text=$FOUND_TEXT" "the question for an older master"
automation press "$(question_title ZEPHYX3 2.05)" 6 10000 >/dev/null || fail "pressing Yes"
automation box "$TITLE" "$(update_ms 0)" >"$OUT/d-error.txt" || true
shot 3-error-over-progress-window
expect "$OUT/d-error.txt" \
  "text=ファイル 'C:\Program Files\ZEPHYX3\ETC_DAT.mdb' が見つかりませんでした。 (-2147467259: basAccess_MDBOpen)" \
  "error box: Jet's text, the provider's number, basAccess_MDBOpen"
expect "$OUT/d-error.txt" "owner_class=TollMasterUpdateProgress" "the error box belongs to the progress window"
expect "$OUT/d-error.txt" "owner_visible=1" "the progress window stays on the screen under it"
expect "$OUT/d-error.txt" "owner_title=準備中..." "the window still shows its stored caption"
automation press "$TITLE" 1 10000 >/dev/null || fail "pressing OK"
finish_updater
expect "$OUT/d-run.txt" "started=1" "the updater really ran"
expect "$OUT/d-run.txt" "exit=1" "error exit"
expect_file "$D/vETC_MST.mdb" "the shipped master stays after an error"
expect_accounting "error exit at MDBOpen" used
expect_no_lock_files "$D" "$C/Program Files/ZEPHYX3"
rm -rf "$C/Program Files/ZEPHYX3"

log "scenario: the update declined (version 3 in the default folder, same version)"
ship_and_install f "$C/Program Files/ZEPHYX3" 3 --version 2.05 --history 50
F=$SHIP
before_mst=$("$FIXTURE" checksum "$C/Program Files/ZEPHYX3/ETC_MST.mdb")
before_dat=$("$FIXTURE" checksum "$C/Program Files/ZEPHYX3/ETC_DAT.mdb")
start_updater f "$OUT/f-run.txt"
automation box "$(question_title ZEPHYX3 2.05)" "$FIRST_BOX_MS" >"$OUT/f-question.txt" || true
expect "$OUT/f-question.txt" "text=$(same_or_newer_text 2.05 2.05)" "the same-or-newer question"
expect "$OUT/f-question.txt" "buttons=Yes,No" "Yes and No buttons"
automation press "$(question_title ZEPHYX3 2.05)" 7 10000 >/dev/null || fail "pressing No"
finish_updater
expect "$OUT/f-run.txt" "started=1" "the updater really ran"
expect "$OUT/f-run.txt" "exit=0" "normal exit without a completion message"
expect_no_file "$F/vETC_MST.mdb" "the shipped master is deleted all the same"
[ "$("$FIXTURE" checksum "$C/Program Files/ZEPHYX3/ETC_MST.mdb")" = "$before_mst" ] &&
  [ "$("$FIXTURE" checksum "$C/Program Files/ZEPHYX3/ETC_DAT.mdb")" = "$before_dat" ] &&
  echo "ok   the declined installation is unchanged" || fail "the declined installation changed"
expect_accounting "update declined" used
rm -rf "$C/Program Files/ZEPHYX3"

log "scenario: a newer download renamed over the open shipped master while the question is up"
# Another program puts a newer vETC_MST.mdb in place by renaming it over the file the updater
# holds open (without FILE_SHARE_DELETE, so Windows should refuse). Either way the update uses
# the master it opened, and at the end only that file is deleted: a refused rename leaves the
# download beside it, an allowed one leaves the download at the shipped master's path.
ship_and_install rn "$C/Program Files/ZEPHYX3" 3 --version 2.01 --history 50
RN=$SHIP
rm -rf "$WORK/newer"
"$FIXTURE" shipped "$WORK/newer" --csv "$OLD_LIST" --version 2.10 >/dev/null
cp "$WORK/newer/vETC_MST.mdb" "$RN/new.mdb"
shipped_sum=$(sha256sum <"$RN/vETC_MST.mdb")
newer_sum=$(sha256sum <"$RN/new.mdb")
[ "$shipped_sum" != "$newer_sum" ] || fail "the download equals the shipped master"
RN_ROWS=$((3030 + 50))
start_updater rn "$OUT/rn-run.txt" "$RN_ROWS"
automation box "$(question_title ZEPHYX3 2.05)" "$FIRST_BOX_MS" >"$OUT/rn-question.txt" || true
expect "$OUT/rn-question.txt" "text=$FOUND_TEXT" "the question is up"
# shellcheck disable=SC1003 # Windows paths, not escaped quotes
LANG=C LC_ALL=C limit 60 wine cmd /c move /y 'C:\rn\new.mdb' 'C:\rn\vETC_MST.mdb' \
  >"$OUT/rn-move.txt" 2>&1 && moved_rc=0 || moved_rc=$?
if [ -f "$RN/new.mdb" ] && [ "$(sha256sum <"$RN/vETC_MST.mdb")" = "$shipped_sum" ]; then
  renamed=0
  echo "ok   Windows refused the rename over the open shipped master (move exit $moved_rc:" \
    "$(tr -d '\r' <"$OUT/rn-move.txt" | head -1))"
elif [ ! -e "$RN/new.mdb" ] && [ "$(sha256sum <"$RN/vETC_MST.mdb")" = "$newer_sum" ]; then
  renamed=1
  echo "ok   Windows allowed the rename over the open shipped master (move exit $moved_rc)"
else
  renamed=
  fail "the rename left neither file as it was nor the download in place (move exit $moved_rc)"
  sed 's/^/     | /' "$OUT/rn-move.txt"
fi
automation box "$(question_title ZEPHYX3 2.05)" 1000 >"$OUT/rn-still.txt" || true
expect "$OUT/rn-still.txt" "text=$FOUND_TEXT" "the question is still up"
automation press "$(question_title ZEPHYX3 2.05)" 6 10000 >/dev/null || fail "pressing Yes"
automation box "$TITLE" "$(update_ms "$RN_ROWS")" >"$OUT/rn-done.txt" || true
expect "$OUT/rn-done.txt" "text=$DONE_TEXT" "completion message"
automation press "$TITLE" 1 10000 >/dev/null || fail "pressing OK"
finish_updater
expect "$OUT/rn-run.txt" "exit=0" "normal exit"
# The update came from the master opened before the question: its version and booths, not the
# download's (2.10, the older list's booths).
version=$("$FIXTURE" dump "$C/Program Files/ZEPHYX3/ETC_MST.mdb" VERSION |
  awk -F'\t' 'NR == 1 { for (i = 1; i <= NF; i++) if ($i == "MST_VER") c = i } NR == 2 { print $c }')
n=$("$FIXTURE" count "$C/Program Files/ZEPHYX3/ETC_MST.mdb" ITC_MASTER)
[ "$version" = 2.05 ] && [ "$n" = 3030 ] &&
  echo "ok   the update used the opened master (version 2.05, 3030 booths)" ||
  fail "the update used another master: version $version, $n booths"
case $renamed in
  0)
    expect_no_file "$RN/vETC_MST.mdb" "the opened shipped master is deleted"
    [ -f "$RN/new.mdb" ] && [ "$(sha256sum <"$RN/new.mdb")" = "$newer_sum" ] &&
      echo "ok   the download stays, unchanged, as new.mdb" || fail "the download did not stay"
    ;;
  1)
    [ -f "$RN/vETC_MST.mdb" ] && [ "$(sha256sum <"$RN/vETC_MST.mdb")" = "$newer_sum" ] &&
      echo "ok   the download put in its place stays at vETC_MST.mdb" ||
      fail "the download at vETC_MST.mdb was deleted or changed"
    ;;
esac
expect_accounting "rename over the open shipped master" used
expect_no_lock_files "$RN" "$C/Program Files/ZEPHYX3"
rm -rf "$C/Program Files/ZEPHYX3"

log "scenario: full update of a version-3 installation recorded in the registry"
INST="$C/ETC/ゼフィクス3"
# More business offices than Jet's default lock limit (9500) allows in one transaction with the
# toll booths: the replacement succeeds only because the engine raises the limit.
ship dl --offices 8000
# A history long enough that the watch, which shares two cores with the updater and Wine, sees
# the reflection pass of the faster x86_64 build too.
FULL_HISTORY=60000
FULL_ROWS=$((3030 + 8000 + FULL_HISTORY))  # the shipped masters' rows and the history
S=$SHIP
install_app "$INST" 3 --version 2.01 --history "$FULL_HISTORY" --seed 7
regadd_ja 'HKCU\Software\VB and VBA Program Settings\ZEPHYX3\PATH' /v vUP /d 'C:\ETC\ゼフィクス3'
# The same run on Linux, on copies, for comparing the databases afterwards.
REF=$WORK/reference
mkdir -p "$REF"
cp "$INST"/*.mdb "$S/vETC_MST.mdb" "$REF/"
cp "$LINUX_UPDATER" "$REF/"
cp "$INST/ZEPHYX3.exe" "$REF/"
started=$(date +%s)
start_updater dl "$OUT/c-run.txt" "$FULL_ROWS"
QUESTION=$(question_title ZEPHYX3 2.05)
automation box "$QUESTION" "$FIRST_BOX_MS" >"$OUT/c-question.txt" || true
shot 1-question
expect "$OUT/c-question.txt" "text=$FOUND_TEXT" "question text"
expect "$OUT/c-question.txt" "buttons=Yes,No" "Yes and No buttons"

log "scenario: a second instance while the first asks"
automation run "$(run_ms 0)" 'C:\dl\TollMasterUpdate.exe' >"$OUT/e-run.txt" 2>&1 || true
expect "$OUT/e-run.txt" "started=1" "the second instance really ran"
expect "$OUT/e-run.txt" "exit=0" "it ended normally"
automation box "$QUESTION" 1000 >"$OUT/e-box.txt" || true
expect "$OUT/e-box.txt" "text=$FOUND_TEXT" "the first instance's question is still up"
TMU_AUTOMATION_PID='' automation gone "$TITLE" 100 >/dev/null || fail "a box titled $TITLE appeared"
expect_file "$S/vETC_MST.mdb" "the second instance touched no file"

log "scenario: full update, the window while it works"
rm -f "$WORK/resume"
# Paused for the screenshot once the bar is 40 % full.
# shellcheck disable=SC1003 # tr's backslash, not an escaped quote
automation watch "$(($(update_ms "$FULL_ROWS") + 30000))" 'Z:'"$(echo "$WORK/resume" | tr / '\\')" 4000 >"$OUT/c-watch.txt" 2>&1 &
WATCH_JOB=$!
automation press "$QUESTION" 6 10000 >/dev/null || fail "pressing Yes"
for _ in $(seq 1 600); do
  grep -q '^held$' "$OUT/c-watch.txt" && break
  grep -q '^error=' "$OUT/c-watch.txt" && break
  # Gone before the watch read the bar at the hold: no pause to wait for.
  grep -q '^window_gone=' "$OUT/c-watch.txt" && break
  sleep 0.1
done
if grep -q '^held$' "$OUT/c-watch.txt"; then
  sleep 0.5
  shot 2-progress-window
else
  echo "     no screenshot of the progress window: the watch never read the bar at the hold"
fi
touch "$WORK/resume"
automation box "$TITLE" "$(update_ms "$FULL_ROWS")" >"$OUT/c-done.txt" || true
wait "$WATCH_JOB" || fail "watching the progress window"
shot 4-completion-message
expect "$OUT/c-done.txt" "text=$DONE_TEXT" "completion message"
expect "$OUT/c-done.txt" "owner_class=" "no window owns the completion message"
automation press "$TITLE" 1 10000 >"$OUT/c-ok.txt" 2>&1 || {
  fail "pressing OK"
  sed 's/^/     | /' "$OUT/c-ok.txt"
}
finish_updater
echo "the run took $(($(date +%s) - started)) s"
expect "$OUT/c-run.txt" "started=1" "the updater really ran"
expect "$OUT/c-run.txt" "exit=0" "normal exit"
W=$OUT/c-watch.txt
# Owned (by the program's hidden application window), which keeps it out of the task bar.
for line in topmost=1 caption_bar=1 system_menu=0 sizable=0 minimize_box=0 maximize_box=0 \
  taskbar_button=0 owned=1 centred=1; do
  expect "$W" "$line" "progress window: $line"
done
grep -q '^client=' "$W" && echo "     $(grep '^client=' "$W") pixels"
grep -qF "state caption=$(copy_caption ZEPHYX3)|" "$W" &&
  echo "ok   first caption seen" || fail "first caption not seen"
grep -qF "state caption=$(reflection_caption ZEPHYX3)|" "$W" &&
  echo "ok   second caption seen" || fail "second caption not seen"
grep -q '^state .*|status=[^|]* \.\.\. [0-9]*/[0-9]*件|pos=[0-9]*|range=0\.\.10000|start=0%|end=100%$' "$W" &&
  echo "ok   status line, bar and scale marks" || fail "status line, bar or scale marks"
grep -q '^state .*|status=反映中 \.\.\. [0-9]*/[0-9]*件|' "$W" && echo "ok   reflection status seen" ||
  fail "reflection status not seen"
if grep -q '^state ' "$W"; then
  echo "     states seen, first and last:"
  grep '^state ' "$W" | sed -n '1p;$p' | sed 's/^/     | /'
fi
expect "$W" "window_gone=1" "the window is unloaded before the completion message"
expect_no_file "$S/vETC_MST.mdb" "the shipped master is deleted at the end"

# The databases: the installation now holds the shipped master and version, and every database
# equals the one the Linux build makes from the same files.
version=$("$FIXTURE" dump "$INST/ETC_MST.mdb" VERSION |
  awk -F'\t' 'NR == 1 { for (i = 1; i <= NF; i++) if ($i == "MST_VER") c = i } NR == 2 { print $c }')
[ "$version" = 2.05 ] && echo "ok   version 2.05 written" || fail "version not written: $version"
n=$("$FIXTURE" count "$INST/ETC_MST.mdb" ITC_MASTER)
[ "$n" = 3030 ] && echo "ok   ITC_MASTER has the shipped 3030 rows" || fail "ITC_MASTER has $n rows"
n=$("$FIXTURE" count "$INST/ETC_MST.mdb" JID_MASTER)
[ "$n" = 8000 ] && echo "ok   JID_MASTER has the shipped 8000 rows" || fail "JID_MASTER has $n rows"
(cd "$REF" && echo y | ETC_DRIVE_C="$REF/nowhere" limit 300 ./TollMasterUpdate >"$OUT/ref.txt" 2>&1) ||
  fail "the reference run on Linux"
for db in ETC_MST.mdb ETC_DAT.mdb; do
  a=$("$FIXTURE" checksum "$INST/$db")
  b=$("$FIXTURE" checksum "$REF/$db")
  [ "$a" = "$b" ] && echo "ok   $db equals the Linux run's" || fail "$db differs from the Linux run's"
done
expect_accounting "full update" used
expect_no_lock_files "$INST" "$S"

# The next run must not find this installation.
rm -rf "$C/ETC"

log "scenario: version 1 beside the updater and a branded version 2 in its default folder"
G2="$C/Program Files/DoranicZEPHYX2"
ship g
G=$SHIP
install_app "$G" 1 --history 400 --seed 3
install_app "$G2" 2 --edition branded --version 2.10 --history 400 --seed 4
REF2=$WORK/reference2
mkdir -p "$REF2/c/Program Files"
cp "$G"/*.mdb "$G/ZEPHYX.exe" "$LINUX_UPDATER" "$REF2/"
cp -r "$G2" "$REF2/c/Program Files/"
start_updater g "$OUT/g-run.txt" $((2 * (3030 + 400)))
automation box "$(question_title ZEPHYX 2.05)" "$FIRST_BOX_MS" >"$OUT/g-q1.txt" || true
expect "$OUT/g-q1.txt" "text=$OLD_TEXT" "version 1: the old-version question, first"
automation press "$(question_title ZEPHYX 2.05)" 6 10000 >/dev/null || fail "pressing Yes"
automation box "$(question_title DoranicZEPHYX2 2.05)" "$(update_ms $((3030 + 400)))" >"$OUT/g-q2.txt" || true
expect "$OUT/g-q2.txt" "text=$(same_or_newer_text 2.10 2.05)" \
  "branded version 2 (newer master): the same-or-newer question, next"
automation press "$(question_title DoranicZEPHYX2 2.05)" 6 10000 >/dev/null || fail "pressing Yes"
automation box "$TITLE" "$(update_ms $((3030 + 400)))" >"$OUT/g-done.txt" || true
expect "$OUT/g-done.txt" "text=$DONE_TEXT" "completion message"
automation press "$TITLE" 1 10000 >/dev/null || fail "pressing OK"
finish_updater
expect "$OUT/g-run.txt" "exit=0" "normal exit"
(cd "$REF2" && printf 'y\ny\n' | ETC_DRIVE_C="$REF2/c" limit 300 ./TollMasterUpdate >"$OUT/ref2.txt" 2>&1) ||
  fail "the reference run on Linux"
for db in "$G/ETC_MDB.mdb:$REF2/ETC_MDB.mdb" \
  "$G2/ETC_MDB.mdb:$REF2/c/Program Files/DoranicZEPHYX2/ETC_MDB.mdb" \
  "$G2/ETC_MST.mdb:$REF2/c/Program Files/DoranicZEPHYX2/ETC_MST.mdb"; do
  a=$("$FIXTURE" checksum "${db%%:*}")
  b=$("$FIXTURE" checksum "${db#*:}")
  name=${db%%:*}
  [ "$a" = "$b" ] && echo "ok   ${name#"$C"/} equals the Linux run's" ||
    fail "${name#"$C"/} differs from the Linux run's"
done
for db in "$G/ETC_MDB.mdb" "$G2/ETC_MST.mdb"; do
  n=$("$FIXTURE" count "$db" ITC_MAST)
  [ "$n" = 3030 ] && echo "ok   ${db#"$C"/}: ITC_MAST has the shipped 3030 rows" ||
    fail "${db#"$C"/}: ITC_MAST has $n rows"
done
expect_accounting "versions 1 and 2" used
expect_no_lock_files "$G" "$G2"
rm -rf "$G2"
rm -f "$G"/*.mdb "$G"/ZEPHYX.exe

# --- a master that cannot be written, or is locked ----------------------------------------------
# Every file of an installation is opened for the update with write access asked for (Jet's
# Mode), so one that cannot be written is refused at its opening (basAccess_MDBOpen), before
# anything changes. A master that another program has locked can be written: the write lock is
# taken at the replacement's first store (emptying the master) and waited for there, so it fails
# under basAccess_TBLDelete. Both as on Linux (tests/reliability/bad_inputs_test.cpp). The files
# keep the rollback journal, whose locks are plain byte-range locks that Wine shares with Linux
# processes.
# refused_master NAME: a version-3 installation in the default folder and the updater in
# C:\NAME, its files in the rollback journal; prints the installation's folder.
refused_master() {
  local folder inst
  folder=$(updater_folder "$1")
  inst="$C/Program Files/ZEPHYX3"
  "$FIXTURE" shipped "$folder" --csv "$NEW_LIST" --version 2.05 >/dev/null
  "$FIXTURE" install "$inst" --product-version 3 --csv "$OLD_LIST" --version 2.01 \
    --history 50 --seed 5 >/dev/null
  for db in "$inst"/*.mdb "$folder/vETC_MST.mdb"; do
    "$FIXTURE" exec "$db" "PRAGMA journal_mode=DELETE" >/dev/null
  done
  echo "$inst"
}
# refused_run NAME WHAT WHERE: answers Yes and expects the error box under WHERE with a
# description that holds WHAT, every file of the installation byte for byte as it was.
refused_run() {
  local inst="$C/Program Files/ZEPHYX3" before line
  before=$(sums "$inst")
  start_updater "$1" "$OUT/$1-run.txt"
  automation box "ZEPHYX3 $TITLE v2.05" 60000 >"$OUT/$1-question.txt" || true
  automation press "ZEPHYX3 $TITLE v2.05" 6 10000 >/dev/null || fail "pressing Yes"
  automation box "$TITLE" 120000 >"$OUT/$1-error.txt" || true
  line=$(grep '^text=' "$OUT/$1-error.txt" || true)
  case $line in
    *"$2"*" (-2147467259: $3)") echo "ok   error box under $3: ${line#text=}" ;;
    *) fail "error box of $1: '$line'" ;;
  esac
  automation press "$TITLE" 1 10000 >/dev/null || fail "pressing OK"
  finish_updater
  expect "$OUT/$1-run.txt" "exit=1" "error exit"
  [ "$(sums "$inst")" = "$before" ] && echo "ok   every file of the installation is byte-identical" ||
    fail "the installation changed"
  expect_file "$C/$1/vETC_MST.mdb" "the shipped master stays after an error"
  expect_accounting "$1" used
}

log "scenario: the master locked by another program (a Linux process holds its write lock)"
LI=$(refused_master lk)
mkfifo "$WORK/lock-in"
sqlite3 "$LI/ETC_MST.mdb" <"$WORK/lock-in" >"$OUT/lk-holder.txt" 2>&1 &
LOCK_JOB=$!
exec 7>"$WORK/lock-in"
printf 'BEGIN IMMEDIATE;\nSELECT %s;\n' "'held'" >&7
for _ in $(seq 1 100); do grep -q '^held$' "$OUT/lk-holder.txt" && break; sleep 0.1; done
expect "$OUT/lk-holder.txt" "held" "the other program holds the master's write lock"
refused_run lk "使用中" basAccess_TBLDelete
printf 'ROLLBACK;\n' >&7
exec 7>&-
wait "$LOCK_JOB" || true
rm -f "$WORK/lock-in"
rm -rf "$LI"

log "scenario: a read-only master (its folder a file system mounted read-only)"
# Wine, like Linux, lets root write a file without write permission: the folder is mounted.
RI="$C/Program Files/ZEPHYX3"
mkdir -p "$RI"
if mount -t tmpfs -o size=8m,mode=0755 tmpfs "$RI" 2>/dev/null; then
  refused_master ro >/dev/null
  if mount -o remount,ro "$RI"; then
    refused_run ro "' を開けません。" basAccess_MDBOpen
  else
    fail "the installation's folder cannot be remounted read-only"
  fi
  umount -l "$RI"
else
  echo "skip a read-only master: no file system can be mounted here"
fi
rm -rf "$RI"

if [ "$ARCH" = win32 ]; then
  log "scenario: a history that cannot be written (ETC_DAT.mdb mounted read-only on itself)"
  HI=$(refused_master rh)
  if mount --bind "$HI/ETC_DAT.mdb" "$HI/ETC_DAT.mdb" 2>/dev/null; then
    if mount -o remount,bind,ro "$HI/ETC_DAT.mdb"; then
      refused_run rh "ETC_DAT.mdb' を開けません。" basAccess_MDBOpen
    else
      fail "the history cannot be remounted read-only"
    fi
    umount -l "$HI/ETC_DAT.mdb"
  else
    echo "skip a read-only history: no file can be mounted here"
  fi
  rm -rf "$HI"
fi

# --- errors amid an update, through the stand-in ADO server's faults -------------------------
if [ "$ARCH" = win32 ]; then
  DISK_ERROR="ディスクまたはネットワークのエラーです。"

  # fault_run NAME FAULTS QUESTION: a version-3 installation in the default folder with an older
  # master, the updater started with the server's fault variable set and Yes pressed; leaves the
  # error box's description in $OUT/NAME-error.txt.
  FAULT_ROWS=$((3030 + 20 + 1500))  # the shipped masters' rows (20 offices) and the history
  fault_setup() {
    FI="$C/Program Files/ZEPHYX3"
    ship_and_install "$1" "$FI" 3 --version 2.01 --history 1500 --seed 11
    FD=$SHIP
    before_mst=$("$FIXTURE" checksum "$FI/ETC_MST.mdb")
    before_dat=$("$FIXTURE" checksum "$FI/ETC_DAT.mdb")
  }
  fault_run() {
    export TMU_ADOSTUB_FAULTS=$2
    start_updater "$1" "$OUT/$1-run.txt" "$FAULT_ROWS"
    unset TMU_ADOSTUB_FAULTS
    automation box "$(question_title ZEPHYX3 2.05)" "$FIRST_BOX_MS" >"$OUT/$1-question.txt" || true
    automation press "$(question_title ZEPHYX3 2.05)" 6 10000 >/dev/null || fail "pressing Yes"
    automation box "$TITLE" "$(update_ms "$FAULT_ROWS")" >"$OUT/$1-error.txt" || true
  }
  fault_end() {
    automation press "$TITLE" 1 10000 >/dev/null || fail "pressing OK"
    finish_updater
    expect "$OUT/$1-run.txt" "exit=1" "error exit"
    expect "$OUT/$1-error.txt" "owner_class=TollMasterUpdateProgress" \
      "the error box belongs to the progress window"
    expect "$OUT/$1-error.txt" "owner_visible=1" "the progress window stays on the screen under it"
    expect_file "$FD/vETC_MST.mdb" "the shipped master stays after an error"
    expect_accounting "$2" used
    expect_no_lock_files "$FD" "$FI"
  }

  # After an error before the history pass: the installation's files as they were.
  expect_installation_unchanged() {
    [ "$("$FIXTURE" checksum "$FI/ETC_MST.mdb")" = "$before_mst" ] &&
      echo "ok   the old master and version are kept whole" ||
      fail "the installation's master changed after $1"
    [ "$("$FIXTURE" checksum "$FI/ETC_DAT.mdb")" = "$before_dat" ] &&
      echo "ok   the history is untouched" || fail "the history changed"
  }

  log "scenario: an error box amid the master copy"
  fault_setup fc
  # The source's 1000th row: the copy of ITC_MASTER (3030 rows) moves on with MoveNext.
  fault_run fc "Recordset.MoveNext@1000=0x80004005:$DISK_ERROR"
  shot 5-error-amid-copy
  expect "$OUT/fc-error.txt" "text=$DISK_ERROR (-2147467259: basAccess_MSTCopyV3)" \
    "error box: the fault's text and number, basAccess_MSTCopyV3"
  fault_end fc "error amid the copy"
  expect_installation_unchanged "an error amid the copy"
  rm -rf "$FI"

  log "scenario: an error box at the commit of the new master"
  fault_setup ft
  fault_run ft "Connection.CommitTrans@1=0x80004005:$DISK_ERROR"
  expect "$OUT/ft-error.txt" "text=$DISK_ERROR (-2147467259: basMain_UpdateV3)" \
    "error box: the fault's text and number, basMain_UpdateV3"
  fault_end ft "error at the commit"
  expect_installation_unchanged "an error at the commit"
  rm -rf "$FI"

  log "scenario: an error box amid the history reflection"
  fault_setup fr
  fields=ITC_IN_ROAD,ITC_IN_GATE,ITC_OUT_ROAD,ITC_OUT_GATE,入口料金所,出口料金所
  "$FIXTURE" dump "$FI/ETC_DAT.mdb" ETC_DATA --columns "$fields" >"$OUT/fr-before.tsv"
  REF3=$WORK/reference3
  mkdir -p "$REF3"
  cp "$FI"/*.mdb "$FD/vETC_MST.mdb" "$FI/ZEPHYX3.exe" "$LINUX_UPDATER" "$REF3/"
  (cd "$REF3" && echo y | ETC_DRIVE_C="$REF3/nowhere" limit 300 ./TollMasterUpdate >/dev/null 2>&1) ||
    fail "the reference run on Linux"
  "$FIXTURE" dump "$REF3/ETC_DAT.mdb" ETC_DATA --columns "$fields" >"$OUT/fr-reference.tsv"
  # Every Update of the copy (both masters, one per row) and of the version comes first; the
  # 200th Update of the history pass fails.
  copies=$(($("$FIXTURE" count "$FD/vETC_MST.mdb" ITC_MASTER) + $("$FIXTURE" count "$FD/vETC_MST.mdb" JID_MASTER) + 1))
  fault_run fr "Recordset.Update@$((copies + 200))=0x80004005:$DISK_ERROR"
  expect "$OUT/fr-error.txt" "text=$DISK_ERROR (-2147467259: basAccess_HistoryUpdateV3)" \
    "error box: the fault's text and number, basAccess_HistoryUpdateV3"
  fault_end fr "error amid the reflection"
  "$FIXTURE" dump "$FI/ETC_DAT.mdb" ETC_DATA --columns "$fields" >"$OUT/fr-after.tsv"
  n=$("$FIXTURE" count "$FI/ETC_MST.mdb" ITC_MASTER)
  [ "$n" = 3030 ] && echo "ok   the new master was committed before the reflection" ||
    fail "ITC_MASTER has $n rows"
  # Row by row (rowid order): each row is as before or as the complete Linux run left it; the
  # rows stored before the error are all there, those after it untouched.
  verdict=$(paste "$OUT/fr-before.tsv" "$OUT/fr-reference.tsv" "$OUT/fr-after.tsv" | awk -F'\t' '
    NR == 1 { next }
    {
      w = (NF) / 3; b = ""; r = ""; a = ""
      for (i = 1; i <= w; i++) { b = b FS $i; r = r FS $(i + w); a = a FS $(i + 2 * w) }
      if (a != b && a != r) { print "row " NR - 1 " is neither as before nor as the Linux run left it"; exit }
      if (a == r && r != b) { if (gap) { print "row " NR - 1 " stored after an unstored one"; exit } ; stored++ }
      if (a == b && r != b) { gap = 1; pending++ }
    }
    END { print "stored=" stored " pending=" pending }')
  case $verdict in
    stored=[1-9]*" pending="[1-9]*) echo "ok   every history row stored before the error is kept, the rest untouched ($verdict)" ;;
    *) fail "history after the error: $verdict" ;;
  esac
  rm -rf "$FI"

  log "scenario: a wrong database password"
  FI="$C/Program Files/ZEPHYX3"
  ship fw
  FW=$SHIP
  ETC_DATABASE_PASSWORD=another install_app "$FI" 3 --version 2.01 --history 20
  before_mst=$("$FIXTURE" checksum "$FI/ETC_MST.mdb")
  start_updater fw "$OUT/fw-run.txt"
  automation box "$TITLE" "$FIRST_BOX_MS" >"$OUT/fw-error.txt" || true
  expect "$OUT/fw-error.txt" "text=パスワードが無効です。 (-2147217843: basAccess_MDBOpen)" \
    "error box: Jet's text and number for a wrong password"
  automation press "$TITLE" 1 10000 >/dev/null || fail "pressing OK"
  finish_updater
  expect "$OUT/fw-run.txt" "exit=1" "error exit"
  [ "$("$FIXTURE" checksum "$FI/ETC_MST.mdb")" = "$before_mst" ] &&
    echo "ok   the installation is unchanged" || fail "the installation changed"
  expect_accounting "wrong password" used
  expect_no_lock_files "$FW" "$FI"
  rm -rf "$FI"
fi

# --- where a copy or a history store fails: the same box and files as the Linux program --------
# same_setup NAME [INSTALL OPTIONS...]: the updater in C:\NAME beside a shipped master and a
# version-3 installation with an older master in the default folder.
same_setup() {
  local name=$1
  shift
  SD=$(updater_folder "$name")
  SI="$C/Program Files/ZEPHYX3"
  rm -rf "$SI"
  "$FIXTURE" shipped "$SD" --csv "$NEW_LIST" --version 2.05 "${SHIP_OPTIONS[@]}" >/dev/null
  "$FIXTURE" install "$SI" --product-version 3 --csv "$OLD_LIST" --version 2.01 \
    --history 400 --seed 5 "$@" >/dev/null
}
# same_run NAME WHAT: the Linux program on copies of the files first (its last box, lines joined
# by CR LF as the automation writes them, in $OUT/NAME-linux.txt), then the release or build under
# Wine, Yes to the question and OK to the last box; both must show the same last box and leave
# the same databases.
same_run() {
  local ref=$WORK/ref-$1
  rm -rf "$ref"
  mkdir -p "$ref"
  cp "$SI"/*.mdb "$SI/ZEPHYX3.exe" "$SD/vETC_MST.mdb" "$LINUX_UPDATER" "$ref/"
  # An error box ends the Linux program with exit status 1.
  (cd "$ref" && echo y | ETC_DRIVE_C="$ref/nowhere" limit 300 ./TollMasterUpdate 2>/dev/null ||
    true) |
    awk '/^=== MessageBox ===$/ { text = ""; inside = 0 } /^=== End ===$/ { inside = 0 }
      inside { sub(/^\| /, ""); text = text (text == "" ? "" : "\\r\\n") $0 }
      /^Prompt:$/ { inside = 1 } END { print text }' >"$OUT/$1-linux.txt"
  start_updater "$1" "$OUT/$1-run.txt"
  automation box "ZEPHYX3 $TITLE v2.05" 60000 >"$OUT/$1-question.txt" || true
  automation press "ZEPHYX3 $TITLE v2.05" 6 10000 >/dev/null || fail "$2: pressing Yes"
  automation box "$TITLE" 120000 >"$OUT/$1-last.txt" || true
  automation press "$TITLE" 1 10000 >/dev/null || fail "$2: pressing OK"
  finish_updater
  expect "$OUT/$1-last.txt" "text=$(cat "$OUT/$1-linux.txt")" "$2: the Linux program's last box"
  for db in ETC_MST.mdb ETC_DAT.mdb; do
    [ "$("$FIXTURE" checksum "$SI/$db")" = "$("$FIXTURE" checksum "$ref/$db")" ] &&
      echo "ok   $2: $db equals the Linux run's" || fail "$2: $db differs from the Linux run's"
  done
  expect_accounting "$2" used
  expect_no_lock_files "$SD" "$SI"
}
SHIP_OPTIONS=()

log "scenario: a copy that stores nothing (every booth refused by the installation)"
same_setup sn --reject-codes '*'
before_mst=$("$FIXTURE" checksum "$SI/ETC_MST.mdb")
same_run sn "a copy that stores nothing"
grep -q ' (-2147217873: basAccess_MSTCopyV3)$' "$OUT/sn-linux.txt" &&
  echo "ok   the refusal is reported at basAccess_MSTCopyV3" ||
  fail "the refusal's box: $(cat "$OUT/sn-linux.txt")"
[ "$("$FIXTURE" checksum "$SI/ETC_MST.mdb")" = "$before_mst" ] &&
  echo "ok   the old master is kept whole" || fail "the master changed after a copy that stored nothing"
expect_file "$SD/vETC_MST.mdb" "the shipped master stays after an error"
rm -rf "$SI"

log "scenario: a field the installation's JID_MASTER lacks"
same_setup mf
"$FIXTURE" exec "$SI/ETC_MST.mdb" "ALTER TABLE JID_MASTER DROP COLUMN CAR_NAME255" >/dev/null
same_run mf "a missing destination field"
grep -qxF -- "$DONE_TEXT" "$OUT/mf-linux.txt" && echo "ok   the update completes" ||
  fail "the missing field's last box: $(cat "$OUT/mf-linux.txt")"
n=$("$FIXTURE" count "$SI/ETC_MST.mdb" JID_MASTER)
[ "$n" = 20 ] && echo "ok   every shipped office is stored without the field" ||
  fail "JID_MASTER has $n rows"
rm -rf "$SI"

log "scenario: a joined road and booth name longer than the history's field"
same_setup jl
# Names that fit the master's fields (50 characters each), joined with a space into 101.
"$FIXTURE" exec "$SD/vETC_MST.mdb" "UPDATE ITC_MASTER SET ROAD_NAME = printf('%.*c', 50, 'r'),
  IC_NAME = printf('%.*c', 50, 'x') WHERE rowid % 40 = 0" >/dev/null
same_run jl "a joined name too long"
grep -q ' (-2147217833: basAccess_HistoryUpdateV3)$' "$OUT/jl-linux.txt" &&
  echo "ok   Jet's error for a value too long, at basAccess_HistoryUpdateV3" ||
  fail "the too-long text's box: $(cat "$OUT/jl-linux.txt")"
rm -rf "$SI"

log "scenario: business offices of every Jet type, a Decimal of more than 15 digits among them"
SHIP_OPTIONS=(--typed-offices --offices 30)
same_setup ty --typed-offices
SHIP_OPTIONS=()
"$FIXTURE" dump "$SD/vETC_MST.mdb" JID_MASTER --typed \
  --columns JID_CODE_TO,CAR_NAME1,CAR_NAME2,CAR_NAME3,CAR_NAME4,CAR_NAME5,CAR_NAME6,CAR_NAME255 \
  >"$OUT/ty-shipped.tsv"
same_run ty "typed offices"
"$FIXTURE" dump "$SI/ETC_MST.mdb" JID_MASTER --typed \
  --columns JID_CODE_TO,CAR_NAME1,CAR_NAME2,CAR_NAME3,CAR_NAME4,CAR_NAME5,CAR_NAME6,CAR_NAME255 \
  >"$OUT/ty-copied.tsv"
cmp -s "$OUT/ty-shipped.tsv" "$OUT/ty-copied.tsv" && grep -q 't:12345678901234567002\.3' "$OUT/ty-copied.tsv" &&
  echo "ok   every value arrives as shipped, the 21-digit Decimals exactly" ||
  fail "the typed offices changed: $(diff "$OUT/ty-shipped.tsv" "$OUT/ty-copied.tsv" | head -5)"
rm -rf "$SI"

# updated_run NAME QUESTION_TEXT WHAT [APP ROWS]: the updater in C:\NAME, the question of APP
# (ZEPHYX3 unless given) with that text (the check WHAT), Yes, the completion message after an
# update of ROWS rows (V_ROWS unless given), OK.
updated_run() {
  local app=${4:-ZEPHYX3} rows=${5:-$V_ROWS}
  start_updater "$1" "$OUT/$1-run.txt" "$rows"
  automation box "$(question_title "$app" 2.05)" "$FIRST_BOX_MS" >"$OUT/$1-question.txt" || true
  expect "$OUT/$1-question.txt" "text=$2" "$3"
  automation press "$(question_title "$app" 2.05)" 6 10000 >/dev/null || fail "pressing Yes"
  automation box "$TITLE" "$(update_ms "$rows")" >"$OUT/$1-done.txt" || true
  expect "$OUT/$1-done.txt" "text=$DONE_TEXT" "completion message"
  automation press "$TITLE" 1 10000 >/dev/null || fail "pressing OK"
  finish_updater
  expect "$OUT/$1-run.txt" "exit=0" "normal exit"
}

# --- a version 1 that a 32-bit installer put under Program Files (x86) --------------------------
if [ "$ARCH" = win64 ]; then
  log "scenario: version 1 under Program Files (x86), the last folder searched"
  XI="$C/Program Files (x86)/ZEPHYX"
  X_ROWS=$((3030 + 20 + 300))
  ship x1
  X1=$SHIP
  install_app "$XI" 1 --history 300 --seed 31
  # The Linux program finds it in the same folder under its drive C:.
  REFX=$WORK/reference-x86
  mkdir -p "$REFX/c/Program Files (x86)" "$REFX/run"
  cp -r "$XI" "$REFX/c/Program Files (x86)/"
  cp "$X1/vETC_MST.mdb" "$LINUX_UPDATER" "$REFX/run/"
  updated_run x1 "$OLD_TEXT" "version 1 under Program Files (x86) is found" ZEPHYX "$X_ROWS"
  (cd "$REFX/run" && echo y | ETC_DRIVE_C="$REFX/c" limit 300 ./TollMasterUpdate >"$OUT/x1-ref.txt" 2>&1) ||
    fail "the reference run on Linux"
  [ "$("$FIXTURE" checksum "$XI/ETC_MDB.mdb")" = \
    "$("$FIXTURE" checksum "$REFX/c/Program Files (x86)/ZEPHYX/ETC_MDB.mdb")" ] &&
    echo "ok   ETC_MDB.mdb equals the Linux run's" || fail "ETC_MDB.mdb differs from the Linux run's"
  n=$("$FIXTURE" count "$XI/ETC_MDB.mdb" ITC_MAST)
  [ "$n" = 3030 ] && echo "ok   ITC_MAST has the shipped 3030 rows" || fail "ITC_MAST has $n rows"
  expect_no_lock_files "$X1" "$XI"
  rm -rf "$XI"
fi

# --- per-user copies: UAC file virtualization ---------------------------------------------------
# With UAC on, Windows gives the main application (an old 32-bit program without a manifest) its
# own copy of a database under Program Files, in the desktop user's VirtualStore, at its first
# write that the file's permissions refuse, and from then on that program reads and writes the
# copy. The updater updates the file the main application uses. Wine has EnableLUA 0 and no
# EnableVirtualization: both are set for these scenarios and put back after them, so that every
# scenario above runs without virtualization. Wine also starts every process with a full
# administrator's token and has no shell window, so the updater is started with the filtered
# token linked to it, as an administrator in Admin Approval Mode starts it from the desktop;
# started with the full token it cannot tell whose copies the main application uses.
UAC_KEY='HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\Policies\System'
REG_VIEW=()
[ "$ARCH" = win64 ] && REG_VIEW=(/reg:64)
# uac_value NAME: the DWORD as reg.exe prints it (0x1); nothing when the value is missing.
uac_value() {
  { LANG=C LC_ALL=C limit 60 wine reg query "$UAC_KEY" /v "$1" "${REG_VIEW[@]}" 2>/dev/null || true; } |
    tr -d '\r' | awk -v n="$1" '$1 == n && $2 == "REG_DWORD" { print $3 }'
}
# uac_put NAME VALUE: sets the DWORD, or removes it for an empty VALUE.
uac_put() {
  if [ -n "$2" ]; then
    regadd "$UAC_KEY" /v "$1" /t REG_DWORD /d "$(($2))" "${REG_VIEW[@]}"
  else
    LANG=C LC_ALL=C limit 60 wine reg delete "$UAC_KEY" /v "$1" /f "${REG_VIEW[@]}" >/dev/null 2>&1 ||
      true
  fi
}
LUA_BEFORE=$(uac_value EnableLUA)
VIRTUALIZATION_BEFORE=$(uac_value EnableVirtualization)
uac_on() {
  uac_put EnableLUA 1
  uac_put EnableVirtualization 1
  [ "$(uac_value EnableLUA) $(uac_value EnableVirtualization)" = "0x1 0x1" ] ||
    fail "UAC's policy values were not set"
}
uac_restore() {
  uac_put EnableLUA "$LUA_BEFORE"
  uac_put EnableVirtualization "$VIRTUALIZATION_BEFORE"
}

# The prefix user's local application data folder (Wine names the profile after the Unix user).
LOCAL_APPDATA=$(find "$C/users" -mindepth 3 -maxdepth 3 -type d -path '*/AppData/Local' \
  ! -path "$C/users/Public/*" | head -1)
STORE_ROOT=$LOCAL_APPDATA/VirtualStore
VI="$C/Program Files/ZEPHYX3"
VS="$STORE_ROOT/Program Files/ZEPHYX3"
V_ROWS=$((3030 + 20 + 400))
[ -n "$LOCAL_APPDATA" ] && echo "     the per-user copies go under ${VS#"$C"/}" ||
  fail "no local application data folder in $C/users"

# per_user_copies DIR VERSION: copies of another installation's two databases (other version,
# other history) in DIR, as the main application left them there.
per_user_copies() {
  rm -rf "$WORK/other"
  install_app "$WORK/other" 3 --version "$2" --history 400 --seed 22
  mkdir -p "$1"
  cp "$WORK/other/ETC_MST.mdb" "$WORK/other/ETC_DAT.mdb" "$1/"
}
# reference_of DIR NAME: the Linux program (every question Yes) on copies of the two databases
# in DIR with the shipped master of C:\NAME, in $WORK/ref-NAME.
reference_of() {
  local ref=$WORK/ref-$2
  rm -rf "$ref"
  mkdir -p "$ref"
  cp "$1/ETC_MST.mdb" "$1/ETC_DAT.mdb" "$VI/ZEPHYX3.exe" "$C/$2/vETC_MST.mdb" "$LINUX_UPDATER" "$ref/"
  (cd "$ref" && echo y | ETC_DRIVE_C="$ref/nowhere" limit 300 ./TollMasterUpdate >/dev/null 2>&1) ||
    fail "the reference run on Linux"
}
# expect_like_reference DIR NAME WHAT: both databases in DIR equal the Linux run's.
expect_like_reference() {
  local db
  for db in ETC_MST.mdb ETC_DAT.mdb; do
    [ "$("$FIXTURE" checksum "$1/$db")" = "$("$FIXTURE" checksum "$WORK/ref-$2/$db")" ] &&
      echo "ok   $3 $db equals the Linux run's" || fail "$3 $db differs from the Linux run's"
  done
}
uac_on
export UPDATER_RUN=run-limited

log "scenario: per-user copies with another version and history than the originals (UAC on)"
rm -rf "$VI" "$STORE_ROOT"
ship vb
install_app "$VI" 3 --version 2.01 --history 300 --seed 21
per_user_copies "$VS" 2.10
originals=$(sums "$VI")
reference_of "$VS" vb
updated_run vb "$(same_or_newer_text 2.10 2.05)" \
  "the question shows the per-user copy's version (2.10), not the original's (2.01)"
expect "$OUT/vb-run.txt" "limited=1" "the updater ran with the filtered token"
expect_like_reference "$VS" vb "the per-user"
[ "$(sums "$VI")" = "$originals" ] && echo "ok   the originals are byte-identical" ||
  fail "the originals changed"
expect_no_file "$C/vb/vETC_MST.mdb" "the shipped master is deleted at the end"
expect_accounting "per-user copies" used
expect_no_lock_files "$VI" "$VS"

log "scenario: no per-user copy and originals this process cannot write (UAC on)"
rm -rf "$VI" "$STORE_ROOT"
mkdir -p "$VI"
if mount -t tmpfs -o size=16m,mode=0755 tmpfs "$VI" 2>/dev/null; then
  install_app "$VI" 3 --version 2.01 --history 300 --seed 23
  # In the rollback journal: a stand-in file in WAL cannot even be read where its shared memory
  # cannot be made (Jet's files have no such side file).
  for db in "$VI"/*.mdb; do "$FIXTURE" exec "$db" "PRAGMA journal_mode=DELETE" >/dev/null; done
  if mount -o remount,ro "$VI"; then
    originals=$(sums "$VI")
    # Declined first: no copy is made for an installation that is not updated.
    ship vd
    start_updater vd "$OUT/vd-run.txt"
    automation box "$(question_title ZEPHYX3 2.05)" "$FIRST_BOX_MS" >"$OUT/vd-question.txt" || true
    expect "$OUT/vd-question.txt" "text=$FOUND_TEXT" "the question for the original's older master"
    automation press "$(question_title ZEPHYX3 2.05)" 7 10000 >/dev/null || fail "pressing No"
    finish_updater
    expect "$OUT/vd-run.txt" "exit=0" "normal exit after the decline"
    expect_no_file "$STORE_ROOT" "a declined installation gets no per-user copy"
    expect_accounting "declined, read-only originals" used

    ship vc
    reference_of "$VI" vc
    updated_run vc "$FOUND_TEXT" "the question for the original's older master"
    expect_like_reference "$VS" vc "the copy made:"
    [ "$(sums "$VI")" = "$originals" ] && echo "ok   the originals are byte-identical" ||
      fail "the originals changed"
    left=$(find "$VS" -mindepth 1 ! -name ETC_MST.mdb ! -name ETC_DAT.mdb 2>&1 || true)
    [ -d "$VS" ] && [ -z "$left" ] && echo "ok   nothing but the two copies beside them (no temporary file)" ||
      fail "left beside the copies: $left"
    expect_accounting "copies made of read-only originals" used
    expect_no_lock_files "$VS"
  else
    fail "the installation's folder cannot be remounted read-only"
  fi
  umount -l "$VI"
else
  echo "skip per-user copies of read-only originals: no file system can be mounted here"
fi

log "scenario: UAC on, originals that can be written and no per-user copy"
rm -rf "$VI" "$STORE_ROOT"
ship vw
install_app "$VI" 3 --version 2.01 --history 300 --seed 24
reference_of "$VI" vw
updated_run vw "$FOUND_TEXT" "the question for the original's master"
expect_like_reference "$VI" vw "the original"
expect_no_file "$STORE_ROOT" "no per-user copy is made of a file that can be written"
expect_accounting "UAC on, writable originals" used
expect_no_lock_files "$VI"

log "scenario: UAC on, the updater elevated where no shell tells the desktop's user"
rm -rf "$VI" "$STORE_ROOT"
ship ve
install_app "$VI" 3 --version 2.01 --history 50 --seed 25
originals=$(sums "$VI")
UPDATER_RUN=run start_updater ve "$OUT/ve-run.txt"
automation box "$TITLE" "$FIRST_BOX_MS" >"$OUT/ve-error.txt" || true
line=$(grep '^text=' "$OUT/ve-error.txt" || true)
case $line in
  *"個人用フォルダーが分からない"*" (70: basAccess_MDBOpen)")
    echo "ok   refused at basAccess_MDBOpen: ${line#text=}" ;;
  *) fail "the elevated run's box: '$line'" ;;
esac
automation press "$TITLE" 1 10000 >/dev/null || fail "pressing OK"
finish_updater
expect "$OUT/ve-run.txt" "exit=1" "error exit"
[ "$(sums "$VI")" = "$originals" ] && echo "ok   the originals are byte-identical" ||
  fail "the originals changed"
expect_no_file "$STORE_ROOT" "no per-user copy is made"
expect_file "$C/ve/vETC_MST.mdb" "the shipped master stays after an error"
expect_accounting "elevated under UAC"

log "scenario: a damaged per-user copy: the box names the file the user knows (UAC on)"
rm -rf "$VI" "$STORE_ROOT"
ship vx
install_app "$VI" 3 --version 2.01 --history 50 --seed 27
per_user_copies "$VS" 2.10
head -c 4096 /dev/zero | tr '\0' x >"$VS/ETC_MST.mdb"
originals=$(sums "$VI")
copies=$(sums "$STORE_ROOT")
start_updater vx "$OUT/vx-run.txt"
automation box "$TITLE" "$FIRST_BOX_MS" >"$OUT/vx-error.txt" || true
line=$(grep '^text=' "$OUT/vx-error.txt" || true)
known='C:\Program Files\ZEPHYX3\ETC_MST.mdb'
case $line in
  *VirtualStore*) fail "the box names the per-user copy: '$line'" ;;
  *"'$known'"*" (-2147467259: basAccess_MDBOpen)") echo "ok   the box names $known: ${line#text=}" ;;
  *) fail "the damaged copy's box: '$line'" ;;
esac
automation press "$TITLE" 1 10000 >/dev/null || fail "pressing OK"
finish_updater
expect "$OUT/vx-run.txt" "exit=1" "error exit"
[ "$(sums "$VI")" = "$originals" ] && [ "$(sums "$STORE_ROOT")" = "$copies" ] &&
  echo "ok   the originals and the copies are byte-identical" || fail "a file changed"
expect_accounting "a damaged per-user copy" used
expect_no_lock_files "$VI" "$VS"

unset UPDATER_RUN
uac_restore

log "scenario: UAC off, an old per-user copy present: the original is updated"
rm -rf "$VI" "$STORE_ROOT"
ship vo
install_app "$VI" 3 --version 2.01 --history 300 --seed 26
per_user_copies "$VS" 2.10
copies=$(sums "$STORE_ROOT")
reference_of "$VI" vo
updated_run vo "$FOUND_TEXT" "the question shows the original's version, not the copy's"
expect_like_reference "$VI" vo "the original"
[ "$(sums "$STORE_ROOT")" = "$copies" ] && echo "ok   the per-user copies are byte-identical" ||
  fail "the per-user copies changed"
expect_accounting "UAC off, old copies" used
expect_no_lock_files "$VI" "$VS"
rm -rf "$VI" "$STORE_ROOT"
