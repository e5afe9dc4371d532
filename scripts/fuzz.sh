#!/usr/bin/env bash
# Builds the libFuzzer target (clang, AddressSanitizer, UndefinedBehaviorSanitizer)
# and runs it for a bounded time, seeded with the corpus of camera files. Fails
# on any crash, sanitizer or leak report, any input that takes over a second,
# or memory over the bound.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${FUZZ_SECONDS:-180}
corpus=${JPEGNORM_CORPUS_DIR:-$(cd .. && pwd)/shared/corpus}
jobs=${JOBS:-$(nproc 2>/dev/null || echo 2)}

# The seeds, checked before the build: in CI a missing corpus fails at once.
seeds=()
if [ -d "$corpus" ]; then
  seeds=("$corpus")
  for dir in "$corpus"/*/; do if [ -d "$dir" ]; then seeds+=("$dir"); fi; done
elif [ "${CI:-}" = true ]; then
  echo "no corpus at $corpus: the fuzzer has no seeds (set JPEGNORM_CORPUS_DIR)" >&2
  exit 1
else
  echo "no corpus at $corpus: fuzzing without seeds (set JPEGNORM_CORPUS_DIR)" >&2
fi

cmake -S . -B build-fuzz -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DJPEGNORM_SANITIZE=ON -DJPEGNORM_BUILD_FUZZ=ON -DJPEGNORM_BUILD_TESTS=OFF \
  -DJPEGNORM_WERROR="$([ "${CI:-}" = true ] && echo ON || echo OFF)"
cmake --build build-fuzz -j "$jobs" --target fuzz_pipeline

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

export ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# Inputs are limited to 1 MiB: the fuzzer's work is the structure of a file,
# and under its instrumentation and both sanitizers a node costs some twenty
# times what it costs the tool, so a larger input measures the sanitizers
# against the one-second limit. The run's memory is bounded by the sanitized
# build's baseline plus what one input may cost (input + 256 MiB), any single
# allocation by 256 MiB.
./build-fuzz/fuzz_pipeline "$work" ${seeds[@]+"${seeds[@]}"} \
  -max_total_time="$seconds" -timeout=1 -max_len=1048576 \
  -rss_limit_mb=1024 -malloc_limit_mb=256 -close_fd_mask=3 \
  -artifact_prefix="$work/" -print_final_stats=1 || {
    status=$?
    echo "fuzzing failed (status $status); the input that failed:" >&2
    ls -la "$work"/crash-* "$work"/timeout-* "$work"/oom-* "$work"/leak-* 2>/dev/null >&2 || true
    for f in "$work"/crash-* "$work"/timeout-* "$work"/oom-* "$work"/leak-*; do
      [ -f "$f" ] && { echo "$f:" >&2; xxd "$f" | head -40 >&2; }
    done
    exit "$status"
  }
