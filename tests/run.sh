#!/usr/bin/env bash
# Installs what the tests need (Debian 12, as root), builds every flavour and runs every
# suite: unit, integration and end-to-end tests; the unit and integration tests again under
# AddressSanitizer + UndefinedBehaviorSanitizer; each fuzzer briefly; and the end-to-end suite
# against the Windows build under Wine.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
jobs=$(nproc)
fuzz_seconds=${FUZZ_SECONDS:-15}

packages=(g++ cmake make libgtest-dev libasio-dev clang libclang-rt-14-dev mingw-w64 wine64
          curl wget iproute2 util-linux python3)
need=()
for p in "${packages[@]}"; do dpkg -s "$p" >/dev/null 2>&1 || need+=("$p"); done
if [ ${#need[@]} -gt 0 ]; then
  echo "== installing: ${need[*]}"
  apt-get update -q >/dev/null
  DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${need[@]}" >/dev/null || exit 1
fi

passed=0
failed=0
failures=()
# Runs one GoogleTest binary and adds its totals.
run_suite() {
  local name=$1; shift
  echo "== $name"
  local log
  log=$(mktemp)
  # The suite's own status, taken before any filter: a suite that dies part way (a signal,
  # say) must count as failed even though the lines it printed before look fine.
  local status=0
  "$@" >"$log" 2>&1 || status=$?
  grep -E '^\[  (FAILED|PASSED)  \]|^\[==========\]' "$log" || true
  local p f
  p=$(grep -oE '^\[  PASSED  \] [0-9]+' "$log" | grep -oE '[0-9]+$' || echo 0)
  f=$(grep -oE '^\[  FAILED  \] [0-9]+ tests?,' "$log" | grep -oE '[0-9]+' || echo 0)
  passed=$((passed + ${p:-0}))
  failed=$((failed + ${f:-0}))
  if [ "$status" -ne 0 ]; then
    failures+=("$name")
    if [ "${f:-0}" -gt 0 ]; then
      grep -E '^\[  FAILED  \]' "$log" | head -20
    else
      failed=$((failed + 1))
      echo "$name ended with status $status after:"
      tail -3 "$log"
    fi
  fi
  rm -f "$log"
}
step_failed() {
  echo "== FAILED: $1"
  failed=$((failed + 1))
  failures+=("$1")
}

echo "== build (release)"
if cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null && cmake --build build -j"$jobs" >/dev/null; then
  run_suite "unit" build/unit_tests
  run_suite "integration" build/integration_tests
  run_suite "end-to-end" build/e2e_tests
else
  step_failed "release build"
fi

echo "== build (sanitizers)"
if cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DSRV_SANITIZE=ON >/dev/null &&
   cmake --build build-asan -j"$jobs" --target unit_tests integration_tests >/dev/null; then
  export ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
  run_suite "unit (sanitizers)" build-asan/unit_tests
  run_suite "integration (sanitizers)" build-asan/integration_tests
else
  step_failed "sanitizer build"
fi

echo "== build (fuzzers)"
if CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSRV_TESTS=OFF -DSRV_FUZZ=ON \
     -DSRV_SANITIZE=ON >/dev/null && cmake --build build-fuzz -j"$jobs" >/dev/null; then
  for f in build-fuzz/fuzz_*; do
    [ -x "$f" ] || continue
    name=$(basename "$f")
    echo "== $name (${fuzz_seconds}s)"
    corpus=$(mktemp -d)
    if "$f" -max_total_time="$fuzz_seconds" -max_len=4096 "$corpus" >"$corpus.log" 2>&1; then
      passed=$((passed + 1))
      grep -E '^Done' "$corpus.log" || true
    else
      tail -30 "$corpus.log"
      step_failed "$name"
    fi
    rm -rf "$corpus" "$corpus.log"
  done
else
  step_failed "fuzzer build"
fi

echo "== build (Windows)"
if cmake -S . -B build-win -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake -DCMAKE_BUILD_TYPE=Release >/dev/null &&
   cmake --build build-win -j"$jobs" >/dev/null; then
  if [ -x tests/e2e/run_under_wine.sh ] || [ -f tests/e2e/run_under_wine.sh ]; then
    run_suite "end-to-end (Windows build under Wine)" bash tests/e2e/run_under_wine.sh "$root/build" "$root/build-win"
  fi
else
  step_failed "Windows build"
fi

echo
if [ ${#failures[@]} -gt 0 ]; then echo "failed: ${failures[*]}"; fi
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
