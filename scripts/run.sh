#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds chatclient and starts it beside a local chat relay on 127.0.0.1:4500.
# Choose Client > Connect to Server in the window; chat from another terminal with
#   nc 127.0.0.1 4500
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh run
# Without the tests, every time: what they need to build (Xlib's headers, say) is not among what
# `deps.sh run` installs. scripts/test.sh asks for them again in the same folder.
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF >/dev/null
cmake --build build --target chatclient

relay=""
if ! (exec 3<>/dev/tcp/127.0.0.1/4500) 2>/dev/null; then
  ncat --broker --listen 127.0.0.1 4500 &
  relay=$!
  trap 'kill "$relay" 2>/dev/null' EXIT
  echo "chat relay listening on 127.0.0.1:4500 (pid $relay)"
fi
build/app/chatclient
