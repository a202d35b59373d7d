#!/usr/bin/env bash
# scripts/quietly.sh: a failing command's output, standard output included, reaches standard error
# with its exit status kept; a command that succeeds shows nothing.
set -euo pipefail
# shellcheck source=scripts/quietly.sh
source "$1"
fails() {
  echo "src/x.cpp:3:1: error: expected ';'"
  echo "on stderr" >&2
  return 7
}
status=0
err=$(quietly fails 2>&1 >/dev/null) || status=$?
[ "$status" = 7 ] || { echo "status $status, expected 7" >&2; exit 1; }
case $err in
  *"src/x.cpp:3:1: error: expected ';'"*"on stderr"*) ;;
  *) echo "the failing command's output is not shown: '$err'" >&2; exit 1 ;;
esac
out=$(quietly echo "a line of a build that works" 2>&1)
[ -z "$out" ] || { echo "a command that succeeds printed '$out'" >&2; exit 1; }
# No log is left behind either way.
dir=$(mktemp -d)
TMPDIR=$dir quietly true
TMPDIR=$dir quietly false || true
[ -z "$(ls -A "$dir")" ] || { echo "logs left: $(ls "$dir")" >&2; exit 1; }
rmdir "$dir"
echo "quietly shows a failed command's output"
