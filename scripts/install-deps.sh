#!/usr/bin/env bash
# Installs what the build, the tests and the demo need on Debian 12 (run as root or with sudo).
set -euo pipefail
SUDO=""
[ "$(id -u)" = 0 ] || SUDO=sudo
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q
$SUDO apt-get install -y -q --no-install-recommends \
  build-essential cmake ninja-build clang-format-14 shellcheck \
  libgtest-dev libgmock-dev libcli11-dev libssl-dev \
  sqlite3 tmux time clang libclang-rt-dev strace
