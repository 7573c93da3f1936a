#!/usr/bin/env bash
# Sets up, builds with warnings as errors under AddressSanitizer and UndefinedBehaviorSanitizer,
# and runs the whole test suite in that one build.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh build-test -DCMAKE_BUILD_TYPE=Debug -DKALDERIS_SANITIZE=ON
# Every program the tests start inherits these: a leak or undefined behaviour fails its test.
export ASAN_OPTIONS="detect_leaks=1"
export UBSAN_OPTIONS="print_stacktrace=1"
ctest --test-dir build-test --output-on-failure -j2 --timeout 300
