#!/usr/bin/env bash
# Installs what packaging needs (rsvg-convert, zip, node) and, with --browser,
# what the browser test needs (Debian's chromium and the CJK fonts). Also
# installs the npm modules from the committed package-lock.json when they are
# missing.
# Idempotent: does nothing when everything is present.
set -euo pipefail

tools_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

need=()
command -v rsvg-convert >/dev/null 2>&1 || need+=(librsvg2-bin)
command -v zip >/dev/null 2>&1 || need+=(zip)
command -v node >/dev/null 2>&1 || need+=(nodejs)
command -v npm >/dev/null 2>&1 || need+=(npm)
if [ "${1:-}" = "--browser" ]; then
  [ -x /usr/bin/chromium ] || need+=(chromium)
  # The page speaks Japanese, Korean and both Chinese: the screenshots for
  # the docs need each in its own forms (Noto Sans CJK JP, KR, SC and TC).
  [ -n "$(fc-list 'Noto Sans CJK JP' 2>/dev/null)" ] || need+=(fonts-noto-cjk)
fi

if [ "${#need[@]}" -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  echo "installing ${need[*]}" >&2
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -qq
  $sudo apt-get install -y -qq --no-install-recommends "${need[@]}" >/dev/null
fi

if [ ! -d "$tools_dir/node_modules" ]; then
  (cd "$tools_dir" && npm ci --no-audit --no-fund --loglevel=error)
fi
