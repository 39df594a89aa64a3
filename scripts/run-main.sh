#!/usr/bin/env bash
# Installs what is needed, builds the tool alone and runs the main job: the demo song, a MIDI file
# of our own, rendered to FLAC in the default sound, levelled to -16 LUFS (integrated) with its
# true peak held at or below -1 dBTP by the render's own limiter.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh tool
source scripts/ccache-env.sh
cmake --preset main >/dev/null
# The preset compiles the libraries in batches of files, a few dozen steps in all. Should a new
# file clash with a neighbour in its batch, the tool is built file by file instead of not at all.
if ! cmake --build --preset main -j "$(nproc)"; then
  echo "The batched build failed; building file by file." >&2
  cmake --preset main -DKORVANE_UNITY_BATCH=1 >/dev/null
  cmake --build --preset main -j "$(nproc)"
fi
cli=build/main/apps/korvane-cli/korvane-cli
song=data/demo/first-light.mid
out=build/main-job/first-light.flac
mkdir -p "$(dirname "$out")"
"$cli" render "$song" -o "$out" --loudness -16
echo "Rendered $song in the default sound, levelled to -16 LUFS:"
echo "  $(pwd)/$out"
