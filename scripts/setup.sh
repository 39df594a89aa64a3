#!/usr/bin/env bash
# Installs every Debian package Korvane needs to build and test. Safe to run again:
# packages already present are left as they are.
set -euo pipefail

packages=(
  build-essential cmake ninja-build ccache mold pkg-config git
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  libfmt-dev nlohmann-json3-dev libfftw3-dev libicu-dev
  libconcurrentqueue-dev liblo-tools
  librtmidi-dev librtaudio-dev libasound2-dev
  libflac-dev flac zlib1g-dev
  libpng-dev libturbojpeg0-dev libexif-dev libfreetype-dev fonts-manrope fonts-dejavu-core
  libavcodec-dev libavformat-dev libavutil-dev
  # tests only: ffmpeg and ffprobe are the independent writer and reader of MP4 files
  ffmpeg
  # tests only: tmux hosts the terminal screens
  tmux
  # the desktop's message boxes, and the helpers it runs: dialogs, clipboard, file manager, opener
  libsdl2-dev zenity xclip dbus-bin xdg-utils
  # the desktop window's OpenGL, and (tests only) a display without a screen and the tools that look at it
  libgl1-mesa-dri xvfb xauth x11-utils xdotool
  # benchmarks only: zita-convolver is the room convolver's reference
  libzita-convolver-dev
  # tests only: a real host's VST3 scanner, and an independent description of the VST3 interfaces
  ardour dpf-source
  # tests only: the Ardour session check's helpers (the session file, MIDI, comparing the sound)
  python3
  # the desktop window's toolkit, Dear ImGui with its SDL2 and OpenGL 3 back ends
  libimgui-dev
  # the instrument's editor: an X11 child window with GLX, and (tests only) input through XTest
  libx11-dev libxtst-dev libgl-dev
  # the by-hand check of the editor in Ardour's GUI: its screenshots
  imagemagick
)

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
