#!/usr/bin/env bash
# A hundred preset switches over OSC between a user's preset on the piano engine and the default
# sound, half a second apart, while the program plays (silent output): every switch is answered,
# and once the last sounds have rung out the program holds no more memory and no more threads
# than it did after the tenth. Run by ctest with the built Korvane under xvfb-run (no window
# manager, Mesa's software OpenGL).
set -uo pipefail

korvane=${1:?usage: preset_switches_test.sh <Korvane>}
here=$(dirname "${BASH_SOURCE[0]}")
source "$here/window_test_lib.sh"
need xdotool python3
fresh_user
export KORVANE_TEST_NO_REDRAW=1 KORVANE_HOME="$work/home"
presets="$KORVANE_HOME/presets"
mkdir -p "$presets"
printf '{"layers":[{"slot":"A","params":{"engine":1}}]}' >"$presets/Piano.json"

port=$(free_port)
# Large blocks always mapped apart, so a freed sound's memory leaves the resident size at once:
# with the allocator's own moving threshold, blocks freed by one build are kept for the next and
# the resident size shows where the allocator stands more than what the program holds.
(cd "$work" && GLIBC_TUNABLES=glibc.malloc.mmap_threshold=131072 exec "$korvane" --silent --osc-in "$port" \
  --settings "$work/settings.json") 2>"$work/err" &
pid=$!
id=$(window_of_pid "$pid")
if [[ -z "$id" ]]; then
  fail "no window appeared: $(<"$work/err")"
else
  # The piano takes a few seconds to build and a switched-away sound rings for up to 6 s: each
  # figure is read 12 s after its switch, the last once the threads are back to the tenth's (up
  # to the five minutes each answer may take, which only end a wait for what never comes). Both
  # are read on the default sound.
  if figures=$(python3 "$here/preset_switches.py" "$port" "$pid" 100 10 0.5 12 300 "file:$presets/Piano.json" \
    builtin:default); then
    read -r _ rss_first threads_first <<<"$(sed -n 1p <<<"$figures")"
    read -r _ rss_last threads_last <<<"$(sed -n 2p <<<"$figures")"
    echo "after 10 switches: $rss_first kB resident, $threads_first threads; after 100: $rss_last kB, $threads_last threads"
    # A piano sound kept after its switch holds some 180 MB and four threads, and 45 switches to
    # the piano come after the tenth; the allocator's own arenas may grow by some megabytes a
    # switch meanwhile.
    ((threads_last <= threads_first)) || fail "threads grew from $threads_first to $threads_last"
    ((rss_last - rss_first < 512 * 1024)) || fail "resident memory grew from $rss_first kB to $rss_last kB"
  else
    fail "the switches stopped: $(<"$work/err")"
  fi
fi
end_gently "$pid"
wait "$pid"
exit "$failed"
