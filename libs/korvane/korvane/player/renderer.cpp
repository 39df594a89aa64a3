/*
 * Renders live sound block by block: take handles commands and puts events in a time-ordered heap,
 * render plays those due in the block and mixes the engines, and done moves the frame clock on.
 * The last of engines_ is the current one and alone gets new notes; those before it fade, each
 * paired by index with an entry of fades_. Call done after each render with the same n, since
 * rendered_ stays at the block's first frame until then. Replaced engines and used layer
 * operations leave through dispose, so that they are not freed here.
 */
#include "korvane/player/renderer.hpp"

#include <algorithm>
#include <cmath>

#include "korvane_base/fatal.hpp"
#include "korvane_base/numeric.hpp"
#include "korvane_core/stream/layers.hpp"

namespace korvane::player {

using korvane_core::midi::EventKind;
using korvane_core::stream::Engine;
using korvane_core::stream::layers::LayerMix;
using korvane_core::stream::StageCosts;
using Tag = EventKind::Tag;

namespace {

std::uint64_t frames_of(double seconds, double rate) noexcept {
    return korvane_base::saturating_cast<std::uint64_t>(std::floor(seconds * rate));
}

// The scale is shifted by 6 dB: a setting of −6 gives a gain of 1, and 0 gives about 2.
float volume_gain(float db) noexcept { return static_cast<float>(std::pow(10.0, (static_cast<double>(db) + 6.0) / 20.0)); }

// The heap keeps the earliest event on top: time first, then the order of scheduling.
bool later(const Scheduled& a, const Scheduled& b) noexcept {
    // The standard heap keeps its greatest element on top, so the later event has to compare as
    // the smaller one. The sequence number keeps events of the same frame in the order they came.
    return a.time != b.time ? a.time > b.time : a.sequence > b.sequence;
}

// The live limiter (ceiling about -1 dBFS) follows sustained limiting slowly, so a long loud
// passage does not pump.
korvane_core::loudness::Limiter live_limiter(double rate) { return korvane_core::loudness::Limiter::live(rate); }

bool is_pedal(Tag t) noexcept { return t == Tag::Sustain || t == Tag::Sostenuto || t == Tag::Soft; }

}  // namespace

// gain_ reads the volume through the stats argument, which works because gain_ is declared before
// stats_, whose initializer moves the argument away. Starting at the set volume spares the first
// block a glide.
Renderer::Renderer(std::unique_ptr<Engine> engine, EventReceiver events, CmdReceiver commands, double rate,
                   std::shared_ptr<Stats> stats, std::shared_ptr<Keys> keys, Recorder recorder, bool pieces,
                   std::shared_ptr<Disposal> disposal)
    : soon_(frames_of(SOON_SECONDS, rate)),
      events_(std::move(events)),
      commands_(std::move(commands)),
      recorder_(std::move(recorder)),
      limiter_(live_limiter(rate)),
      gain_(volume_gain(stats->volume_db.load(std::memory_order_relaxed))),
      stats_(std::move(stats)),
      keys_(std::move(keys)),
      pieces_(pieces),
      rate_(rate),
      disposal_(std::move(disposal)),
      period_start_(std::chrono::steady_clock::now()) {
    if (!engine) korvane_base::fatal("a renderer needs an engine");
    engines_.reserve(MOST_ENGINES);
    fades_.reserve(MOST_ENGINES);
    // schedule refuses events at HEAP_ROOM, so the heap never outgrows this.
    heap_.reserve(HEAP_ROOM);
    engines_.push_back(std::move(engine));
}

Renderer::~Renderer() = default;

void Renderer::take() noexcept {
    // A command is taken only when what it may leave behind (the layer operation, run or not)
    // has a place to go; the rest wait in the channel for a later pass rather than be freed on
    // this thread however quickly they come.
    Cmd cmd;
    while (can_dispose() && commands_.try_receive_into(cmd)) handle(cmd);
    // Events come after the commands, so they are announced to an engine installed just above, and
    // a panic just handled does not wipe them.
    LiveEvent e;
    while (events_.try_receive_into(e)) schedule(e.time, e.channel, e.kind);
}

void Renderer::handle(Cmd& cmd) noexcept {
    std::visit(
        [&](auto& c) {
            using T = std::decay_t<decltype(c)>;
            if constexpr (std::is_same_v<T, Cmd::Sound>) {
                if (c.engine) sound(std::move(c.engine));
            } else if constexpr (std::is_same_v<T, Cmd::Panic>) {
                panic();
            } else if constexpr (std::is_same_v<T, Cmd::Record>) {
                recorder_.command(c.fade_after, c.on);
            } else {
                // A layer change reaches only the current engine. Slots it has newly filled missed
                // the announcements of notes already waiting, so those slots alone are told of
                // them now.
                if (auto* mix = engines_.back()->layers(); mix && c.change) {
                    c.change(*mix);
                    if (const std::uint8_t newcomers = mix->take_newcomers()) announce_waiting(newcomers);
                }
                // Run or not, the operation and what it holds are freed elsewhere.
                if (c.change) {
                    Disposable item(std::move(c.change));
                    (void)dispose(item);  // `take` made sure of a place
                }
            }
        },
        cmd.what);
}

void Renderer::live(bool live) noexcept {
    if (live == live_) return;
    live_ = live;
    for (auto& engine : engines_) engine->live(live);
}

// Brings the new engine up to the present before it plays: the live flag, the pedals held as the
// recorder tracks them, then the channel levels. Keys held now are not struck again; they sound on
// in the old engine.
void Renderer::sound(std::unique_ptr<Engine> engine) noexcept {
    engine->live(live_);
    for (std::uint8_t ch = 0; ch < 16; ++ch) {
        for (std::size_t p = 0; p < 3; ++p) {
            const std::uint8_t v = recorder_.pedal(ch, p);
            if (v == 0) continue;
            engine->event_on(0, ch, p == 0 ? EventKind::Sustain(v) : p == 1 ? EventKind::Sostenuto(v) : EventKind::Soft(v));
        }
    }
    for (std::size_t i = 0; i < level_count_; ++i) engine->event_on(0, levels_[i].channel, EventKind::Level(levels_[i].db));
    // The current engine keeps full level for 2 s, then fades to silence over 4 s.
    const std::uint64_t fade = frames_of(4.0, rate_);
    // This entry belongs to the engine that was current until now, so fades_ stays one shorter
    // than engines_. At 48000 Hz the length is 192000 and the end 288000 frames away; the gain is
    // the frames left over the length, capped at 1, so it stays full for the first 96000.
    fades_.push_back({rendered_ + fade + frames_of(2.0, rate_), fade});
    engines_.push_back(std::move(engine));
    // The newcomers are dropped because the next line announces the waiting notes to the whole
    // engine.
    if (auto* mix = engines_.back()->layers()) (void)mix->take_newcomers();
    announce_waiting(std::nullopt);
    // Three or more fading engines: all but the two newest reach silence within 0.25 s, from
    // the level they have now.
    if (fades_.size() >= 3) {
        const std::uint64_t quick = frames_of(0.25, rate_);
        for (std::size_t i = 0; i + 2 < fades_.size(); ++i) {
            Fade& f = fades_[i];
            // The share of the fade still left is the present gain, and it is kept as the same
            // share of the quick fade, so the level does not jump. At 48000 Hz, half faded gives
            // an end 6000 frames away with a length of 12000, again 0.5. A fade that would end
            // sooner anyway is left alone.
            const double w = f.end > rendered_ ? static_cast<double>(f.end - rendered_) : 0.0;
            const double j = static_cast<double>(std::max<std::uint64_t>(f.length, 1));
            const auto end = rendered_ + static_cast<std::uint64_t>(std::floor(std::min(w / j, 1.0) * static_cast<double>(quick)));
            if (end < f.end) {
                f.end = end;
                f.length = quick;
            }
        }
    }
}

void Renderer::announce_waiting(std::optional<std::uint8_t> slots) noexcept {
    // The strikes waiting here were announced to the engines that played when they came; a new
    // engine strikes them, so it hears of them now, in the order it will strike them, and its
    // look-ahead prepares them while they wait rather than it making them all at once when they
    // fall due (a chord played just as a sound takes over, or the first after the instrument's
    // sound is built). Only the earliest ANNOUNCED of them: no look-ahead keeps more, and a
    // flood of notes timed ahead costs the switch one pass over the heap.
    Engine& newest = *engines_.back();
    // Without slots the whole engine is told; with slots, only the layers of its mix, and an
    // engine without layers has nothing to tell.
    LayerMix* mix = slots ? newest.layers() : nullptr;
    if (slots && !mix) return;
    const auto earlier = [](const Scheduled& a, const Scheduled& b) { return later(b, a); };
    const auto first = earliest_.begin();
    std::size_t count = 0;
    // The heap's storage is not in time order, so every entry is looked at. The selection works on
    // copies and leaves the heap as it is.
    for (const Scheduled& e : heap_) {
        if (e.kind.tag() != Tag::NoteOn) continue;
        // The list is a heap with the latest of those kept on top, which a newcomer earlier
        // than it replaces.
        if (count < earliest_.size()) {
            earliest_[count++] = e;
            std::push_heap(first, first + static_cast<std::ptrdiff_t>(count), earlier);
        } else if (earlier(e, earliest_.front())) {
            std::pop_heap(earliest_.begin(), earliest_.end(), earlier);
            earliest_.back() = e;
            std::push_heap(earliest_.begin(), earliest_.end(), earlier);
        }
    }
    // Turns the selection heap into a plain list, earliest first.
    std::sort_heap(first, first + static_cast<std::ptrdiff_t>(count), earlier);
    for (std::size_t i = 0; i < count; ++i) {
        const Scheduled& e = earliest_[i];
        if (mix) mix->prefetch_on(e.channel, e.kind.key(), e.kind.velocity(), *slots);
        else newest.prefetch_on(e.channel, e.kind.key(), e.kind.velocity());
    }
}

// Releases go straight to every engine at the block's start, over the 88 piano keys (21 to 108) on
// each channel, and do not pass through the recorder as events. Waiting events are thrown away,
// with ahead_held_ reset to match the empty heap. Channel levels stay as set.
void Renderer::panic() noexcept {
    for (auto& engine : engines_) {
        for (std::uint8_t ch = 0; ch < 16; ++ch) {
            for (std::uint8_t key = 21; key <= 108; ++key) engine->event_on(0, ch, EventKind::NoteOff(key));
            engine->event_on(0, ch, EventKind::Sustain(0));
            engine->event_on(0, ch, EventKind::Sostenuto(0));
            engine->event_on(0, ch, EventKind::Soft(0));
        }
        engine->forget_announced();
    }
    recorder_.panic();
    heap_.clear();
    ahead_held_ = 0;
    keys_->send({rendered_, KeyChange::RESET, 0});
}

void Renderer::schedule(std::uint64_t time, std::uint8_t channel, EventKind kind) noexcept {
    // The sum saturates so that it cannot wrap. At 48000 Hz an event 48000 frames past rendered_
    // still counts as soon, and one frame later as ahead.
    const bool ahead = time > korvane_base::add_saturating(rendered_, soon_);
    if (heap_.size() >= HEAP_ROOM || (ahead && ahead_held_ >= AHEAD_ROOM)) {
        stats_->dropped_events.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    // Announced only after the room check, so a dropped note is not prepared for.
    if (kind.tag() == Tag::NoteOn) engines_.back()->prefetch_on(channel, kind.key(), kind.velocity());
    if (ahead) ++ahead_held_;
    // The ahead mark is stored because rendered_ will have moved on by the time the event is
    // popped; working it out again would make ahead_held_ drift.
    heap_.push_back({kind, time, sequence_++, channel, ahead});
    std::push_heap(heap_.begin(), heap_.end(), later);
}

bool Renderer::dispose(Disposable& item) noexcept {
    if (disposal_->offer(item)) return true;
    for (auto& slot : pending_) {
        if (std::holds_alternative<std::monostate>(slot)) {
            slot = std::move(item);
            // A moved-from variant still holds its old alternative, so the item is emptied by
            // hand.
            item = std::monostate{};
            return true;
        }
    }
    return false;
}

// Looks at the same two places dispose uses. One free place is enough for take, as a command
// leaves at most one item behind.
bool Renderer::can_dispose() const noexcept {
    if (disposal_->has_room()) return true;
    return std::any_of(pending_.begin(), pending_.end(),
                       [](const Disposable& slot) { return std::holds_alternative<std::monostate>(slot); });
}

void Renderer::offer_pending() noexcept {
    // Stops at the first refusal; what remains is offered again after the next block.
    for (auto& slot : pending_)
        if (!std::holds_alternative<std::monostate>(slot) && !disposal_->offer(slot)) return;
}

void Renderer::light(const Scheduled& e) noexcept {
    // A late event is shown at the block's first frame, where it is also played.
    const std::uint64_t at = std::max(e.time, rendered_);
    const Tag tag = e.kind.tag();
    // A release is sent whether or not a slot listens, so a key lit before a layer change still
    // goes dark.
    if (tag == Tag::NoteOff) {
        keys_->send({at, e.kind.key(), 0});
        return;
    }
    if (tag != Tag::NoteOn && !is_pedal(tag)) return;
    const bool pedal = is_pedal(tag);
    auto* mix = engines_.back()->layers();
    // Which of the sound slots listen on the event's channel (bit s), and whether any slot does.
    std::uint8_t listening = 0;
    // An engine without layers hears every channel.
    bool heard = mix == nullptr;
    if (mix) {
        for (std::size_t s = 0; s < korvane_core::stream::layers::SLOTS; ++s) {
            const auto& layer = mix->slot(s);
            if (!layer || !layer->settings.listens_to(e.channel)) continue;
            heard = true;
            // Only the first four slots have key lights of their own; a later slot just makes the
            // note count as heard.
            if (s < 4) listening |= static_cast<std::uint8_t>(1u << s);
        }
    }
    if (pedal) {
        // A pedal's release goes through even when no slot listens, so its light cannot stay on.
        if (heard || e.kind.value() == 0)
            keys_->send({at, static_cast<std::uint8_t>(KeyChange::SUSTAIN + (e.kind.tag_byte() - 2)), e.kind.value()});
        return;
    }
    if (!heard) return;
    keys_->send({at, e.kind.key(), 1});
    if (e.kind.velocity() == 0) return;
    // With slots 0 and 2 listening the mask is binary 101, and LAYER_0 and LAYER_0 + 2 are sent.
    for (std::uint8_t s = 0; s < 4; ++s)
        if (listening & (1u << s)) keys_->send({at, static_cast<std::uint8_t>(KeyChange::LAYER_0 + s), 1});
}

void Renderer::set_level(std::uint8_t channel, float db) noexcept {
    // The newest level goes last, so a new engine hears them in the order they were set.
    const auto end = levels_.begin() + static_cast<std::ptrdiff_t>(level_count_);
    const auto found = std::find_if(levels_.begin(), end, [&](const ChannelLevel& l) { return l.channel == channel; });
    if (found != end) {
        // Moves the channel's old entry to the end, where the new one overwrites it. With channels
        // 1, 2, 3 stored, setting 1 again leaves 2, 3, 1.
        std::rotate(found, found + 1, end);
        --level_count_;
    }
    levels_[level_count_++] = {channel, db};
    stats_->channel_levels[channel & 15].store(db, std::memory_order_relaxed);
}

// Plays one popped event at its frame within the block. A late one is counted and played at offset
// 0.
void Renderer::due(const Scheduled& e, std::size_t) noexcept {
    if (e.time < rendered_) stats_->late_events.fetch_add(1, std::memory_order_relaxed);
    const std::size_t offset = e.time > rendered_ ? static_cast<std::size_t>(e.time - rendered_) : 0;
    light(e);
    if (e.kind.tag() == Tag::Level) set_level(e.channel, e.kind.level_db());
    recorder_.event(e.time, e.channel, e.kind, rendered_);
    const Tag tag = e.kind.tag();
    // These go to the current engine alone, so a fading one starts nothing new. Everything else,
    // note-offs and pedals included, goes to all engines, so notes held in a fading engine can
    // still be released.
    if (tag == Tag::NoteOn || tag == Tag::Articulation || tag == Tag::Strum) {
        engines_.back()->event_on(offset, e.channel, e.kind);
    } else {
        for (auto& engine : engines_) engine->event_on(offset, e.channel, e.kind);
    }
}

void Renderer::render(std::size_t n) noexcept {
    if (n == 0 || n > N || (!pieces_ && n != N)) korvane_base::fatal("a renderer block must be 1 to 1024 frames, 1024 unless in pieces");
    const std::uint64_t end = rendered_ + n;
    // Takes every event before the block's end, late ones included. One timed exactly at the end
    // waits for the next block.
    while (!heap_.empty() && heap_.front().time < end) {
        std::pop_heap(heap_.begin(), heap_.end(), later);
        const Scheduled e = heap_.back();
        heap_.pop_back();
        if (e.ahead) --ahead_held_;
        due(e, n);
    }

    // The clock starts after the events are handed out, so their handling is not part of the
    // measured load.
    const auto started = std::chrono::steady_clock::now();
    const bool measuring = korvane_core::stream::MEASURING.load(std::memory_order_relaxed);
    // Counted now because retire may shorten the list before the figure is used.
    const std::size_t engines_at_start = engines_.size();
    block_sums_ = {};
    std::fill_n(mix_left_.begin(), n, 0.0f);
    std::fill_n(mix_right_.begin(), n, 0.0f);
    for (std::size_t i = 0; i < engines_.size(); ++i) {
        Engine& engine = *engines_[i];
        if (pieces_) {
            engine.process_piece(std::span(engine_left_).first(n), std::span(engine_right_).first(n));
        } else {
            engine.process(engine_left_, engine_right_);
        }
        if (measuring) block_sums_.combine(engine.last_piece());
        float g0 = 1.0f;
        float g1 = 1.0f;
        if (i + 1 < engines_.size()) {
            const Fade& f = fades_[i];
            // The gain is computed at both ends of the block and runs in a straight line between
            // them. With 96000 of 192000 frames left it goes from 0.5 to about 0.4947 over 1024
            // frames, and the next block starts from there.
            const auto g = [&](std::uint64_t frame) {
                const double left = f.end > frame ? static_cast<double>(f.end - frame) : 0.0;
                return static_cast<float>(std::min(left / static_cast<double>(std::max<std::uint64_t>(f.length, 1)), 1.0));
            };
            g0 = g(rendered_);
            g1 = g(rendered_ + n);
        }
        const float step = (g1 - g0) / static_cast<float>(n);
        for (std::size_t k = 0; k < n; ++k) {
            const float gain = g0 + step * static_cast<float>(k);
            mix_left_[k] += engine_left_[k] * gain;
            mix_right_[k] += engine_right_[k] * gain;
        }
    }
    retire();
    // This has to come before limit, which changes the mix buffers in place.
    recorder_.block(std::span(mix_left_).first(n), std::span(mix_right_).first(n));
    limit(n);

    float peak_left = 0.0f;
    float peak_right = 0.0f;
    // Peaks are measured after gain and limiter, so they show the level that is put out.
    for (std::size_t k = 0; k < n; ++k) {
        peak_left = std::max(peak_left, std::fabs(mix_left_[k]));
        peak_right = std::max(peak_right, std::fabs(mix_right_[k]));
    }
    stats_->raise_peaks(peak_left, peak_right);
    record_.largest_voices = std::max({record_.largest_voices, block_sums_.partials, static_cast<std::uint64_t>(engines_at_start)});

    const auto spent = std::chrono::steady_clock::now() - started;
    render_time_ += std::chrono::duration_cast<std::chrono::nanoseconds>(spent);
    // Time spent over the block's own duration. At 48000 Hz 1024 frames last about 21.3 ms, so
    // 5.33 ms of work is a load of about 0.25; above 1 the renderer falls behind real time.
    const double load = std::chrono::duration<double>(spent).count() * rate_ / static_cast<double>(n);
    stats_->block_loads.note(load);
    if (load > record_.worst_load) {
        record_.worst_load = load;
        record_.worst_parts = block_sums_;
        record_.worst_frames = n;
    }
}

void Renderer::retire() noexcept {
    // The current engine (the last) is never retired, so the list never empties.
    for (std::size_t i = 0; i + 1 < engines_.size();) {
        // An engine goes once it is idle or its fade was over at this block's start. If the fade
        // ends within the block, it stays for one more.
        if (!engines_[i]->idle() && fades_[i].end > rendered_) {
            ++i;
            continue;
        }
        // Its costs are collected before it leaves, or the period would lose them.
        record_.sums.combine(engines_[i]->take_parts());
        Disposable item(std::move(engines_[i]));
        if (!dispose(item)) {
            // No room to hand it over: it stays, silent, and is offered again next block.
            engines_[i] = std::move(std::get<std::unique_ptr<Engine>>(item));
            ++i;
            continue;
        }
        // Both lists drop the same index, or the fades would apply to the wrong engines. The
        // pointer is already null, so no engine is freed here, and i stays put because the next
        // engine has moved into its place.
        engines_.erase(engines_.begin() + static_cast<std::ptrdiff_t>(i));
        fades_.erase(fades_.begin() + static_cast<std::ptrdiff_t>(i));
    }
}

void Renderer::settle_volume() noexcept { gain_ = volume_gain(stats_->volume_db.load(std::memory_order_relaxed)); }

void Renderer::limit(std::size_t n) noexcept {
    const bool measuring = korvane_core::stream::MEASURING.load(std::memory_order_relaxed);
    const auto started = measuring ? std::chrono::steady_clock::now() : std::chrono::steady_clock::time_point{};
    const float target = volume_gain(stats_->volume_db.load(std::memory_order_relaxed));
    // The limiter gets both the old and the new gain; the new one is then kept as the next block's
    // starting point.
    const float smallest = limiter_.run(std::span(mix_left_).first(n), std::span(mix_right_).first(n), gain_, target);
    gain_ = target;
    // Turns the smallest gain into decibels of reduction: 0.5 gives about 6. The floor of 1e-6
    // avoids the logarithm of zero and caps the figure at 120.
    const float limiting = std::max(0.0f, -20.0f * std::log10(std::max(smallest, 1e-6f)));
    stats_->raise_limiting(limiting);
    record_.largest_limiting_db = std::max(record_.largest_limiting_db, limiting);
    if (measuring) {
        const auto spent = std::chrono::steady_clock::now() - started;
        record_.gain_limit_ns += static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(spent).count());
    }
}

// Moves the frame clock on, which makes the next block's offsets and lateness count from its own
// start. It also retries the items still waiting for disposal, and closes the period once a second
// of wall time has passed.
void Renderer::done(std::size_t n) noexcept {
    rendered_ += n;
    stats_->frames_rendered.store(rendered_, std::memory_order_relaxed);
    period_frames_ += n;
    if (rendered_ > 2047) stats_->counting.store(1, std::memory_order_relaxed);
    std::uint64_t voices = 0;
    for (auto& engine : engines_) voices += engine->active_voices();
    stats_->active_voices.store(voices, std::memory_order_relaxed);
    stats_->fading_engines.store(engines_.size() - 1, std::memory_order_relaxed);
    offer_pending();
    if (std::chrono::steady_clock::now() - period_start_ >= std::chrono::seconds(1)) publish_period();
}

// The load is stored in thousandths: 0.25 s of rendering for 1 s of audio gives 250.
void Renderer::publish_period() noexcept {
    const double audio = static_cast<double>(period_frames_) / rate_;
    const double spent = std::chrono::duration<double>(render_time_).count();
    const auto load = korvane_base::saturating_cast<std::uint64_t>(spent / std::max(audio, 1e-9) * 1000.0);
    stats_->load.store(load, std::memory_order_relaxed);
    const bool measuring = korvane_core::stream::MEASURING.load(std::memory_order_relaxed);
    // Adds the costs of the engines still playing; those that left during the period were added in
    // retire.
    if (measuring)
        for (auto& engine : engines_) record_.sums.combine(engine->take_parts());
    record_.load = load;
    record_.audio_seconds = audio;
    record_.measured = measuring ? 1 : 0;
    stats_->publish_record(record_);
    // Everything is cleared together, so the next period's worst values and sums start from
    // nothing.
    record_ = PeriodRecord{};
    render_time_ = {};
    period_frames_ = 0;
    period_start_ = std::chrono::steady_clock::now();
}

}  // namespace korvane::player
