#!/usr/bin/env bash
# Cross-builds the updater for Windows with mingw-w64 (scripts/install-windows-deps.sh):
#   build-win32: the release, 32-bit with the ADO engine (Jet 4.0 exists for 32-bit processes only)
#   build-win64: 64-bit with the SQLite stand-in engine, the build that is tested under Wine
# Each updater is stripped, with its unstripped copy TollMasterUpdate.exe.debug beside it (named in
# its .gnu_debuglink, so gdb finds the symbols), and is checked by scripts/check-windows-program.py:
# processor, GUI subsystem, imports from Windows' own DLLs only, the manifest, icon and version
# block of res/, every resource tagged Japanese (0x0411). Any missing item fails the build.
set -euo pipefail
cd "$(dirname "$0")/.."
# The version the version block must carry: the project's, with four parts.
VERSION=$(sed -n 's/^project(TollMasterUpdate VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
while [ "$(tr -cd . <<<"$VERSION" | wc -c)" -lt 3 ]; do VERSION=$VERSION.0; done
# RelWithDebInfo: -O2, and the symbols for the .debug copy. The row loops run several times
# faster than at MinSizeRel's -Os for a tenth more code; GCC 12's -O3 reports a false -Wrestrict
# in libstdc++.
BUILD_TYPE=${BUILD_TYPE:-RelWithDebInfo}
build() {
  local dir=$1 arch=$2 engine=$3
  cmake -S . -B "$dir" -G Ninja -DCMAKE_TOOLCHAIN_FILE="cmake/mingw-$arch.cmake" \
    -DTMU_ENGINE="$engine" -DTMU_WERROR=ON -DCMAKE_BUILD_TYPE="$BUILD_TYPE"
  cmake --build "$dir"
  python3 scripts/check-windows-program.py "$dir/bin/TollMasterUpdate.exe" --machine "$arch" \
    --version "$VERSION" || { echo "$dir/bin/TollMasterUpdate.exe is not fit to ship" >&2; exit 1; }
}
build build-win32 i686 ado
build build-win64 x86_64 sqlite
# The checks can fail: a console program without the resources, unstripped, must be refused on
# each count.
refused=$(python3 scripts/check-windows-program.py build-win64/bin/tmu_pbkdf2_check.exe \
  --machine i686 --version "$VERSION" 2>/dev/null) && {
  echo "check-windows-program.py accepted a check program" >&2
  exit 1
}
for item in processor 'GUI subsystem' stripped 'one process manifest' 'window icon' \
  'version resource' 'every resource'; do
  grep -q "^FAIL  $item" <<<"$refused" ||
    { echo "check-windows-program.py did not notice a missing $item" >&2; exit 1; }
done
echo "check-windows-program.py refuses a program without them"
