#!/usr/bin/env bash
# Installs what the Windows cross-builds and their checks under Wine need on Debian 12 (run as
# root or with sudo): the mingw-w64 compilers, Wine (64-bit and, for the 32-bit release, 32-bit)
# with a virtual X server, the Japanese font and locale, and ImageMagick for the screenshots.
set -euo pipefail
SUDO=""
[ "$(id -u)" = 0 ] || SUDO=sudo
export DEBIAN_FRONTEND=noninteractive
# The 32-bit Wine comes from the i386 architecture of the same archive.
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  $SUDO dpkg --add-architecture i386
fi
$SUDO apt-get update -q
$SUDO apt-get install -y -q --no-install-recommends \
  g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix \
  wine wine64 wine32:i386 fonts-wine xvfb xauth fonts-ipafont-gothic locales imagemagick \
  python3
# Japanese texts reach Wine's programs (window titles, arguments) only under a Japanese locale.
if ! locale -a 2>/dev/null | grep -qi '^ja_JP\.utf-\?8$'; then
  $SUDO sed -i 's/^# *\(ja_JP.UTF-8 UTF-8\)/\1/' /etc/locale.gen
  grep -q '^ja_JP.UTF-8 UTF-8' /etc/locale.gen || echo 'ja_JP.UTF-8 UTF-8' | $SUDO tee -a /etc/locale.gen >/dev/null
  $SUDO locale-gen
fi
