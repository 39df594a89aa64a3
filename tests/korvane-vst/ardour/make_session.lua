-- A new session at 48000 Hz on the Dummy backend with one MIDI track playing the instrument.
-- Run by ardour7-lua with SESSION_DIR set; the session is named "hosted".
local dir = os.getenv("SESSION_DIR")
AudioEngine:set_backend("None (Dummy)", "", "")
if not create_session(dir, "hosted", 48000) then error("the session could not be made") end
local tracks = Session:new_midi_track(ARDOUR.ChanCount(ARDOUR.DataType("midi"), 1),
  ARDOUR.ChanCount(ARDOUR.DataType("audio"), 2), true, ARDOUR.PluginInfo(), nil, nil, 1, "Keys",
  ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true)
local plugin = ARDOUR.LuaAPI.new_plugin(Session, "Korvane", ARDOUR.PluginType.VST3, "")
if plugin:isnil() then error("the instrument was not found") end
if tracks:front():add_processor_by_index(plugin, 0, nil, true) ~= 0 then error("the instrument was not added") end
-- The track's two outputs exist once the instrument is in. Ardour joins them to the master bus on
-- a thread of its own, which a save straight after may beat; joined here, the saved session
-- always sends the track to the master bus.
local out = tracks:front():output()
local master = Session:master_out():input()
for i = 0, 1 do
  local other = master:audio(i):name()
  if out:connect(out:audio(i), other, nil) ~= 0 or not out:audio(i):connected_to(other) then
    error("the track's output " .. i .. " could not be joined to the master bus")
  end
end
if Session:save_state("", false, false, false, false, false) ~= 0 then error("the session could not be saved") end
-- Said before the session closes (why: see session_test.sh).
print("saved")
io.stdout:flush()
close_session()
print("made")
