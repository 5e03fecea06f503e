#!/bin/bash
# Builds every program and runs the central sync server in the foreground on its default database.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DQP_BUILD_BENCHMARKS=OFF >/dev/null
cmake --build build/release -j "$(nproc)"
echo "Built: $(cd build/release && ls quirepadserver/quirepadserver server/quirepadserver agent/app/quirePad \
  manager/app/quirePad-Manager tools/*/quirePad-Helper tools/*/qpreset tools/*/qpAuthTool 2>/dev/null | tr '\n' ' ')"
exec build/release/server/quirepadserver "$@"
