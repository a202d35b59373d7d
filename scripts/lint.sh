#!/usr/bin/env bash
# Fails when shellcheck finds anything in the given shell scripts, by default in every script of
# the repository.
set -euo pipefail
if [ $# -gt 0 ]; then
  files=("$@")
else
  cd "$(dirname "$0")/.."
  mapfile -t files < <(git ls-files 'scripts/*.sh' 'tests/*.sh' .ci/run)
fi
shellcheck -x "${files[@]}"
