#!/usr/bin/env bash
# Cross-builds the updater for Windows with mingw-w64 (scripts/install-windows-deps.sh):
#   build-win32: the release, 32-bit with the ADO engine (Jet 4.0 exists for 32-bit processes only)
#   build-win64: 64-bit with the SQLite stand-in engine, the build that is tested under Wine
# and checks that each updater needs no DLL beyond those of Windows itself.
set -euo pipefail
cd "$(dirname "$0")/.."
# MinSizeRel: a small executable; GCC 12's -O3 also reports a false -Wrestrict in libstdc++.
BUILD_TYPE=${BUILD_TYPE:-MinSizeRel}
build() {
  local dir=$1 arch=$2 engine=$3
  cmake -S . -B "$dir" -G Ninja -DCMAKE_TOOLCHAIN_FILE="cmake/mingw-$arch.cmake" \
    -DTMU_ENGINE="$engine" -DTMU_WERROR=ON -DCMAKE_BUILD_TYPE="$BUILD_TYPE"
  cmake --build "$dir"
  local exe=$dir/bin/TollMasterUpdate.exe
  local headers imports
  headers=$("$arch-w64-mingw32-objdump" -p "$exe")
  imports=$(sed -n 's/^\s*DLL Name: //p' <<<"$headers" | tr 'A-Z' 'a-z' | sort -u)
  echo "$exe imports: $(echo "$imports" | tr '\n' ' ')"
  local dll
  for dll in $imports; do
    case $dll in
      kernel32.dll | user32.dll | gdi32.dll | advapi32.dll | comctl32.dll | ole32.dll | \
        oleaut32.dll | bcrypt.dll | msvcrt.dll) ;;
      *)
        echo "$exe needs $dll, which Windows does not bring" >&2
        exit 1
        ;;
    esac
  done
  grep -q 'Subsystem.*(Windows GUI)' <<<"$headers" ||
    { echo "$exe is not a GUI program" >&2; exit 1; }
}
build build-win32 i686 ado
build build-win64 x86_64 sqlite
