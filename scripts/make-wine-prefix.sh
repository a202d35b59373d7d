#!/usr/bin/env bash
# Makes a Wine prefix ready to run the updater, as the Wine scenarios use it and as anyone
# reproduces a Windows run:
#   scripts/make-wine-prefix.sh DIR win32|win64 [SERVER_DLL]
# DIR becomes the prefix (WINEPREFIX=DIR for every later wine command). win32 is a 32-bit
# Windows, where the release (build-win32, ADO engine) runs; there the stand-in ADO server
# SERVER_DLL (default build-win32/bin/tmu_adostub.dll) is registered in place of Wine's
# msado15, in this prefix only. win64 is a 64-bit Windows for the x86_64 build; there the server
# is registered only when SERVER_DLL (an x86_64 build of it) is given.
# Run under the Japanese locale (LANG=ja_JP.UTF-8): Wine takes the Windows locale and code page
# from it. Needs scripts/install-windows-deps.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ $# -lt 2 ] || [ $# -gt 3 ] || { [ "$2" != win32 ] && [ "$2" != win64 ]; }; then
  echo "usage: $0 DIR win32|win64 [SERVER_DLL]" >&2
  exit 2
fi
DIR=$(realpath -m "$1")
ARCH=$2
SERVER=${3:-}
[ "$ARCH" = win32 ] && [ -z "$SERVER" ] && SERVER=build-win32/bin/tmu_adostub.dll
if [ -e "$DIR" ] && [ -n "$(ls -A "$DIR" 2>/dev/null)" ]; then
  echo "$DIR exists and is not empty; a prefix is made fresh" >&2
  exit 1
fi
if [ -n "$SERVER" ] && [ ! -f "$SERVER" ]; then
  echo "the stand-in ADO server $SERVER is missing (scripts/build-windows.sh builds it)" >&2
  exit 1
fi
export WINEPREFIX=$DIR WINEARCH=$ARCH WINEDEBUG=${WINEDEBUG:--all}
# No Mono or Gecko installer dialogs: the updater needs neither.
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-"mscoree,mshtml="}
limit() { timeout --kill-after=5 "$@"; }
regadd() { LANG=C LC_ALL=C limit 60 wine reg add "$@" /f >/dev/null; }

mkdir -p "$DIR"
limit 180 wine wineboot --init >/dev/null 2>&1
limit 120 wineserver -w
# Windows that the window manager does not decorate: the scenarios read frames and positions
# as Windows sets them.
regadd 'HKCU\Software\Wine\X11 Driver' /v Managed /d N
# Wine's own fonts, Japanese glyphs included, where Windows programs look for fonts.
mkdir -p "$DIR/drive_c/windows/Fonts"
cp /usr/share/wine/fonts/*.ttf "$DIR/drive_c/windows/Fonts/"
if [ -n "$SERVER" ]; then
  mkdir -p "$DIR/drive_c/adostub"
  cp "$SERVER" "$DIR/drive_c/adostub/tmu_adostub.dll"
  # DllRegisterServer writes InprocServer32 under ADO's CLSIDs and its ProgIDs.
  limit 120 wine regsvr32 /s 'C:\adostub\tmu_adostub.dll'
  # The view of the server's own bitness (reg.exe may run as the other one in a 64-bit prefix).
  view=()
  [ "$ARCH" = win64 ] && view=(/reg:64)
  reg=$(LANG=C LC_ALL=C limit 60 wine reg query \
    'HKCR\CLSID\{00000514-0000-0010-8000-00AA006D2EA4}\InprocServer32' /ve "${view[@]}" \
    2>/dev/null | tr -d '\r')
  grep -qi 'adostub\\tmu_adostub.dll' <<<"$reg" || {
    echo "the stand-in ADO server did not register: $reg" >&2
    exit 1
  }
fi
limit 120 wineserver -w
echo "Wine prefix $DIR ($ARCH) ready"
