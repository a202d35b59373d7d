#!/usr/bin/env bash
# Runs the Windows build (x86_64, SQLite engine) under Wine in a fresh prefix on a virtual X
# server: the platform, PBKDF2 and ADO checks, then the updater's end-to-end scenarios, driven by
# the project's automation program. Screenshots are left in <build>/wine-screenshots/.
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

WORK=$(mktemp -d)
export WINEPREFIX=$WORK/pfx WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
SHOTS=$WIN_BUILD_DIR/wine-screenshots
rm -rf "$SHOTS"
mkdir -p "$SHOTS"
BIN=$WIN_BUILD_DIR/bin
FAILED=0

cleanup() {
  wineserver -k 2>/dev/null || true
  wineserver -w 2>/dev/null || true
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

log "prefix"
start=$(date +%s)
limit 120 wine wineboot --init >/dev/null 2>&1
limit 120 wineserver -w
regadd 'HKCU\Software\Wine\X11 Driver' /v Managed /d N
mkdir -p "$WINEPREFIX/drive_c/windows/Fonts"
cp /usr/share/wine/fonts/*.ttf "$WINEPREFIX/drive_c/windows/Fonts/"
echo "prefix ready in $(($(date +%s) - start)) s"
C=$WINEPREFIX/drive_c

log "platform checks"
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

log "ADO engine without the Jet provider"
limit 120 wine "$BIN/tmu_ado_probe.exe" || fail "ADO failure path"

if [ -f "$ROOT/scripts/wine-scenarios.sh" ]; then
  # shellcheck source=wine-scenarios.sh
  source "$ROOT/scripts/wine-scenarios.sh"
fi

log "result"
if [ "$FAILED" -ne 0 ]; then
  echo "$FAILED Wine check(s) failed"
  exit 1
fi
echo "all Wine checks passed"
