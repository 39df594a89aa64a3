#!/usr/bin/env bash
# Scans the built bundle with Ardour's VST3 scanner, a real host's first look at a module: it
# loads the module, reads the factory and class records, creates the instrument and counts its
# buses. Run by ctest with the bundle's path. A fresh HOME each run, so no earlier scan's cache
# can answer for this build.
set -euo pipefail

bundle=${1:?usage: ardour_scan.sh <korvane_vst.vst3>}

scanner=$(dpkg -L ardour 2>/dev/null | grep '/ardour-vst3-scanner$' | head -n1 || true)
if [[ -z "$scanner" || ! -x "$scanner" ]]; then
  echo "Ardour's ardour-vst3-scanner is not installed (scripts/setup.sh installs the ardour package)" >&2
  exit 1
fi

home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
mkdir -p "$home/.vst3"
cp -r "$bundle" "$home/.vst3/"
copy="$home/.vst3/$(basename "$bundle")"

# The scanner's libraries live in Ardour's private folder beside it.
out=$(HOME="$home" LD_LIBRARY_PATH="$(dirname "$scanner")" timeout 120 "$scanner" -v "$copy" 2>&1) || {
  echo "$out" >&2
  echo "the scanner failed" >&2
  exit 1
}

info=$(grep -m1 '<VST3Info ' <<<"$out" || true)
if [[ -z "$info" ]]; then
  echo "$out" >&2
  echo "the scanner listed no instrument" >&2
  exit 1
fi

failed=0
for want in 'uid="1C834F958AB548EA911321697D71F238"' 'name="Korvane"' 'vendor="Ostrel"' 'category="Instrument"' \
    'version="1.1.0"' 'sdk-version="VST 3.8.0"' 'n_inputs="0"' 'n_outputs="2"' 'n_midi_inputs="1"' \
    'n_midi_outputs="0"'; do
  if [[ "$info" != *" $want"* ]]; then
    echo "missing $want in: $info" >&2
    failed=1
  fi
done
exit $failed
