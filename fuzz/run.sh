#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the fuzz targets with clang and libFuzzer, and fuzzes each for FUZZ_SECONDS (60) from
# the seed corpus. What a run finds stays in build-fuzz/ (found/ and crash-* files); copy a
# crash into fuzz/regressions/<target>/ to keep it as a test of the ordinary build. CMAKE_ARGS
# adds options to the configuration.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${FUZZ_BUILD_DIR:-build-fuzz}
# shellcheck disable=SC2086
cmake -S fuzz -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++-14 \
  -DFUZZ_SECONDS="${FUZZ_SECONDS:-60}" ${CMAKE_ARGS:-} >/dev/null
cmake --build "$build"
ctest --test-dir "$build" --output-on-failure -j 2 -L fuzz
