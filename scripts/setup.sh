#!/usr/bin/env bash
# Installs what a fresh Debian machine lacks to build and test the plugin.
# Idempotent: packages already present are skipped by apt.
set -euo pipefail
pkgs=(cmake g++ make nlohmann-json3-dev libwebsocketpp-dev libasio-dev
      libgtest-dev googletest libbenchmark-dev clang libclang-rt-dev
      g++-mingw-w64-x86-64 mingw-w64 wine wine64 zip unzip
      librsvg2-bin chromium nodejs fonts-noto-cjk strace)
missing=()
for p in "${pkgs[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
if [ "${#missing[@]}" -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
