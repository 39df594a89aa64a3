-- Opens the saved session (the instrument takes its kept state back), exports the session range
-- from the master bus as a 32-bit float WAV (OUT_DIR/ardour.wav), then saves the session again.
--
-- Not ardour7-export: that tool starts the export as soon as the session is loaded, while the
-- first process cycles are still handing the butler the buffer sizes set when its thread started;
-- the export holds the engine's process lock while it waits for the butler, and the butler needs
-- that lock for the new buffers, so now and then neither moves again. Here the engine runs a
-- second of cycles before the export starts (counted in frames, so a slow machine waits longer),
-- long enough for those cycles and the butler's work.
local dir = os.getenv("SESSION_DIR")
local out = os.getenv("OUT_DIR")
AudioEngine:set_backend("None (Dummy)", "", "")
AudioEngine:set_sample_rate(48000)
AudioEngine:start(false)
if not load_session(dir, "hosted") then error("the session could not be opened") end
local loaded = AudioEngine:processed_samples()
repeat ARDOUR.LuaAPI.usleep(50000) until AudioEngine:processed_samples() - loaded >= 48000

-- What an earlier attempt that Ardour ended half-way left (see session_test.sh) goes first.
os.remove(out .. "/ardour.wav")
local export = Session:simple_export()
export:set_folder(out)
export:set_name("ardour")
export:set_range(Session:current_start_sample(), Session:current_end_sample())
-- float_wav.preset, copied into the fresh HOME's Ardour folder.
if not export:set_preset("6d3f6a0e-0bb7-4c5c-9d3a-26e8f0ba2f1e") then error("the export preset was not found") end
if not export:run_export() then error("the export failed") end

if Session:save_state("", false, false, false, false, false) ~= 0 then error("the session could not be saved") end
-- Said before the session closes (why: see session_test.sh).
print("saved")
io.stdout:flush()
close_session()
print("exported and saved")
