#!/bin/bash
# Builds the programs alone (Release: no tests, benchmarks or fuzzers) and runs the central sync
# server in the foreground on its default database. Arguments go to the server: `run.sh PORT`.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake --preset release >/dev/null
cmake --build build/release -j "$(nproc)"
echo "Built in build/release: server/quirepadserver agent/app/quirePad manager/app/quirePad-Manager" \
  "tools/helper/quirePad-Helper tools/reset/qpreset tools/authtool/qpAuthTool"
exec build/release/server/quirepadserver "$@"
