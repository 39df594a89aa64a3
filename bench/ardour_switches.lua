-- Ardour 7, headless, on its Dummy backend at 48000 Hz: a new session with TRACKS MIDI tracks
-- (16 unless set), each playing the instrument on the "piano" preset, then ROUNDS rounds (10
-- unless set) of loading the "strings" preset on every instance and the "piano" one back, each
-- load left SETTLE seconds (8 unless set) of processing so that the sounds switched away from
-- ring out and go. Once the pianos are loaded, and after each half of every round, it prints
-- Ardour's resident memory: "loaded <kB> peak <kB>", then "strings <n> <kB>" and "round <n> <kB>",
-- and at the end the peak: "peak <kB>". "started" comes first and "opened" once every track has
-- its piano, so that the caller can time the opening. Run by
-- ardour_switches.sh, which makes the presets, with SESSION_DIR set.
local dir = os.getenv("SESSION_DIR")
local tracks = tonumber(os.getenv("TRACKS") or "16")
local rounds = tonumber(os.getenv("ROUNDS") or "10")
local settle = tonumber(os.getenv("SETTLE") or "8")

local function status_kb(field)
  local status = io.open("/proc/self/status")
  for line in status:lines() do
    local kb = line:match("^" .. field .. ":%s+(%d+)")
    if kb then
      status:close()
      return tonumber(kb)
    end
  end
  status:close()
  return -1
end
local function resident_kb() return status_kb("VmRSS") end

-- Processing time, counted in frames the engine has run, so a loaded machine waits longer.
local function run_for(seconds)
  local from = AudioEngine:processed_samples()
  repeat ARDOUR.LuaAPI.usleep(50000) until AudioEngine:processed_samples() - from >= seconds * 48000
end

print("started")
io.stdout:flush()
AudioEngine:set_backend("None (Dummy)", "", "")
if not create_session(dir, "switches", 48000) then error("the session could not be made") end
local made = Session:new_midi_track(ARDOUR.ChanCount(ARDOUR.DataType("midi"), 1),
  ARDOUR.ChanCount(ARDOUR.DataType("audio"), 2), true, ARDOUR.PluginInfo(), nil, nil, tracks, "Keys",
  ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true)
if made:size() ~= tracks then error("made " .. made:size() .. " tracks of " .. tracks) end

local instruments = {}
for track in made:iter() do
  local plugin = ARDOUR.LuaAPI.new_plugin(Session, "Korvane", ARDOUR.PluginType.VST3, "")
  if plugin:isnil() then error("the instrument was not found") end
  if track:add_processor_by_index(plugin, 0, nil, true) ~= 0 then error("the instrument was not added") end
  instruments[#instruments + 1] = plugin:to_insert():plugin(0)
end

local function load_all(label)
  for _, instrument in ipairs(instruments) do
    local preset = instrument:preset_by_label(label)
    if not preset or not preset.valid then error("no preset " .. label) end
    if not instrument:load_preset(preset) then error("the preset " .. label .. " was not loaded") end
  end
end

local function load_everywhere(label)
  load_all(label)
  run_for(settle)
end

load_all("piano")
print("opened")
io.stdout:flush()
run_for(settle)
print("loaded " .. resident_kb() .. " peak " .. status_kb("VmHWM"))
io.stdout:flush()
for round = 1, rounds do
  load_everywhere("strings")
  print("strings " .. round .. " " .. resident_kb())
  io.stdout:flush()
  load_everywhere("piano")
  print("round " .. round .. " " .. resident_kb())
  io.stdout:flush()
end
print("peak " .. status_kb("VmHWM"))
io.stdout:flush()
close_session()
