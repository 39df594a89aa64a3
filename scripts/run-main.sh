#!/usr/bin/env bash
# Installs what is needed, builds the programs and runs the main job.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc)"
cli=build/default/apps/korvane-cli/korvane-cli
"$cli"
echo "Programs built:"
echo "  $(pwd)/$cli"
