#!/usr/bin/env bash
# By hand, as root, with Debian's mirror reachable (not part of ctest: it takes several minutes):
# runs the main job on a fresh Debian 12 system made with debootstrap, then lists what dpkg
# installed and fails if any of it belongs only to the window programs or the tests, or if the
# demo is not at -16 LUFS.
#   bash tests/setup/fresh_main_job.sh [folder]     (default /tmp/korvane-fresh-bookworm)
set -euo pipefail
src=$(cd "$(dirname "$0")/../.." && pwd)
root=${1:-/tmp/korvane-fresh-bookworm}
command -v debootstrap >/dev/null || { echo "debootstrap is not installed (apt-get install debootstrap)" >&2; exit 1; }

if [ ! -x "$root/usr/bin/apt-get" ]; then
  debootstrap --variant=minbase bookworm "$root" http://deb.debian.org/debian
fi
cp /etc/resolv.conf "$root/etc/resolv.conf"
mountpoint -q "$root/proc" || mount -t proc proc "$root/proc"
trap 'umount "$root/proc" 2>/dev/null || true' EXIT

rm -rf "$root/korvane"
mkdir -p "$root/korvane"
git -C "$src" archive HEAD | tar -x -C "$root/korvane"

chroot "$root" dpkg-query -W -f='${Package}\n' | sort > "$root/before.txt"
chroot "$root" bash -c 'cd /korvane && bash scripts/run-main.sh' | tee "$root/main-job.txt"
chroot "$root" dpkg-query -W -f='${Package}\n' | sort > "$root/after.txt"
comm -13 "$root/before.txt" "$root/after.txt" > "$root/installed.txt"
echo "The main job installed $(wc -l < "$root/installed.txt") packages (list: $root/installed.txt)."

# What only the window programs and the tests use: none of it belongs on a machine that builds the tool.
status=0
for p in ardour ffmpeg imagemagick xvfb xdotool tmux zenity libsdl2-dev libimgui-dev libgtest-dev \
    libbenchmark-dev libzita-convolver-dev dpf-source liblo-tools libgl1-mesa-dri libxtst-dev flac git; do
  if grep -qx "$p" "$root/installed.txt"; then echo "installed what the tool does not need: $p" >&2; status=1; fi
done

loud=$(chroot "$root" /korvane/build/main/apps/korvane-cli/korvane-cli loudness /korvane/build/main-job/first-light.flac)
echo "$loud"
echo "$loud" | grep -Eq -- '-1[56]\.[0-9]+ LUFS' || { echo "the demo is not at -16 LUFS" >&2; status=1; }
exit $status
