-- Ardour 7, headless, on its Dummy backend at 48000 Hz, in one of three steps (STEP):
--
-- "make": a new session "switches" in SESSION_DIR with TRACKS MIDI tracks (16 unless set), each
-- playing the instrument, track n on the preset "piano<m>" with m = (n - 1) // 2 % PIANOS + 1
-- (PIANOS 8 unless set: two tracks a sound), saved. ardour_switches.sh then gives every track its
-- pedalled part.
--
-- "open": opens the saved session (every instrument takes its kept sound back), rolls, and prints
-- "sounding" once every track's meter shows its instrument playing; "opened" comes first, once
-- the session is loaded, and "started" before anything, so that the caller can time both; then
-- "processor <s>", the processor time Ardour's threads had used by then.
--
-- "rounds": the same opening, then ROUNDS rounds (10 unless set) of loading the "strings" preset
-- on every instance and each one's piano back, each load left SETTLE seconds (8 unless set) of
-- processing, the parts playing throughout. Once the pianos sound, and after each half of every
-- round, it prints Ardour's resident memory: "loaded <kB> peak <kB>", then "strings <n> <kB>" and
-- "round <n> <kB>", and at the end the peak: "peak <kB>".
local dir = os.getenv("SESSION_DIR")
local step = os.getenv("STEP")
local tracks = tonumber(os.getenv("TRACKS") or "16")
local pianos = tonumber(os.getenv("PIANOS") or "8")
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
-- Processor seconds the whole process has used so far, every thread's (user and system), from
-- /proc/self/stat in clock ticks of 1/100 s: the work an opening costs, whatever else runs.
local function processor_seconds()
  local stat = io.open("/proc/self/stat")
  local text = stat:read("*a")
  stat:close()
  -- Fields after the command's closing parenthesis: the 12th and 13th are utime and stime.
  local fields = {}
  for field in text:match("%) (.*)"):gmatch("%S+") do fields[#fields + 1] = field end
  return (tonumber(fields[12]) + tonumber(fields[13])) / 100
end
local function say(text)
  print(text)
  io.stdout:flush()
end

-- Processing time, counted in frames the engine has run, so a loaded machine waits longer.
local function run_for(seconds)
  local from = AudioEngine:processed_samples()
  repeat ARDOUR.LuaAPI.usleep(50000) until AudioEngine:processed_samples() - from >= seconds * 48000
end

local function piano_of(n) return "piano" .. ((n - 1) // 2 % pianos + 1) end

local function load(instrument, label)
  local preset = instrument:preset_by_label(label)
  if not preset or not preset.valid then error("no preset " .. label) end
  if not instrument:load_preset(preset) then error("the preset " .. label .. " was not loaded") end
end

say("started")
AudioEngine:set_backend("None (Dummy)", "", "")

if step == "make" then
  if not create_session(dir, "switches", 48000) then error("the session could not be made") end
  local made = Session:new_midi_track(ARDOUR.ChanCount(ARDOUR.DataType("midi"), 1),
    ARDOUR.ChanCount(ARDOUR.DataType("audio"), 2), true, ARDOUR.PluginInfo(), nil, nil, tracks, "Keys",
    ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true)
  if made:size() ~= tracks then error("made " .. made:size() .. " tracks of " .. tracks) end
  local n = 0
  for track in made:iter() do
    n = n + 1
    local plugin = ARDOUR.LuaAPI.new_plugin(Session, "Korvane", ARDOUR.PluginType.VST3, "")
    if plugin:isnil() then error("the instrument was not found") end
    if track:add_processor_by_index(plugin, 0, nil, true) ~= 0 then error("the instrument was not added") end
    load(plugin:to_insert():plugin(0), piano_of(n))
  end
  if Session:save_state("", false, false, false, false, false) ~= 0 then error("the session could not be saved") end
  say("saved")
  close_session()
  return
end

AudioEngine:set_sample_rate(48000)
AudioEngine:start(false)
if not load_session(dir, "switches") then error("the session could not be opened") end
say("opened")
local instruments, routes = {}, {}
for route in Session:get_routes():iter() do
  if not route:to_track():isnil() then
    routes[#routes + 1] = route
    instruments[#instruments + 1] = route:nth_plugin(0):to_insert():plugin(0)
  end
end
if #instruments ~= tracks then error("found " .. #instruments .. " tracks of " .. tracks) end
Session:request_roll(ARDOUR.TransportRequestSource.TRS_UI)
-- A track sounds once its meter has shown more than silence on an audio channel (the MIDI ones
-- come first).
local function sounds(route)
  local meter = route:peak_meter()
  local midi = meter:input_streams():n_midi()
  for channel = midi, midi + 1 do
    local level = meter:meter_level(channel, ARDOUR.MeterType.MeterMaxPeak)
    if level > -80 then return true end
  end
  return false
end
local waiting = true
while waiting do
  waiting = false
  for _, route in ipairs(routes) do
    if not sounds(route) then waiting = true end
  end
  if waiting then ARDOUR.LuaAPI.usleep(20000) end
end
say("sounding")
say(string.format("processor %.1f", processor_seconds()))
if step == "open" then
  close_session()
  return
end

run_for(settle)
say("loaded " .. resident_kb() .. " peak " .. status_kb("VmHWM"))
for round = 1, rounds do
  for _, instrument in ipairs(instruments) do load(instrument, "strings") end
  run_for(settle)
  say("strings " .. round .. " " .. resident_kb())
  for n, instrument in ipairs(instruments) do load(instrument, piano_of(n)) end
  run_for(settle)
  say("round " .. round .. " " .. resident_kb())
end
say("peak " .. status_kb("VmHWM"))
close_session()
