#!/usr/bin/env bash
# Sets up, builds with warnings as errors under AddressSanitizer and UndefinedBehaviorSanitizer,
# and runs the whole test suite in that one build.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh build-test -DCMAKE_BUILD_TYPE=Debug -DKALDERIS_SANITIZE=ON
# Every program the tests start inherits these: a leak or undefined behaviour fails its test.
export ASAN_OPTIONS="detect_leaks=1"
export UBSAN_OPTIONS="print_stacktrace=1"
# The tests expect the texts in the first language, which a locale that names neither language
# chooses; a test of English asks for it itself.
unset LANGUAGE LC_ALL LC_MESSAGES
export LANG=C.UTF-8
ctest --test-dir build-test --output-on-failure -j2 --timeout 300
