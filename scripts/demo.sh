#!/usr/bin/env bash
# Builds the updater and runs its whole job on a ready demo set-up in a fresh temporary folder:
# a shipped master from the newer toll-booth list, four installations with masters from the
# older list and a few thousand trips each, the updater copied beside the shipped master.
# In a terminal you answer the questions; without one every question is answered Yes.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
BUILD_DIR=$(realpath -m "${BUILD_DIR:-build}")
# shellcheck source=scripts/quietly.sh
source "$ROOT/scripts/quietly.sh"
quietly cmake -S . -B "$BUILD_DIR" -G Ninja
quietly cmake --build "$BUILD_DIR" --target TollMasterUpdate etc-fixture
FIX="$BUILD_DIR/bin/etc-fixture"

DEMO=$(mktemp -d "${TMPDIR:-/tmp}/tollmaster-demo-XXXXXX")
export ETC_DRIVE_C="$DEMO/C"
export XDG_CONFIG_HOME="$DEMO/config"
export XDG_RUNTIME_DIR="$DEMO/run"
export ETC_DATABASE_PASSWORD=${ETC_DATABASE_PASSWORD:-marigolds}
mkdir -p "$ETC_DRIVE_C/Program Files" "$XDG_CONFIG_HOME/vb-program-settings" "$XDG_RUNTIME_DIR"
OWN="$DEMO/Downloads/toll-master-update"
OLD="$ROOT/data/toll_booths_2021-03-10.csv"
NEW="$ROOT/data/toll_booths_2021-09-17.csv"

echo "Demo set-up in $DEMO"
"$FIX" shipped "$OWN" --csv "$NEW" --version 2.10 --offices 400 >/dev/null
cp "$BUILD_DIR/bin/TollMasterUpdate" "$OWN/"

# name|folder|version|edition|master version|history file|seed
INSTALLS=(
  "ZEPHYX|$ETC_DRIVE_C/Program Files/ZEPHYX|1|standard||ETC_MDB.mdb|11"
  "ZEPHYX2|$DEMO/Users/demo/ZEPHYX2|2|standard|2.03|ETC_MDB.mdb|12"
  "ZEPHYX3|$ETC_DRIVE_C/Program Files/ZEPHYX3|3|standard|2.10|ETC_DAT.mdb|13"
  "DoranicZEPHYX3|$DEMO/Users/demo/DoranicZEPHYX3|3|branded|2.03|ETC_DAT.mdb|14"
)
for entry in "${INSTALLS[@]}"; do
  IFS='|' read -r name folder v edition mver hist seed <<<"$entry"
  args=(install "$folder" --product-version "$v" --edition "$edition" --csv "$OLD"
        --history 4000 --seed "$seed" --offices 300)
  [ -n "$mver" ] && args+=(--version "$mver")
  "$FIX" "${args[@]}" >/dev/null
done
# Two installations are found through the folders their application recorded.
printf '[PATH]\nvUP=%s\n' "$DEMO/Users/demo/ZEPHYX2" >"$XDG_CONFIG_HOME/vb-program-settings/Kavinet2.ini"
printf '[PATH]\nvUP=%s\\\n' "$DEMO/Users/demo/DoranicZEPHYX3" \
  >"$XDG_CONFIG_HOME/vb-program-settings/DoranicZEPHYX3.ini"

master_file() { [ "$1" = 1 ] && echo ETC_MDB.mdb || echo ETC_MST.mdb; }
master_table() { [ "$1" = 3 ] && echo ITC_MASTER || echo ITC_MAST; }
version_of() {
  case "$2" in
    1) echo "-" ;;
    2) "$FIX" exec "$1/ETC_MST.mdb" "SELECT IC_VER FROM ITC_VERSION LIMIT 1" ;;
    3) "$FIX" exec "$1/ETC_MST.mdb" "SELECT MST_VER FROM VERSION LIMIT 1" ;;
  esac
}
coded_fields() {  # history fields that still hold a code
  local f
  if [ "$2" = 3 ]; then f=(ITC_IN_ROAD ITC_IN_GATE ITC_OUT_ROAD ITC_OUT_GATE); else
    f=(ROUTE_NAM_FROM GATE_NAM_FROM ROUTE_NAM_TO GATE_NAM_TO); fi
  local sql="SELECT 0" x
  for x in "${f[@]}"; do sql+=" + (SELECT count(*) FROM ETC_DATA WHERE $x GLOB '[0-9]*')"; done
  "$FIX" exec "$1/$3" "$sql"
}
declare -A BEFORE
for entry in "${INSTALLS[@]}"; do
  IFS='|' read -r name folder v edition mver hist seed <<<"$entry"
  BEFORE[$name]="$("$FIX" count "$folder/$(master_file "$v")" "$(master_table "$v")")|$(version_of "$folder" "$v")|$(coded_fields "$folder" "$v" "$hist")"
done

echo "Starting the updater in $OWN"
echo
status=0
if [ -t 0 ]; then
  "$OWN/TollMasterUpdate" || status=$?
else
  "$OWN/TollMasterUpdate" < <(yes y) || status=$?
fi
echo
echo "Exit status: $status"
echo
printf '%-16s %-22s %-16s %s\n' "installation" "master rows" "version" "history fields holding a code"
for entry in "${INSTALLS[@]}"; do
  IFS='|' read -r name folder v edition mver hist seed <<<"$entry"
  IFS='|' read -r rows0 ver0 coded0 <<<"${BEFORE[$name]}"
  rows1=$("$FIX" count "$folder/$(master_file "$v")" "$(master_table "$v")")
  printf '%-16s %-22s %-16s %s\n' "$name" "$rows0 -> $rows1" "$ver0 -> $(version_of "$folder" "$v")" \
    "$coded0 -> $(coded_fields "$folder" "$v" "$hist")"
done
echo
[ -e "$OWN/vETC_MST.mdb" ] && echo "The shipped master is still in place." || echo "The shipped master was deleted."
echo "Files are left in $DEMO"
