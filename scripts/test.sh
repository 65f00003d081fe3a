#!/usr/bin/env bash
# The whole test suite, from a fresh machine: installs what is missing, then
# builds and tests every configuration that CI checks. Each stage can be run
# on its own: scripts/test.sh release asan tsan mingw fuzz plugin
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

jobs=$(nproc)
stages=("$@")
[ "${#stages[@]}" -gt 0 ] || stages=(release asan tsan mingw fuzz plugin)

export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="

step() { printf '\n=== %s ===\n' "$*"; }

build() {  # preset [targets...]
  local preset=$1; shift
  cmake --preset "$preset" >/dev/null
  if [ "$#" -gt 0 ]; then
    for t in "$@"; do cmake --build "build/$preset" --target "$t" -j"$jobs"; done
  else
    cmake --build "build/$preset" -j"$jobs"
  fi
}

for stage in "${stages[@]}"; do
  case "$stage" in
    release)
      step "Linux build, unit and end-to-end tests"
      build release
      ctest --test-dir build/release --output-on-failure -E '^e2e_windows$'
      ;;
    asan)
      step "AddressSanitizer + UndefinedBehaviorSanitizer (unit tests)"
      build asan sdk_tests bridge_tests controller_tests
      ASAN_OPTIONS=detect_leaks=1 ctest --test-dir build/asan --output-on-failure -R '^(sdk|bridge|controller)_tests$'
      ;;
    tsan)
      step "ThreadSanitizer (unit tests)"
      build tsan sdk_tests bridge_tests controller_tests
      TSAN_OPTIONS="halt_on_error=1 suppressions=$PWD/tests/tsan.supp" \
        setarch "$(uname -m)" -R ctest --test-dir build/tsan --output-on-failure -R '^(sdk|bridge|controller)_tests$'
      ;;
    mingw)
      step "Windows x86-64 (mingw-w64): unit tests under wine, end-to-end tests of the .exe"
      build mingw
      # A server that lingers 30 s after its last process: with the default
      # few seconds, a test's plugin that starts just as the server exits
      # loses its connection to it ("recvmsg: Connection reset by peer").
      wineserver -p30 >/dev/null 2>&1 || true
      wineboot --init >/dev/null 2>&1 || true
      ctest --test-dir build/mingw --output-on-failure
      cmake --preset release -DZQ_WINDOWS_PLUGIN_EXE="$PWD/build/mingw/example/zentriq-plugin.exe" >/dev/null
      cmake --build build/release -j"$jobs"
      ctest --test-dir build/release --output-on-failure -R '^e2e_windows$'
      ;;
    fuzz)
      step "Fuzzers (bounded time)"
      bash fuzz/run.sh
      ;;
    plugin)
      step "Plugin package: validation and property-inspector browser test"
      build mingw zentriq-plugin
      bash scripts/package.sh build/mingw/example/zentriq-plugin.exe build/package
      bash plugin/tools/run-tests.sh
      ;;
    *) echo "unknown stage: $stage" >&2; exit 2 ;;
  esac
done
step "All tests passed"
