-- Opens the session (the instrument takes its kept state back) and saves it again.
local dir = os.getenv("SESSION_DIR")
AudioEngine:set_backend("None (Dummy)", "", "")
AudioEngine:set_sample_rate(48000)
AudioEngine:start(false)
if not load_session(dir, "hosted") then error("the session could not be opened") end
Session:save_state("", false, false, false, false, false)
close_session()
print("reopened")
