#!/usr/bin/env bash
# Runs a Windows build under Wine in a fresh prefix (scripts/make-wine-prefix.sh) on a virtual X
# server: the platform, PBKDF2, stand-in ADO server and ADO engine checks, then the updater's
# end-to-end scenarios, driven by the project's automation program. The release (build-win32,
# i686, ADO engine) runs in a 32-bit prefix against the stand-in ADO server; the x86_64 build
# (SQLite engine) in a 64-bit one. Screenshots are left in <build>/wine-screenshots/.
# WIN_BUILD_DIR (default build-win64) and LINUX_BUILD_DIR (default build, for etc-fixture) may be
# set. Needs scripts/install-windows-deps.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
WIN_BUILD_DIR=$(realpath "${WIN_BUILD_DIR:-build-win64}")
LINUX_BUILD_DIR=$(realpath "${LINUX_BUILD_DIR:-build}")
export LANG=ja_JP.UTF-8 LC_ALL=ja_JP.UTF-8

if [ -z "${TMU_WINE_UNDER_XVFB:-}" ]; then
  export TMU_WINE_UNDER_XVFB=1
  exec xvfb-run -a -s '-screen 0 1024x768x24 -nolisten tcp' bash "$0" "$@"
fi

# The architecture of the build, from its PE header: the release (i686) runs in a 32-bit prefix
# with the stand-in ADO server registered; the x86_64 build in a 64-bit prefix, where the server
# of that build is registered for the ADO checks.
pe_machine() {
  local off
  off=$(od -An -t u4 -j 60 -N 4 "$1" | tr -d ' ')
  od -An -t x2 -j $((off + 4)) -N 2 "$1" | tr -d ' '
}
BIN=$WIN_BUILD_DIR/bin
case $(pe_machine "$BIN/TollMasterUpdate.exe") in
  014c) ARCH=win32 ;;
  8664) ARCH=win64 ;;
  *)
    echo "$BIN/TollMasterUpdate.exe is neither i686 nor x86_64" >&2
    exit 1
    ;;
esac

WORK=$(mktemp -d)
export WINEPREFIX=$WORK/pfx WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
SHOTS=$WIN_BUILD_DIR/wine-screenshots
rm -rf "$SHOTS"
mkdir -p "$SHOTS"
FAILED=0

cleanup() {
  wineserver -k 2>/dev/null || true
  wineserver -w 2>/dev/null || true
  # A scenario that ended early may leave its read-only mount (/proc/mounts writes a space \040).
  local _ target
  while read -r _ target _; do
    target=$(printf '%b' "$target")
    case $target in "$WORK"/*) umount -l "$target" 2>/dev/null || true ;; esac
  done </proc/mounts
  rm -rf "$WORK"
}
trap cleanup EXIT

log() { printf '\n=== %s\n' "$*"; }
fail() {
  printf 'FAIL: %s\n' "$*"
  FAILED=$((FAILED + 1))
}
# A command with a hard time-out (seconds).
limit() {
  local secs=$1
  shift
  timeout --kill-after=5 "$secs" "$@"
}
regadd() { LANG=C LC_ALL=C limit 60 wine reg add "$@" /f >/dev/null; }
# The same for Japanese names or data, which reach reg.exe intact only under the Japanese locale.
regadd_ja() { limit 60 wine reg add "$@" /f >/dev/null; }
shot() { import -window root "$SHOTS/$1.png" && echo "screenshot: $SHOTS/$1.png"; }

log "prefix ($ARCH)"
start=$(date +%s)
bash "$ROOT/scripts/make-wine-prefix.sh" "$WINEPREFIX" "$ARCH" "$BIN/tmu_adostub.dll"
echo "prefix ready in $(($(date +%s) - start)) s"
C=$WINEPREFIX/drive_c

log "platform checks"
# shellcheck disable=SC1003 # a Windows folder ending in a backslash, not an escaped quote
regadd_ja 'HKCU\Software\VB and VBA Program Settings\TmuPlatformCheck3\PATH' /v vUP \
  /d 'C:\Program Files\ゼフィクス3\'
regadd 'HKCU\Software\VB and VBA Program Settings\TmuPlatformCheck3\PATH' /v empty /d ''
limit 120 wine "$BIN/tmu_platform_check.exe" || fail "platform checks"

log "progress window checks"
limit 120 wine "$BIN/tmu_window_check.exe" 96 || fail "progress window checks at 96 dpi"
log "progress window checks at 144 dpi"
regadd 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d 144
limit 60 wineserver -k || true
limit 60 wineserver -w
limit 120 wine "$BIN/tmu_window_check.exe" 144 || fail "progress window checks at 144 dpi"
LANG=C LC_ALL=C limit 60 wine reg delete 'HKCU\Control Panel\Desktop' /v LogPixels /f >/dev/null
limit 60 wineserver -k || true
limit 60 wineserver -w

log "PBKDF2 through CNG"
limit 120 wine "$BIN/tmu_pbkdf2_check.exe" || fail "PBKDF2 checks"

if [ -x "$LINUX_BUILD_DIR/bin/etc-fixture" ]; then
  log "the stand-in ADO server on its own"
  CHECK=$C/adostub-check
  mkdir -p "$CHECK"
  ETC_DATABASE_PASSWORD=marigolds "$LINUX_BUILD_DIR/bin/etc-fixture" install "$CHECK" \
    --product-version 3 --csv "$ROOT/data/toll_booths_2021-03-10.csv" --version 2.01 \
    --version 2.02 --history 20 --typed-offices >/dev/null
  echo "not a database" >"$CHECK/damaged.mdb"
  cp "$CHECK/ETC_MST.mdb" "$CHECK/quoted.mdb"
  ETC_DATABASE_PASSWORD='a;Provider=SQLOLEDB' "$LINUX_BUILD_DIR/bin/etc-fixture" set-password \
    "$CHECK/quoted.mdb" >/dev/null
  limit 120 wine "$BIN/tmu_adostub_check.exe" 'C:\adostub-check' | sed -u 's/\r$//' ||
    fail "stand-in ADO server checks"

  log "the ADO engine through the stand-in server"
  limit 120 wine "$BIN/tmu_ado_probe.exe" 'C:\adostub-check' | sed -u 's/\r$//' ||
    fail "ADO engine checks"
  log "the ADO engine's calls that reach the server"
  limit 120 wine "$BIN/tmu_ado_probe.exe" --counted 'C:\adostub-check' | sed -u 's/\r$//' ||
    fail "ADO engine call counts"
  log "the ADO engine's field values under a German locale"
  LANG=de_DE.UTF-8 LC_ALL=de_DE.UTF-8 limit 120 wine "$BIN/tmu_ado_probe.exe" --values |
    sed -u 's/\r$//' || fail "the ADO engine's field values under a German locale"
  rm -rf "$CHECK"
fi

# shellcheck source=scripts/wine-scenarios.sh
source "$ROOT/scripts/wine-scenarios.sh"

log "result"
if [ "$FAILED" -ne 0 ]; then
  echo "$FAILED Wine check(s) failed"
  exit 1
fi
echo "all Wine checks passed"
