#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds chatclient with its tests and runs them all. BUILD_DIR and CMAKE_ARGS choose another
# build (the sanitizer build in CI uses them).
set -euo pipefail
cd "$(dirname "$0")/.."

build=${BUILD_DIR:-build}
scripts/deps.sh
# shellcheck disable=SC2086
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo ${CMAKE_ARGS:-} >/dev/null
cmake --build "$build"
ctest --test-dir "$build" --output-on-failure -j "$(nproc)" ${CTEST_ARGS:-}
