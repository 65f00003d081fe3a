#!/usr/bin/env bash
# Checks the plugin bundle: packages it with a stand-in executable (which also
# validates it), then runs the node tests: manifest and package contents, the
# validator, and the property inspector in headless Chromium against a
# stand-in host. Installs what is missing first. Exits non-zero on failure.
#
#   bash plugin/tools/run-tests.sh
set -euo pipefail

tools=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
repo=$(cd "$tools/../.." && pwd)

bash "$tools/ensure-deps.sh" --browser

work=$(mktemp -d "${TMPDIR:-/tmp}/zentriq-tests.XXXXXX")
trap 'rm -rf "$work"' EXIT
printf 'stand-in executable\n' > "$work/stand-in.exe"
bash "$repo/scripts/package.sh" "$work/stand-in.exe" "$work/package"

cd "$tools"
ZENTRIQ_PACKAGE_DIR="$work/package" node --test --test-concurrency=1 --test-timeout=300000 test/*.test.js
