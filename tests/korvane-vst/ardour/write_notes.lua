-- Opens the session and writes the notes into its MIDI region through the MIDI model's note-diff
-- command, then saves. The notes (start and length in ticks of 1920 a beat, key, velocity) are
-- the ones session.py writes for vst3-probe.
local dir = os.getenv("SESSION_DIR")
AudioEngine:set_backend("None (Dummy)", "", "")
AudioEngine:set_sample_rate(48000)
AudioEngine:start(false)
if not load_session(dir, "hosted") then error("the session could not be opened") end
local track = Session:route_by_name("Keys"):to_track()
local regions = track:playlist():region_list()
if regions:size() ~= 1 then error("expected one region, found " .. regions:size()) end
local region = nil
for r in regions:iter() do region = r end
local model = region:to_midiregion():midi_source(0):model()
local diff = model:new_note_diff_command("notes")
local notes = {{0, 1800, 60, 100}, {1920, 1800, 64, 90}, {3840, 1800, 67, 80}, {3840, 3600, 48, 110}}
for _, n in ipairs(notes) do
  diff:add(ARDOUR.LuaAPI.new_noteptr(0, Temporal.Beats(n[1] // 1920, n[1] % 1920),
    Temporal.Beats(n[2] // 1920, n[2] % 1920), n[3], n[4]))
end
model:apply_command(Session, diff)
if ARDOUR.LuaAPI.note_list(model):size() ~= #notes then error("the notes were not written") end
if Session:save_state("", false, false, false, false, false) ~= 0 then error("the session could not be saved") end
-- Said before the session closes (why: see session_test.sh).
print("saved")
io.stdout:flush()
close_session()
print("written")
