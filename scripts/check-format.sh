#!/usr/bin/env bash
# Fails when a C++ file differs from what clang-format 14 (Debian 12's) makes of it; other
# versions format some constructs differently.
set -euo pipefail
cd "$(dirname "$0")/.."
git ls-files '*.cpp' '*.h' | grep -v '^third_party/' | xargs clang-format-14 --dry-run --Werror
