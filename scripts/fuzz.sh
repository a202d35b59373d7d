#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for SECONDS (default 20), starting from
# the committed corpus. New inputs go to a scratch corpus; a crash leaves its input in
# $BUILD_DIR/artifacts and fails the script. Usage: scripts/fuzz.sh [SECONDS] [TARGET...]
set -euo pipefail
cd "$(dirname "$0")/.."
SECONDS_EACH=${1:-20}
shift || true
BUILD_DIR=${BUILD_DIR:-build-fuzz}
TARGETS=("$@")
[ ${#TARGETS[@]} -gt 0 ] || TARGETS=(is_numeric number_to_text connection_string source_parser settings)
CC=clang CXX=clang++ cmake -S . -B "$BUILD_DIR" -G Ninja -DTMU_FUZZ=ON -DTMU_BUILD_TESTS=OFF \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$BUILD_DIR" --target "${TARGETS[@]/%/_fuzz}"
mkdir -p "$BUILD_DIR/artifacts"
failed=0
for t in "${TARGETS[@]}"; do
  scratch="$BUILD_DIR/corpus/$t"
  mkdir -p "$scratch"
  log="$BUILD_DIR/artifacts/$t.log"
  if "$BUILD_DIR/bin/${t}_fuzz" "$scratch" "tests/fuzz/corpus/$t" -max_total_time="$SECONDS_EACH" \
      -print_final_stats=1 -artifact_prefix="$BUILD_DIR/artifacts/$t-" >"$log" 2>&1; then
    status=ok
  else
    status=CRASH
    failed=1
  fi
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
  echo "$t: $status, ${runs:-?} executions in ${SECONDS_EACH} s (log: $log)"
done
exit $failed
