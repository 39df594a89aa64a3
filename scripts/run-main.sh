#!/usr/bin/env bash
# Installs what is needed, builds the programs and runs the main job: the demo song, a MIDI file
# of our own, rendered to FLAC in the default sound.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc)"
cli=build/default/apps/korvane-cli/korvane-cli
song=data/demo/first-light.mid
out=build/main-job/first-light.flac
mkdir -p "$(dirname "$out")"
"$cli" render "$song" -o "$out"
echo "Rendered $song in the default sound:"
echo "  $(pwd)/$out"
