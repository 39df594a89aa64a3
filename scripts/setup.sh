#!/usr/bin/env bash
# Installs the Debian packages Korvane needs. Safe to run again: packages already present are
# left as they are.
#   bash scripts/setup.sh tool   what building and running korvane-cli needs (the main job)
#   bash scripts/setup.sh        that, and what the desktop program, the VST3 instrument, the
#                                tests and the benchmarks add
set -euo pipefail

what=${1:-all}
case "$what" in
  tool | all) ;;
  *) echo "usage: bash scripts/setup.sh [tool|all]" >&2; exit 2 ;;
esac

# Building and running the command-line tool.
tool_packages=(
  build-essential cmake ninja-build ccache mold pkg-config
  libfmt-dev nlohmann-json3-dev libfftw3-dev libicu-dev
  libconcurrentqueue-dev
  librtmidi-dev librtaudio-dev libasound2-dev
  libflac-dev zlib1g-dev
  # pictures and the videos' faces (Manrope is built in; DejaVu is read when a video is made)
  libpng-dev libturbojpeg0-dev libexif-dev libfreetype-dev fonts-manrope fonts-dejavu-core
  # the videos' encoder: its headers are compiled against, its libraries opened when a video is made
  libavcodec-dev libavformat-dev libavutil-dev
)

# What the desktop program, the VST3 instrument, the tests and the benchmarks add.
more_packages=(
  git
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  # the desktop's message boxes, and the helpers it runs: dialogs, clipboard, file manager, opener
  libsdl2-dev zenity xclip dbus-bin xdg-utils
  # the desktop window's toolkit, Dear ImGui with its SDL2 and OpenGL 3 back ends
  libimgui-dev
  # the desktop window's OpenGL, and (tests only) a display without a screen and the tools that look at it
  libgl1-mesa-dri xvfb xauth x11-utils xdotool
  # the instrument's editor: an X11 child window with GLX, and (tests only) input through XTest
  libx11-dev libxtst-dev libgl-dev
  # tests only: OSC's independent peer, and flac, ffmpeg and ffprobe as the independent readers
  # and writers of FLAC and MP4 files
  liblo-tools flac ffmpeg
  # tests only: tmux hosts the terminal screens
  tmux
  # tests only: GNU time reports the most memory a program held, from a process of its own
  time
  # benchmarks only: zita-convolver is the room convolver's reference
  libzita-convolver-dev
  # tests only: a real host's VST3 scanner, and an independent description of the VST3 interfaces
  ardour dpf-source
  # tests only: the Ardour session check's helpers (the session file, MIDI, comparing the sound)
  python3
  # the by-hand check of the editor in Ardour's GUI: its screenshots
  imagemagick
)

packages=("${tool_packages[@]}")
[ "$what" = all ] && packages+=("${more_packages[@]}")

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

if ((${#missing[@]})); then
  export DEBIAN_FRONTEND=noninteractive
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
