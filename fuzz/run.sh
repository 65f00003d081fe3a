#!/usr/bin/env bash
# Builds the fuzz preset and runs each fuzzer (the WebSocket frame parser, the
# answer to the opening handshake, the plugin's host and controller message
# handlers, the controller report reader, the -info text) for a bounded time
# (default 60 s, or the first argument) on a scratch copy of the seed corpus,
# so the checked-in corpus stays small. Crash inputs land in build/fuzz/.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
seconds="${1:-60}"
cd "$root"

cmake --preset fuzz >/dev/null
cmake --build build/fuzz --target dispatch_fuzzer handshake_fuzzer plugin_messages_fuzzer controller_report_fuzzer host_info_fuzzer -j"${JOBS:-2}"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cp -r fuzz/corpus "$work/corpus"

# -close_fd_mask=2: the client's diagnostic lines would flood the log;
# libFuzzer and the sanitizers keep reporting on their own copy of stderr.
for fuzzer in dispatch handshake plugin_messages controller_report host_info; do
  echo "--- ${fuzzer}_fuzzer for ${seconds} s"
  build/fuzz/fuzz/${fuzzer}_fuzzer "$work/corpus/$fuzzer" \
    -max_total_time="$seconds" -close_fd_mask=2 -artifact_prefix="$root/build/fuzz/${fuzzer}-"
done
