#!/usr/bin/env bash
# Builds with warnings as errors and runs every test. BUILD_DIR, CMAKE_ARGS, CTEST_ARGS and JOBS
# may be set; the arguments in CMAKE_ARGS and CTEST_ARGS are separated by blanks. JOBS limits the
# build's and the tests' parallelism (by default ninja's own and one test per core).
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build}
read -ra cmake_args <<<"${CMAKE_ARGS:-}"
read -ra ctest_args <<<"${CTEST_ARGS:-}"
cmake -S . -B "$BUILD_DIR" -G Ninja -DTMU_WERROR=ON "${cmake_args[@]}"
case ${JOBS:-} in
  *[!0-9]* | 0*)
    echo "JOBS must be a number of jobs, not '$JOBS'" >&2
    exit 2
    ;;
esac
if [ -n "${JOBS:-}" ]; then
  cmake --build "$BUILD_DIR" -j "$JOBS"
else
  cmake --build "$BUILD_DIR"
fi
ctest --test-dir "$BUILD_DIR" --output-on-failure -j "${JOBS:-$(nproc)}" "${ctest_args[@]}"
