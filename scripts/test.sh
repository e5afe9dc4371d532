#!/usr/bin/env bash
# Builds and runs the whole test suite twice: a normal build, then one with
# AddressSanitizer and UndefinedBehaviorSanitizer, where any report fails.
# Installs the Debian packages of scripts/packages.txt first when it can, and
# names the missing ones when it cannot. In CI (CI=true) every warning is an
# error. JOBS sets how many jobs build and test at once (default: every core).
# JPEGNORM_CORPUS_DIR names the folder of camera files the corpus tests read
# (default: ../shared/corpus); without one they skip, except in CI.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${JOBS:-$(nproc 2>/dev/null || echo 2)}
# Absolute: the tests run from inside the build folders.
corpus=$(realpath -m "${JPEGNORM_CORPUS_DIR:-../shared/corpus}")

scripts/install-packages.sh

# ctest shows no output of a test that skips: say it once here.
if [ ! -d "$corpus" ]; then
  if [ "${CI:-}" = true ]; then
    echo "test.sh: no corpus at $corpus: the tests that need it fail in CI" >&2
  else
    echo "test.sh: no corpus at $corpus: the tests that need it skip (JPEGNORM_CORPUS_DIR=DIR names one)" >&2
  fi
fi

# The tests of every ctest run, counted from its JUnit report; the script's
# last line is their sum, "N passed, N failed, N skipped", which CI reads.
passed=0 failed=0 skipped=0
count_tests() {
  local counts
  counts=$(tr "\n" " " <"$1" | sed -n 's/.*<testsuite [^>]*tests="\([0-9]*\)"[^>]*failures="\([0-9]*\)"[^>]*skipped="\([0-9]*\)".*/\1 \2 \3/p' | head -n 1)
  if [ -z "$counts" ]; then
    echo "test.sh: no test counts in $1" >&2
    return 1
  fi
  set -- $counts
  passed=$((passed + $1 - $2 - $3)) failed=$((failed + $2)) skipped=$((skipped + $3))
}
# Adds the counts that Node's test runner prints last ("# pass 19" in TAP,
# "ℹ pass 19" in its spec form) in log $1; none when the web tests skipped.
count_node_tests() {
  local name count
  while read -r name count; do
    case $name in
      pass) passed=$((passed + count)) ;;
      fail) failed=$((failed + count)) ;;
      skipped) skipped=$((skipped + count)) ;;
    esac
  done < <(sed -n 's/^\(#\|ℹ\) \(pass\|fail\|skipped\) \([0-9][0-9]*\)$/\2 \3/p' "$1")
}
# Runs ctest in build folder $1 and counts its tests; on a failure prints the
# line and fails the script.
run_ctest() {
  local status=0 report
  report=$(realpath "$1")/ctest-junit.xml
  rm -f "$report"
  ctest --test-dir "$1" -j "$jobs" --output-on-failure --no-tests=error --output-junit "$report" || status=$?
  count_tests "$report" || status=1
  if [ "$status" != 0 ]; then
    echo "$passed passed, $failed failed, $skipped skipped"
    exit "$status"
  fi
}

werror=OFF
if [ "${CI:-}" = true ]; then werror=ON; fi

# --no-tests=error: a build that made no tests must not pass.
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DJPEGNORM_WERROR=$werror -DJPEGNORM_BUILD_PYTHON=ON \
  -DJPEGNORM_BUILD_TESTS=ON -DJPEGNORM_CORPUS_DIR="$corpus"
cmake --build build -j "$jobs"
run_ctest build
# The WebAssembly build of the core, its npm package and the page in Chromium,
# compared with the jpegnorm just built; Node's test runner closes its output
# with its counts, which join the others.
web_log=$(realpath build)/test-web.log
status=0
JPEGNORM_CORPUS_DIR="$corpus" JPEGNORM_PROGRAM="$PWD/build/jpegnorm" JOBS="$jobs" scripts/test-web.sh \
  2>&1 | tee "$web_log" || status=$?
count_node_tests "$web_log"
if [ "$status" != 0 ]; then
  echo "$passed passed, $failed failed, $skipped skipped"
  exit "$status"
fi

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# No Python module here: an instrumented module runs only in an interpreter
# started with the sanitizer runtimes preloaded, whose own allocations then
# count as leaks. The library it wraps is covered by the install test, which
# builds and runs the README's program against the instrumented library.
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DJPEGNORM_SANITIZE=ON -DJPEGNORM_WERROR=$werror \
  -DJPEGNORM_BUILD_PYTHON=OFF -DJPEGNORM_BUILD_TESTS=ON -DJPEGNORM_CORPUS_DIR="$corpus"
cmake --build build-asan -j "$jobs"
run_ctest build-asan
echo "$passed passed, $failed failed, $skipped skipped"
