#!/bin/bash
# Installs what the build and the tests need, builds, starts the private services and runs every
# test: the normal build, the ASan+UBSan build and the TSan build of the concurrency tests, and a
# short run of each fuzzer.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh --tests
jobs=$(nproc)
export QP_TEST_REQUIRE_SERVICES=1   # a test that needs a private service fails instead of skipping

# The run command's build makes the programs and nothing else: configured as run.sh does, it
# links these six executables and no test, benchmark or fuzzer (configuring takes seconds).
cmake --preset release >/dev/null
programs=$(ninja -C build/release -t targets all | sed -n 's/: C\(XX\)\?_EXECUTABLE_LINKER.*//p' | LC_ALL=C sort)
expected="agent/app/quirePad
manager/app/quirePad-Manager
server/quirepadserver
tools/authtool/qpAuthTool
tools/helper/quirePad-Helper
tools/reset/qpreset"
if [ "$programs" != "$expected" ]; then
  printf 'build/release should link the programs alone, but links:\n%s\n' "$programs" >&2
  exit 1
fi

configure() {  # folder, extra options...
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja -DQP_WERROR=ON "$@" >/dev/null
}
# Line tables are all a failing test's stack needs; full debug info only slows the build.
configure build/ci -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG"
# The sanitizer builds use clang, which builds instrumented code about twice as fast as GCC. The
# ASan+UBSan build is also the fuzzing build: one instrumented copy of the libraries serves both
# the tests and the fuzzers.
sanitized=(-DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang -DCMAKE_BUILD_TYPE=Debug
           -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1" -DQP_BUILD_GUI=OFF -DQP_BUILD_BENCHMARKS=OFF)
configure build/asan -DQP_SANITIZE=address -DQP_BUILD_FUZZERS=ON "${sanitized[@]}"
configure build/tsan -DQP_SANITIZE=thread "${sanitized[@]}"
cmake --build build/ci -j "$jobs"
cmake --build build/asan -j "$jobs" --target qp_tests fuzzers
cmake --build build/tsan -j "$jobs" --target qp_tests  # only the concurrency tests run there

source scripts/test-services.sh
trap services_stop EXIT
services_start

status=0
passed=0
failed=0
failure_report=$(mktemp)
run_ctest() {  # folder, what
  echo "== $2"
  local log
  log=$(mktemp)
  ctest --test-dir "$1" -j "$jobs" --output-on-failure --timeout 300 2>&1 | tee "$log" ||
    status=1
  # "100% tests passed, 0 tests failed out of 12"
  local line total failures
  line=$(grep -E 'tests passed, [0-9]+ tests? failed out of [0-9]+' "$log" | tail -1)
  if [ -n "$line" ]; then
    total=$(sed -E 's/.*out of ([0-9]+).*/\1/' <<<"$line")
    failures=$(sed -E 's/.*passed, ([0-9]+) tests? failed.*/\1/' <<<"$line")
    passed=$((passed + total - failures))
    failed=$((failed + failures))
  fi
  # Each failed test's result line and the output ctest printed after it, so that the end of the
  # run says what failed without scrolling back through the whole log.
  awk -v what="$2" '
    /Test +#[0-9]+:/ && /\*\*\*|Not Run/ && !/Skipped/ { printing = 1; shown = 0; print "-- " what ": " $0; next }
    /^ *Start +[0-9]+:/ || /^[0-9]+\/[0-9]+ Test +#/ { printing = 0 }
    printing && shown < 80 { print; shown++ }
  ' "$log" >>"$failure_report"
  rm -f "$log"
}
run_ctest build/ci "tests"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
  run_ctest build/asan "tests under ASan+UBSan"
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 run_ctest build/tsan "tests under TSan"

echo "== fuzzers"
# Each fuzzer runs 30 s; they run side by side.
fuzz_logs=$(mktemp -d)
pids=()
for fuzzer in build/asan/fuzzers/*; do
  [ -x "$fuzzer" ] || continue
  name=$(basename "$fuzzer")
  mkdir -p "$fuzz_logs/$name.corpus"
  "$fuzzer" -max_total_time=30 -rss_limit_mb=1024 "$fuzz_logs/$name.corpus" >"$fuzz_logs/$name.log" 2>&1 &
  pids+=("$!:$name")
done
for entry in "${pids[@]}"; do
  if wait "${entry%%:*}"; then
    echo "fuzzer ${entry#*:}: no failure in 30 s"
  else
    echo "fuzzer ${entry#*:} failed:"; tail -40 "$fuzz_logs/${entry#*:}.log"; status=1
  fi
done
rm -rf "$fuzz_logs"
if [ -s "$failure_report" ]; then
  echo "== failed tests"
  cat "$failure_report"
fi
rm -f "$failure_report"
echo "total: $passed passed, $failed failed"
exit $status
