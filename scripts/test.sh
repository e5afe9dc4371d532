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

werror=OFF
if [ "${CI:-}" = true ]; then werror=ON; fi

# --no-tests=error: a build that made no tests must not pass.
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DJPEGNORM_WERROR=$werror -DJPEGNORM_BUILD_PYTHON=ON \
  -DJPEGNORM_BUILD_TESTS=ON -DJPEGNORM_CORPUS_DIR="$corpus"
cmake --build build -j "$jobs"
ctest --test-dir build -j "$jobs" --output-on-failure --no-tests=error
# The WebAssembly build of the core, its npm package and the page in Chromium,
# compared with the jpegnorm just built.
JPEGNORM_CORPUS_DIR="$corpus" JPEGNORM_PROGRAM="$PWD/build/jpegnorm" JOBS="$jobs" scripts/test-web.sh

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# No Python module here: an instrumented module runs only in an interpreter
# started with the sanitizer runtimes preloaded, whose own allocations then
# count as leaks. The library it wraps is covered by the install test, which
# builds and runs the README's program against the instrumented library.
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DJPEGNORM_SANITIZE=ON -DJPEGNORM_WERROR=$werror \
  -DJPEGNORM_BUILD_PYTHON=OFF -DJPEGNORM_BUILD_TESTS=ON -DJPEGNORM_CORPUS_DIR="$corpus"
cmake --build build-asan -j "$jobs"
ctest --test-dir build-asan -j "$jobs" --output-on-failure --no-tests=error
