#!/usr/bin/env bash
# Builds the plugin and runs it against the stand-in Stream Deck application
# and the stand-in Zentriq controller, printing what happens as a trace.
# Arguments go to the demo: --scenario FILE, --raw, --plugin CMD...
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake --preset release >/dev/null
cmake --build build/release --target zentriq-plugin zentriq-demo -j"$(nproc)" >/dev/null
exec build/release/tools/demo/zentriq-demo --plugin build/release/example/zentriq-plugin "$@"
