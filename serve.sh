#!/usr/bin/env bash
# Installs the build tools (Debian 12, as root), builds the server and serves DIRECTORY
# (default: the current directory) on port 80 until it is stopped.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
dir=$(cd "${1:-.}" && pwd)
need=()
for p in g++ cmake make libasio-dev; do dpkg -s "$p" >/dev/null 2>&1 || need+=("$p"); done
if [ ${#need[@]} -gt 0 ]; then
  apt-get update -q
  DEBIAN_FRONTEND=noninteractive apt-get install -y -q "${need[@]}"
fi
cmake -S "$here" -B "$here/build" -DCMAKE_BUILD_TYPE=Release -DSRV_TESTS=OFF >/dev/null
cmake --build "$here/build" -j"$(nproc)" --target server
cd "$dir"
exec "$here/build/server"
