#pragma once
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <span>
#include <thread>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

#include "korvane/chan/oneshot.hpp"
#include "korvane/keytake/take_player.hpp"
#include "korvane/live/action.hpp"
#include "korvane/live/key_code.hpp"
#include "korvane/live/key_help.hpp"
#include "korvane/live/live_args.hpp"
#include "korvane/live/preset_ids.hpp"
#include "korvane/live/records.hpp"
#include "korvane/live/services.hpp"
#include "korvane/live/slot.hpp"
#include "korvane/live/status_hold.hpp"
#include "korvane/osc/server.hpp"
#include "korvane/player/midi_input.hpp"
#include "korvane/player/player.hpp"
#include "korvane/presets/preset_documents.hpp"
#include "korvane/sound/engine_build.hpp"
#include "korvane/touch/touch.hpp"
#include "korvane/video/hand/news.hpp"
#include "korvane/video/hand/request.hpp"
#include "korvane/video/hand/running.hpp"
#include "korvane/video/hand/video_box.hpp"
#include "korvane_core/loudness/file_level.hpp"
#include "korvane_core/params/params.hpp"
#include "korvane_core/stream/layers.hpp"

namespace korvane::video::hand {
struct VideoBox;
}

// The application object of the desktop program and of the plug-in's editor: the live player,
// the sound being edited in four slots, the inputs, the background jobs, the status line. The
// window owns the one App and calls it only from its own thread, once per frame (`tick`) and for
// every click and key; nothing here is locked. What other threads produce arrives over channels
// that the tick reads without waiting, or through the few shared atomics named below. Almost
// every call allocates; none of it runs on the engine thread, which sees only the closures the
// App sends through `Player::layers`.
namespace korvane::live {

using SharedFlag = std::shared_ptr<std::atomic<bool>>;
// A finished engine build: the engine and the seconds it took, or why it failed.
using BuildResult = std::expected<std::pair<std::unique_ptr<korvane_core::stream::Engine>, double>, std::string>;

struct SlotBuild {
    std::size_t slot = 0;  // 0-3, or COMPARE_PLACE
    chan::OneReceiver<BuildResult> result;
    Instant started{};
};

// The 36 columns of the statistics log, in order.
inline constexpr std::array<std::string_view, 36> STATS_COLUMNS{
    "time_s", "load_pct", "busiest_piece_pct", "voices", "dropouts", "underrun_at_ms", "late_notes", "limiter_db",
    "retired_engines", "window_fps", "process_cpu_pct", "voices_load", "resonance_load", "body_load", "mics_load",
    "eq_load", "room_load", "limiter_load", "note_starts_load", "helpers_load", "partials", "resonance_partials",
    "tails", "busiest_frames", "busiest_segments", "busiest_note_starts", "busiest_voices_ms", "busiest_resonance_ms",
    "busiest_body_ms", "busiest_mics_ms", "busiest_eq_ms", "busiest_room_ms", "busiest_note_starts_ms",
    "busiest_note_wait_ms", "busiest_note_here_ms", "busiest_note_ring_ms",
};

// The ticked channels 1 to 16 of a mask: runs written "3-5", joined with ",".
std::string channels_label(std::uint16_t mask);
// MIDI out's failure: writes "MIDI out {port}: {error}" to `err` and gives the status text.
std::string cannot_send(std::string_view port, std::string_view error, const ErrSink& err);
// The row of `ports` the MIDI out chooser opens on for the kept `name`: the port equal to it
// ignoring case, else the first containing it, else the first.
std::size_t midi_out_row(const std::vector<std::string>& ports, std::string_view name);
// The shown name of slot 0-3: "A" to "D".
std::string_view slot_name(std::size_t slot);

class App {
public:
    // Builds the App from the options, or gives the text of what stopped it. Host mode when
    // `args.host` holds the host's rate. The App lives behind a pointer: closures on the engine
    // thread and workers hold nothing of it, but the window and the plug-in keep it in place.
    static std::expected<std::unique_ptr<App>, std::string> create(LiveArgs args);
    static std::expected<std::unique_ptr<App>, std::string> create(LiveArgs args, Services services);

    App(const App&) = delete;
    App& operator=(const App&) = delete;
    // Producers go before what they feed: video job, OSC input, MIDI input, thru port, file
    // transport, take player, workers (joined), and the player last.
    ~App();

    // Appends a message to the status line, after one space when the line holds something.
    void say(std::string_view message);
    // A message the user must get to read, above all a failure: it holds the status line for a
    // few seconds however soon something else writes there (that text shows afterwards; see
    // StatusHold), and a copy goes to standard error, `err_line` when given, else the message.
    void notice(std::string_view message, std::string_view err_line = {});
    // A frame that shows the status line as `shown` has reached the screen: a notice on it is
    // held from the first such frame on, so that a slow first frame or a long stall does not use
    // its time up unseen. The window calls it once the frame is presented, not when it is drawn:
    // drawing the first frame takes a good part of a second that the user sees nothing of.
    void status_drawn(std::string_view shown);

    // Once per frame on the window's thread; never waits, but for the few milliseconds of the
    // layer mix's housekeeper when a finished build finds the mix's reclaim queue short of room.
    void tick();

    // Slots and layers.
    bool switch_slot(std::size_t slot);
    void toggle_layer(std::size_t slot);
    void layer_edit(std::size_t slot, LayerEdit edit);
    void solo_or_mute(std::size_t slot, bool solo);
    void switch_keys(std::size_t slot);
    void use_room(std::size_t slot);
    void copy_to_slot(std::size_t slot);
    HeardLayers heard_layers() const;
    // The sound of slot i: the working copy for the edited slot, else the slot's record.
    const korvane_core::params::Params& slot_sound(std::size_t slot) const;
    void start_build_slot(std::size_t place);
    // Layered presets in the slots.
    void load_layers(std::vector<LayerPreset> layers, std::string_view name);
    void restore_layout(Layout kept);
    void vacate(std::size_t slot);
    void sync_layers();
    void push_mix(std::size_t slot);
    void push_audible();
    void push_room();

    // Velocity curve of a MIDI input.
    void load_touch(std::string_view input);
    void set_touch(const touch::Touch& curve);

    // Playback, ports, takes and renders: places held here, filled by the playback code; until
    // then each does nothing and says nothing.
    void connect_midi(std::string_view port);
    void reconnect_midi(std::string_view port, const std::vector<std::string>& present);
    void set_midi_out(bool on);
    bool midi_out_connected() const;
    void choose_midi_out();
    void set_thru(bool on);
    void set_pedal(std::uint8_t pedal, std::uint8_t value, bool force);
    void listen_osc();
    std::expected<void, std::string> try_osc();
    std::expected<std::string, std::string> reopen_midi_out();
    void open_video(video::hand::Request request);
    void load_file(const std::filesystem::path& path, bool play);
    // Loads the file as `load_file` does, or gives the reader's reason it was not loaded.
    std::expected<void, std::string> try_load_file(const std::filesystem::path& path, bool play);
    void set_output(std::uint32_t mode);
    void set_delay(double seconds);
    std::optional<std::string> device_note() const;
    void collect_takes(bool finish);
    void open_kept_preset(std::string_view id);

    // Actions: what a key, a button or a pop-up's row asks for, carried out whole before the
    // next; in the host's output mode the actions that need the program's own output or files
    // are ignored.
    void run_action(const Action& action);

    // Key help and dialog keys. The key help, in its order; in the host's mode without the rows whose keys do nothing there.
    std::vector<HelpRow> help_rows() const;
    // Asks before quitting with unsaved changes.
    void ask_quit();
    // Moves the open list's selection to the next row whose name begins with the letter.
    void preset_by_letter(char32_t letter);
    // One key code (already translated by the window) for the open dialog.
    void key(KeyCode code, Modifiers modifiers);

    // Dialogs: opening the lists the actions name, and confirming the open pop-up.
    void open_dialog(std::uint8_t kind, std::uint64_t arg);
    void confirm_dialog();

    // Diagnostics: a line from each block of the player's measurements, kept in `lines` and
    // appended to the statistics log; nothing between blocks.
    void diag_tick();
    // The plain-text report of the program's state for a fault report.
    std::string details() const;

    // Sound state: presets, knob texts and editing, key curves, undo, comparing, dynamics and
    // the room, channel and preset requests over OSC.
    std::expected<std::tuple<korvane_core::params::Params, std::string, bool>, PresetFault> preset_by_id(
        std::string_view id) const;
    // Writes why the preset `id` did not open to standard error and gives the sentence the user
    // reads: what the file is or why the system would not read it, else that it is damaged or
    // from another version.
    std::string preset_refused(std::string_view id, const PresetFault& fault);
    // Opens the preset `id` as `open_preset` does, or changes nothing and gives the sentence
    // that says why not (its reason already written to standard error).
    std::optional<std::string> try_open_preset(std::string id);
    PresetOrder preset_order() const;
    std::optional<std::string> preset_step(const PresetOrder& order, bool next) const;
    static ListRows preset_items(const std::optional<std::filesystem::path>& home);
    void open_preset(std::string id);
    void step_preset(bool next);
    bool changed() const;
    bool slot_changed(std::size_t slot) const;
    bool unsaved() const;
    // The preset text of what is heard, and the slots it holds (the slots that are on).
    std::pair<nlohmann::json, std::vector<std::size_t>> preset_json() const;
    void delete_preset();
    void delete_preset_file(const std::filesystem::path& path, std::string_view name);
    // The sound's own loudness range when known for the current sound (the field `own_range`
    // holds the last answer and the sound it belongs to).
    std::optional<double> own_range_db() const;
    void step_dynamics(bool up);
    std::string dynamics_said() const;
    static void watch_own_range(korvane_core::params::Params sound,
                                chan::OneSender<std::pair<korvane_core::params::Params, double>> tx);
    std::optional<std::string_view> reverb_type() const;
    // Space and Amplifier; the views stay valid until the next call.
    std::pair<std::string_view, std::string_view> selections();
    void set_knob_to(std::string_view name, double value, bool fine);
    void nudge(double steps);
    void adjust(double fraction);
    static std::span<const std::string_view> visible(std::uint8_t view);
    // The selected knob's name (the field `selected` is its position among the visible knobs).
    std::optional<std::string_view> selected_knob() const;
    void set_sliders(std::uint8_t view);
    void open_curve(std::string_view name);
    std::array<double, 8> curve_values(std::string_view name) const;
    void set_curve_bar(std::string_view name, std::size_t bar, double offset);
    void put_curve_values(std::string_view name, const std::array<double, 8>& values);
    void cancel_curve();
    void push_undo();
    void roll(std::span<const double> start, double spread, double limit);
    void start_compare(std::string_view id);
    void compare_hear(bool theirs);
    void compare_set(std::string_view knob, double share);
    void end_compare();
    void space_answer(const osc::SpaceAsk& ask);
    void channels_answer(const osc::ChannelsAsk& ask);
    void preset_answer(const osc::PresetAsk& ask);
    // The tick's steps for the previous/next flags, the own-range watcher and the room, channel
    // and preset requests.
    void preset_flags_step(Instant now);
    void own_range_step();
    void osc_requests_step();
    // The dialogs the sound state opens and reads, kept in one place for the dialogs' records.
    void ask_open(std::string id);
    void ask_delete(std::filesystem::path path, std::string name);
    void show_curve_dialog(std::string_view knob);
    void curve_dialog_bar(std::size_t bar);
    // Takes the open dialog out; the knob when it was the key-curve dialog.
    std::optional<std::string_view> take_curve_dialog();
    void show_compare_dialog();
    void close_compare_dialog();

    // MIDI file playback: the start point and jumps, in seconds of the file.
    void stop_file();
    // Stops the open file where it is and keeps it open, its start point and all, with MIDI out
    // off: what a player restart does, after which `rebind_file` sets it ready on the new player
    // at `at` seconds, the place it had when the restart was asked.
    void hold_file();
    void rebind_file(double at);
    void set_origin(bool on, double seconds);
    void jump_file(double seconds);
    void to_origin();
    // Play or stop (Space): plays a stopped file again from the start, keeping its start point
    // and MIDI out; stops a playing one; with no file opens the list of MIDI files.
    void play_or_stop_file();
    // Opens the list of MIDI files to choose from.
    void open_midi_list();

    // Played keys, pedals and MIDI thru: the on-screen keyboard (monophonic) and pedal bar.
    void hold_key_at(bool down, std::uint8_t key, std::uint8_t velocity);
    // Sends one message to the thru port when it holds one; false when nothing took it.
    bool thru_send(const std::shared_ptr<player::ThruPort>& port, std::array<std::uint8_t, 3> bytes);
    // Whether MIDI out goes back to the keyboard that MIDI input listens to.
    bool keyboard_loops() const;
    // The channel (0-15) the screen's keys and the keyboard take play on.
    std::uint8_t keys_channel_now() const;

    // OSC input: the user's OSC action, and OSC notes to the MIDI out port or back to the engine.
    void osc_now();
    void route_osc(bool to_midi_out);

    // Keyboard takes.
    void take_record();
    void take_play();

    // The plug-in's kept sound (the sound text): loads one into the slots, volume, dynamics,
    // velocity curve and slider view, then ticks until the slots' builds are in (at most 30 s).
    // The error is the preset reader's sentence, with nothing changed.
    std::expected<void, std::string> load_piano_text(std::string_view text);

    // Video and part-render requests over OSC: one of each kind answered per tick.
    void video_ask_step();
    void render_ask_step();
    // Following the running video job: its progress on the status line (a requested job) and
    // to its requester once a second, and its outcome.
    void video_follow_step();

    // Output mode and delay: a new player, the App's connections moved over to it. Success
    // carries the asked mode's error when another mode had to take over.
    std::expected<std::optional<std::string>, std::string> restart(double delay, std::uint32_t mode, std::uint32_t host_rate);

    // Output recordings: Record, one take finished, and at shut-down the running take ended
    // and saved and every take writer waited for.
    void record();
    void finish_take(std::uint64_t cut, bool finish);
    void end_takes();

    // File renders: Render (a second press stops the running one) and, each frame, its result.
    void render_file();
    void collect_render();

    // Part renders for the composing program: the acceptance, which starts the job on a worker.
    friend void render_part_in_background(App& app, osc::RenderAsk ask);

    // The pop-ups' ways out to the desktop, through the shell services: opening a file or an
    // address, and showing a file in its folder. Without a service they succeed doing nothing.
    std::expected<void, std::string> open_target(std::string_view target) const;
    std::expected<void, std::string> show_file(const std::filesystem::path& path) const;

    // Video requests: Make video, a request opened into the box or started at once, the job
    // with the heard sound, and the box's presses (`video::hand::Press`).
    void make_video();
    bool start_video(video::hand::VideoBox& box);
    void video_box(std::uint8_t press);

    // Compare edits that take a whole side at once: the settings no slider shows from the other
    // sound (or back from the starting one), and every slider put back. Both push the compare's one
    // undo step the first time they change anything.
    void compare_unseen_from(bool theirs);
    void compare_put_back();
    // The sound area's sliders: the wheel's steps of `adjust` and `nudge` on a named knob, for a
    // knob the current view cannot select.
    void adjust_knob(std::string_view name, double fraction);
    void nudge_knob(std::string_view name, double steps);

    // ---- player and output
    std::optional<player::Player> player;
    std::uint32_t output_mode = 0;
    std::uint32_t host_rate = 0;
    double delay = 0.02;
    float volume_db = 0.0f;
    bool muted = false;
    std::array<float, 2> meter{0.0f, 0.0f};
    std::array<float, 2> meter_hold{0.0f, 0.0f};
    Instant meter_hold_at{};
    float shown_level = 0.0f;
    std::shared_ptr<player::ThruPort> thru_port;
    std::shared_ptr<std::atomic<std::uint8_t>> keys_channel = std::make_shared<std::atomic<std::uint8_t>>(0);

    // ---- the sound being edited (the edited slot's working copy)
    korvane_core::params::Params sound;
    korvane_core::params::Params preset;
    std::string preset_name;
    std::vector<korvane_core::params::Params> undo;
    std::size_t edited_slot = 0;
    EngineSpec engine_spec;
    double dynamics = 18.0;
    std::optional<Instant> rebuild_at;
    std::size_t selected = 0;
    std::uint8_t sliders = 2;
    bool fine = false;
    std::array<double, 8> curve_kept{};
    double curve_kept_value = 0.0;
    std::optional<std::pair<korvane_core::params::Params, std::pair<std::string, std::string>>> selections_cache;
    std::optional<chan::OneReceiver<std::pair<korvane_core::params::Params, double>>> own_range_rx;
    std::optional<std::pair<korvane_core::params::Params, double>> own_range;
    std::optional<Compare> compare;
    bool eq_drag = false;  // an equaliser drag is running: one undo entry for the whole drag

    // ---- the four slots
    std::array<Slot, SLOTS> slots;
    std::array<korvane_core::stream::layers::LayerSettings, SLOTS> slot_mix{FULL_MIX, FULL_MIX, FULL_MIX, FULL_MIX};
    std::array<bool, SLOTS> slot_on{true, false, false, false};
    std::array<bool, SLOTS> slot_mute{};
    std::array<bool, SLOTS> slot_solo{};
    std::array<bool, SLOTS> room_sent_on{};
    std::size_t room_slot = 0;
    bool layered = false;
    std::optional<Layout> layout;
    std::vector<SlotBuild> slot_builds;
    std::array<bool, SLOTS + 1> build_again{};
    bool keep_status = false;

    // ---- presets
    std::optional<std::pair<std::string, std::string>> opened_preset;  // id, shown name
    bool has_prev = false;
    bool has_next = true;
    std::optional<Instant> order_stamp;
    std::string order_stamp_name;

    // ---- MIDI in and out
    std::optional<std::pair<player::MidiInput, std::string>> midi_in;
    std::optional<std::string> midi_in_lost;
    Instant next_port_check{};
    touch::Touch touch{};
    std::string touch_input;
    std::string midi_out_name;
    bool midi_out_on = false;
    SharedFlag midi_out_flag = std::make_shared<std::atomic<bool>>(false);
    bool midi_out_lost = false;
    std::function<std::vector<std::string>()> midi_out_ports;
    bool thru_on = false;
    std::array<std::uint8_t, 3> pedals{};
    std::optional<std::pair<Instant, std::array<std::uint8_t, 3>>> pedal_restore;

    // ---- OSC
    std::optional<osc::OscIn> osc_in;
    std::uint16_t osc_port = 0;
    std::optional<Instant> osc_retry_at;

    // ---- file playback, takes, renders and jobs
    std::optional<FilePlay> file_play;
    std::optional<chan::OneReceiver<std::optional<std::filesystem::path>>> midi_file_rx;
    std::optional<keytake::Playing> take_playing;
    SharedFlag take_loop = std::make_shared<std::atomic<bool>>(true);
    std::optional<std::shared_ptr<const keytake::FinishedTake>> take_times;
    std::vector<std::pair<std::uint8_t, std::uint64_t>> released_keys;
    bool key_held = false;
    std::uint8_t held_key = 0;
    std::optional<Take> recording;
    korvane_core::loudness::FileLevel file_level = korvane_core::loudness::FILE_LEVELS[0].value;
    bool file_ending = false;
    std::optional<Rendering> rendering;
    std::vector<chan::OneReceiver<std::expected<std::string, std::string>>> jobs;
    SharedFlag part_render_busy = std::make_shared<std::atomic<bool>>(false);
    // Set as the App goes: a part render then ends where it is, whatever it waits on.
    SharedFlag part_render_stop = std::make_shared<std::atomic<bool>>(false);

    // ---- video
    std::optional<video::hand::Request> video_request;
    std::unique_ptr<video::hand::Running> video_job;
    std::optional<video::hand::Saved> video_saved;
    std::shared_ptr<video::hand::VideoBox> video_parked;  // the box closed while its video is made
    Instant video_progress_at{};  // the running job's last progress reply

    // ---- dialog, status, diagnostics and files
    std::optional<Dialog> dialog;
    bool quit = false;
    std::string status;
    std::deque<std::string> lines;
    Instant diag_at{};
    double diag_cpu = 0.0;
    std::uint64_t diag_frames = 0;
    std::uint64_t frames = 0;
    std::uint64_t dropouts_zero = 0;
    std::optional<std::filesystem::path> stats_log;
    std::optional<std::string> host_name;
    std::filesystem::path home;  // empty: the working folder
    std::filesystem::path recordings;
    // False when the start-up found no home: no presets, recordings or videos are kept, and none
    // are read from the working folder.
    bool keeps_files = true;
    // False in a plug-in, whose host records what it plays: its players make no room for takes.
    bool records = true;
    // The home when files are kept there; else nothing.
    std::optional<std::filesystem::path> kept_home() const {
        return keeps_files ? std::optional<std::filesystem::path>(home) : std::nullopt;
    }
    std::optional<std::filesystem::path> settings_path;

private:
    explicit App(Services services);

    bool heard(std::size_t slot) const;
    std::uint8_t share_mask() const;
    // Moves the edited slot's working copy into its record and takes `slot`'s record out.
    void edit_slot(std::size_t slot);
    // Sends one change to the player's layer mixer.
    void change_layers(std::move_only_function<void(korvane_core::stream::layers::LayerMix&)> change);
    void collect_builds(Instant now);
    void watch_ports(Instant now);
    // The tick's collection of the file dialog, the take writers, the file render and the
    // video asked on the command line, in that order.
    void collect_results();
    // "The file has finished." once a played file has reached its end.
    void file_finished_step();

    // Holds the status line with `message` as `notice` does, for a message whose copy on
    // standard error was written where its reason was found.
    void hold(std::string message);
    // Keeps `value` under `key` when the App has a settings file; a failure, and an unreadable
    // file kept aside, are told as notices.
    void keep(std::string_view key, std::string_view value);
    std::optional<std::string> kept(std::string_view key) const;
    // Runs `body` on a worker joined when the App goes.
    void start_worker(std::move_only_function<void()> body);

    Services services_;
    StatusHold hold_;
    // The mix the player renders; the App prepares engines with it off the engine thread and
    // never reads its state back.
    const korvane_core::stream::layers::LayerMix* mix_ = nullptr;
    struct Worker {
        SharedFlag done;  // set as the body's last act: joining then waits for nothing
        std::jthread thread;
    };
    std::vector<Worker> workers_;
};

}  // namespace korvane::live
