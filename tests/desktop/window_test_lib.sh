# Sourced by the desktop program's window tests, which ctest runs under xvfb-run (no window
# manager, Mesa's software OpenGL).

# Stops the test at once when one of the tools it names, or the display, is missing.
need() {
  local tool
  for tool in "$@"; do
    command -v "$tool" >/dev/null || { echo "$tool is not installed (scripts/setup.sh installs it)" >&2; exit 1; }
  done
  [[ -n "${DISPLAY:-}" ]] || { echo "no display: run this under xvfb-run" >&2; exit 1; }
}

# A temporary folder $work, removed when the test ends, holding the user's home and folders:
# nothing of the user's own settings, caches or documents is read or written.
fresh_user() {
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  export HOME="$work/user" XDG_CONFIG_HOME="$work/user/config" XDG_CACHE_HOME="$work/user/cache" \
    XDG_DATA_HOME="$work/user/data"
  mkdir -p "$HOME"
}

failed=0
fail() { echo "FAILED: $*" >&2; failed=1; }

# A UDP port on 127.0.0.1 that the system has just found free, for the program's OSC server.
free_port() {
  python3 -c 'import socket; s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# Asks process $1 to end (SIGTERM) and gives it a minute, then kills it: the test's own end,
# never what it judges. The caller waits for it.
end_gently() {
  local tick
  kill -TERM "$1" 2>/dev/null
  for ((tick = 0; tick < 600; tick++)); do
    kill -0 "$1" 2>/dev/null || break
    sleep 0.1
  done
  kill -KILL "$1" 2>/dev/null
}

# The id of process $1's window titled "Korvane" (of any process's with "any" as $2: a message
# box need not carry its process's id), asked for every 0.1 s while the process lives, for up to
# two minutes of tries (a start on a loaded machine with Mesa drawing in software is slow); empty
# when none appeared. Asked again until it answers: another window can be destroyed while xdotool
# walks the window tree, and xdotool then gives up on that X error.
window_of_pid() {
  local pid=$1 id= try which=(--pid "$1")
  [[ ${2:-} == any ]] && which=()
  for ((try = 0; try < 1200 && ${#id} == 0; try++)); do
    kill -0 "$pid" 2>/dev/null || break
    id=$(xdotool search --all "${which[@]}" --name '^Korvane$' 2>/dev/null | head -n1)
    [[ -n "$id" ]] || sleep 0.1
  done
  echo "$id"
}
