# Sourced by the scripts that drive Ardour 7 headless: checks the tools they run and sets
# `scanner` to Ardour's VST3 scanner, which must see a bundle before a session can load it.
for tool in ardour7-lua python3 timeout; do
  command -v "$tool" >/dev/null || { echo "$tool is not installed (scripts/setup.sh installs it)" >&2; exit 1; }
done
scanner=$(dpkg -L ardour 2>/dev/null | grep '/ardour-vst3-scanner$' | head -n1 || true)
[[ -x "$scanner" ]] || { echo "Ardour's ardour-vst3-scanner is not installed" >&2; exit 1; }
