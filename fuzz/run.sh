#!/usr/bin/env bash
# Builds the fuzz preset and runs each fuzzer (the WebSocket frame parser, the
# answer to the opening handshake, the plugin's host and controller message
# handlers, the controller report reader, the -info text) for a bounded time
# (default 60 s, or the first argument) on a scratch copy of the seed corpus,
# so the checked-in corpus stays small. Crash inputs land in build/fuzz/.
# Then each runs a short while more (ZQ_FUZZ_NET_SECONDS, default 10 s)
# under strace, which must show no look-up or connect beyond loopback: the
# inputs name any host, and fuzzers talk to this computer only.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
seconds="${1:-60}"
netSeconds="${ZQ_FUZZ_NET_SECONDS:-10}"
cd "$root"

cmake --preset fuzz >/dev/null
cmake --build build/fuzz --target dispatch_fuzzer handshake_fuzzer plugin_messages_fuzzer controller_report_fuzzer host_info_fuzzer -j"${JOBS:-2}"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cp -r fuzz/corpus "$work/corpus"

# -close_fd_mask=2: the client's diagnostic lines would flood the log;
# libFuzzer and the sanitizers keep reporting on their own copy of stderr.
fuzzers=(dispatch handshake plugin_messages controller_report host_info)
for fuzzer in "${fuzzers[@]}"; do
  echo "--- ${fuzzer}_fuzzer for ${seconds} s"
  build/fuzz/fuzz/${fuzzer}_fuzzer "$work/corpus/$fuzzer" \
    -max_total_time="$seconds" -close_fd_mask=2 -artifact_prefix="$root/build/fuzz/${fuzzer}-"
done

# The lines of a trace that name an address beyond loopback: IPv4 outside
# 127.0.0.0/8, IPv6 other than ::1 (or a v4-mapped loopback), or a local
# socket, over which the C library asks the name service's daemons.
beyond_loopback() {
  grep -E 'sin_addr=|sin6_addr|sun_path=' "$1" |
    grep -vE 'sin_addr=inet_addr\("127\.[0-9.]+"\)' |
    grep -vE 'inet_pton\(AF_INET6, "(::1|::ffff:127\.[0-9.]+)"' || true
}

if ! strace -f --seccomp-bpf -qq -e trace=connect -o /dev/null true 2>/dev/null; then
  echo "--- strace is missing or may not trace here (scripts/setup.sh installs it): the network check is left out"
  exit 0
fi
for fuzzer in "${fuzzers[@]}"; do
  echo "--- ${fuzzer}_fuzzer for ${netSeconds} s under strace: nothing beyond loopback"
  # The leak checker cannot run under a tracer; the runs above had it.
  ASAN_OPTIONS=detect_leaks=0 strace -f --seccomp-bpf -qq -e signal=none \
    -e trace=connect,sendto,sendmsg,sendmmsg -o "$work/$fuzzer.net" \
    build/fuzz/fuzz/${fuzzer}_fuzzer "$work/corpus/$fuzzer" \
    -max_total_time="$netSeconds" -close_fd_mask=2 -artifact_prefix="$root/build/fuzz/${fuzzer}-"
  beyond="$(beyond_loopback "$work/$fuzzer.net")"
  if [ -n "$beyond" ]; then
    echo "${fuzzer}_fuzzer reached beyond loopback:" >&2
    echo "$beyond" | head -n 20 >&2
    exit 1
  fi
done
