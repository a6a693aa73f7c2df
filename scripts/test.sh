#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds chatclient with its tests and runs them all; fails when no test ran. BUILD_DIR and
# CMAKE_ARGS choose another build (the sanitizer build in CI uses them).
set -euo pipefail
cd "$(dirname "$0")/.."

build=${BUILD_DIR:-build}
scripts/deps.sh
# The tests are asked for every time: scripts/run.sh configures the same folder without them,
# and the cache would keep that, leaving nothing to run (or the test programs of an older build).
# shellcheck disable=SC2086
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=ON \
  ${CMAKE_ARGS:-} >/dev/null
cmake --build "$build"
# shellcheck disable=SC2086
ctest --test-dir "$build" --output-on-failure --no-tests=error -j "$(nproc)" ${CTEST_ARGS:-}
