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

# As root, the tests run in a network namespace of their own with the loopback alone: they
# listen on fixed loopback addresses (127.0.0.14:4500, say), which another run of them on this
# machine (a second worktree, CI) would hold at the same time. tst_netns makes its own
# namespaces from inside this one. CTEST_ARGS is split into words on purpose.
# At least six at a time, however few the processors: most tests spend their time waiting on a
# server, a display or a time-out of their own, so on two cores six at a time take about a
# third of the time two do.
jobs=$(nproc)
[ "$jobs" -ge 6 ] || jobs=6
# shellcheck disable=SC2206
tests=(ctest --test-dir "$build" --output-on-failure --no-tests=error -j "$jobs" ${CTEST_ARGS:-})
if [ "$(id -u)" -eq 0 ] && unshare --net -- true 2>/dev/null; then
  unshare --net -- sh -c 'ip link set lo up && exec "$@"' sh "${tests[@]}"
else
  "${tests[@]}"
fi
