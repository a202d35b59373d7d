#!/usr/bin/env bash
# Builds with warnings as errors and runs every test. BUILD_DIR, CMAKE_ARGS and CTEST_ARGS may be
# set; the arguments in CMAKE_ARGS and CTEST_ARGS are separated by blanks.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build}
read -ra cmake_args <<<"${CMAKE_ARGS:-}"
read -ra ctest_args <<<"${CTEST_ARGS:-}"
cmake -S . -B "$BUILD_DIR" -G Ninja -DTMU_WERROR=ON "${cmake_args[@]}"
cmake --build "$BUILD_DIR"
ctest --test-dir "$BUILD_DIR" --output-on-failure -j "$(nproc)" "${ctest_args[@]}"
