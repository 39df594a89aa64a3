/*
 * Acts on the OSC datagrams that `receive_datagrams` reads from the socket. `datagram` decodes one
 * into messages, and `act_on_all` turns each into an `Ask`: notes and other events go to the
 * player, or to the live MIDI output while that is routed. Requests such as renders, videos and
 * presets go through `offer` to a lookup of their sender, which hands them to `looked_up`; the
 * matching `serve` then refuses them, queues them or starts the work. The decoded messages,
 * arrival times and datagram count are members written without a lock, so datagrams must be handed
 * over one at a time.
 */
#include "korvane/osc/dispatch.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <ctime>
#include <variant>

#include <fmt/format.h>

#include "korvane/osc/reply.hpp"
#include "korvane/osc/wire.hpp"
#include "korvane/player/parse_midi.hpp"
#include "korvane/presets/preset_id.hpp"
#include "korvane/text/lossy_utf8.hpp"
#include "korvane_base/numeric.hpp"
#include "platform/thread.hpp"

namespace korvane::osc {

using korvane_core::midi::EventKind;

namespace {

// OSC time tags count from 1900 and the system clock from 1970: 70 years with 17 leap days are
// 25567 days of 86400 seconds.
constexpr std::uint64_t SECONDS_1900_TO_1970 = 2208988800u;
// In seconds. `delay_of` treats a time further ahead than this as now.
constexpr double LONGEST_DELAY = 3600.0;
// The largest datagram UDP carries.
constexpr std::size_t LARGEST_DATAGRAM = 65536;

// The kernel's notices of closed sockets, where it sends them, kept for `keep`. A kernel that
// answers the diagnostics query for UDP has the module that sends them loaded, so only a stall
// keeps the first notice from coming: it is waited for as long as a lookup may take, so that a
// loaded machine is not taken for one without notices, which would leave every request a tenth of
// a second to be looked up and turn the user's own program away.
std::unique_ptr<platform::udp::Closings> closings_for(const platform::udp::Senders& senders,
                                                      std::chrono::milliseconds keep) {
    // Without the diagnostics tables the reasoning above does not hold, so the default wait of
    // `watch` applies. With them, a `keep` of 200 ms still waits up to 1 s, and one of 3 s waits
    // up to 3 s.
    if (senders.tables() != platform::udp::Tables::diagnostics) return platform::udp::Closings::watch(keep);
    // Never shorter than the usual wait, though a bound set for a test may be.
    return platform::udp::Closings::watch(keep, std::max<std::chrono::milliseconds>(keep, std::chrono::seconds(1)));
}

// Joins several lambdas into one overload set, so that `std::visit` picks the one for the type
// held. A type added to a variant without a lambda for it fails to compile.
template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};

}  // namespace

// The time as OSC writes it: whole seconds in the upper 32 bits, the fraction of a second in the
// lower 32.
std::uint64_t wall_osc_time() noexcept {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    // A clock set before 1970 gives the start of 1970, as a negative count would wrap to a huge
    // one in the cast below.
    if (now.tv_sec < 0) return SECONDS_1900_TO_1970 << 32;
    const auto seconds = static_cast<std::uint64_t>(now.tv_sec) + SECONDS_1900_TO_1970;
    // Shifted before dividing to keep the precision; a billion times 2^32 still fits 64 bits. Half
    // a second, 500000000 ns, gives 0x80000000.
    const auto fraction = (static_cast<std::uint64_t>(now.tv_nsec) << 32) / 1'000'000'000u;
    return seconds << 32 | fraction;
}

double delay_of(std::uint64_t time, std::uint64_t now) noexcept {
    // Also keeps the unsigned subtraction below from wrapping. OSC's "immediately" tag, the value
    // 1, ends here too.
    if (time <= now) return 0.0;
    // The difference is in units of 2^-32 seconds: 0x180000000 is 1.5 s.
    const double delay = std::ldexp(static_cast<double>(time - now), -32);
    return delay > LONGEST_DELAY ? 0.0 : delay;
}

// Settles which `Senders` to use before any member is built, because the constructor it delegates
// to needs them twice: for the lookups and for the watch on closed sockets.
Dispatch::Dispatch(const PlayerLink& player, DispatchShared shared, Requests requests,
                   const platform::udp::Socket& socket, std::string name, OscClock clock, const SenderLookup& lookup)
    : Dispatch(player, shared, requests, socket, std::move(name), clock, lookup,
               lookup.tables ? platform::udp::Senders(*lookup.tables) : platform::udp::Senders::of(socket.local())) {}

// The callback given to `lookups_` holds `this`, so the object must not move while lookups can
// still finish.
Dispatch::Dispatch(const PlayerLink& player, DispatchShared shared, Requests requests,
                   const platform::udp::Socket& socket, std::string name, OscClock clock, const SenderLookup& lookup,
                   platform::udp::Senders senders)
    : player_(player),
      shared_(shared),
      requests_(requests),
      socket_(socket),
      name_(std::move(name)),
      clock_(clock),
      lookups_(senders, closings_for(senders, lookup.in_time.value_or(SenderLookups::bound(true))), lookup,
               [this](Pending&& pending, const SenderCheck& sender) { looked_up(std::move(pending), sender); }) {}

std::uint8_t Dispatch::velocity(const player::Feed& feed, std::uint8_t v) {
    // A note on with velocity 0 is a note off in MIDI, so it must not pass through the curve,
    // which could make it sound.
    if (v == 0 || !feed.velocities->curve_on()) return v;
    return feed.velocities->map_note_on(v);
}

void Dispatch::datagram(std::span<const std::uint8_t> bytes, const platform::udp::Address& from,
                        std::chrono::steady_clock::time_point arrived, std::chrono::system_clock::time_point came) {
    // Decoding and the three stamps come before acting, because `offer` copies the stamps into
    // every request the datagram holds.
    decode(bytes, messages_);
    ++datagrams_;
    arrived_ = arrived;
    came_ = came;
    player_.with_stats([&](const player::Feed& feed, player::Stats& stats) { act_on_all(feed, stats, from); });
}

void Dispatch::act_on_all(const player::Feed& feed, player::Stats& stats, const platform::udp::Address& from) {
    // One reading of the player's clock for the whole datagram, so the notes of one chord stay
    // together however long acting on them takes.
    const std::uint64_t base = korvane_base::add_saturating(feed.clock->now(), feed.delay);
    // Read once too, so that messages with the same time tag get the same delay and land together.
    const std::uint64_t osc_now = messages_.empty() ? 0 : clock_();
    for (Message& message : messages_) {
        const double delay = message.timed ? delay_of(message.time, osc_now) : 0.0;
        // The delay in ticks of the player's clock: 0.5 s at a rate of 48000 is 24000 ticks. Both
        // the conversion and the sum saturate, so a large value cannot wrap round into the past.
        const auto offset = korvane_base::saturating_cast<std::uint64_t>(delay * feed.clock->rate());
        // One moment on two clocks: the player's for its events, the steady clock for the live
        // output. The last part points at the dropped events count only when the message lies more
        // than `FARTHEST_AHEAD` in the future, and is null otherwise.
        const When when{korvane_base::add_saturating(base, offset),
                        std::chrono::steady_clock::now() +
                            std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                std::chrono::duration<double>(delay)),
                        delay > FARTHEST_AHEAD ? &stats.dropped_events : nullptr};
        // Not const, because the handlers below move texts and lists out of it.
        Ask asked = ask(message);
        // Pings and messages that ask for nothing clear this and stay out of the handled count.
        bool counted = true;
        std::visit(
            Overloaded{
                [&](Ask::Midi& m) { act(feed, m, when); },
                [&](Ask::Events& e) { events(feed, e.channel, e.kinds, when); },
                [&](Ask::Strum& s) { events(feed, s.channel, strum_events(strum_notes_[s.channel], s), when); },
                [&](Ask::StrumOff& s) { events(feed, s.channel, strum_events(strum_notes_[s.channel], s), when); },
                [&](Ask::AllNotesOff&) { all_notes_off(feed, when); },
                [&](Ask::Ping&) {
                    std::vector<Arg> args{Int{19}, Str{name_}};
                    // The ping's own arguments come back after the two fixed ones, so a sender can
                    // tell which ping was answered.
                    args.insert(args.end(), message.args.begin(), message.args.end());
                    (void)socket_.send_to(answer_bytes("/qx/pong", args), from);
                    counted = false;
                },
                [&](Ask::MakeVideo& v) {
                    // Where requests are not taken, this one is let go without an answer.
                    if (requests_ == Requests::taken) offer(VideoAsk{false, std::move(v.args), from});
                },
                [&](Ask::CancelVideo&) {
                    if (requests_ == Requests::taken) offer(VideoAsk{true, {}, from});
                },
                [&](Ask::PictureColor& p) {
                    // Offered whether or not requests are taken: a picture goes to
                    // `shared_.pictures` and not to the request queues.
                    if (const auto* path = p.args.empty() ? nullptr : std::get_if<Str>(&p.args.front()))
                        offer(PictureAsk{path->value, from});
                },
                [&](Ask::Render& r) { render(read_render(r.args, from), from); },
                [&](Ask::RenderBand& r) { render(read_render_band(r.args, from), from); },
                [&](Ask::Channels& c) {
                    // The sender is not known yet; `serve` fills it in after the lookup.
                    if (requests_ == Requests::taken) offer(ChannelsAsk{std::move(c.numbers), from, Sender::unknown});
                },
                [&](Ask::Space& s) {
                    if (requests_ == Requests::taken) offer(SpaceAsk{std::move(s.name), from, Sender::unknown});
                },
                [&](Ask::Preset& p) {
                    if (requests_ == Requests::taken)
                        offer(PresetAsk{std::move(p.name), p.flag, p.slot, from, Sender::unknown});
                },
                [&](Ask::Level& l) {
                    // Goes to the player even while the live output is routed.
                    if (!when.drops()) feed.events.send({when.t, l.channel, EventKind::Level(l.db)});
                },
                [&](Ask::Limiting& l) {
                    // There is one target at a time: turning it on replaces it with this sender,
                    // turning it off clears it.
                    shared_.target.set(l.on ? std::optional<platform::udp::Address>(from) : std::nullopt);
                },
                [&](Ask::Nothing&) {
                    // Relaxed order is enough for these counters, as no other data is published
                    // through them.
                    shared_.unknown.fetch_add(1, std::memory_order_relaxed);
                    counted = false;
                },
            },
            asked.what);
        if (counted) shared_.handled.fetch_add(1, std::memory_order_relaxed);
    }
}

// The pedal is noted first, routed or not. After that the message takes one of two ways: as raw
// bytes to the live output, or parsed into event kinds for the player. `m` is a copy, so its
// velocity can be changed in place.
void Dispatch::act(const player::Feed& feed, Ask::Midi m, const When& when) {
    // A pedal dropped for lying too far ahead is not held either: it was never played.
    if (m.status == 0xB0 && !when.too_far) shared_.live_out.hold_pedal(m.channel, m.data1, m.data2);
    if (shared_.live_out.routed()) {
        if (when.drops()) return;
        if (m.status == 0x90) m.data2 = velocity(feed, m.data2);
        // The channel fits the lower four bits, so adding it completes the status byte: 0x90 on
        // channel 2 is 0x92.
        shared_.live_out.send(when.due, {static_cast<std::uint8_t>(m.status + m.channel), m.data1, m.data2});
        return;
    }
    const MidiBytes bytes{static_cast<std::uint8_t>(m.status + m.channel), m.data1, m.data2};
    // One message may parse into any number of kinds, so dropping and the velocity curve are
    // settled for each.
    for (EventKind kind : player::parse_midi(bytes)) {
        if (when.drops()) continue;
        if (kind.tag() == EventKind::Tag::NoteOn) kind = EventKind::NoteOn(kind.key(), velocity(feed, kind.velocity()));
        feed.events.send({when.t, m.channel, kind});
    }
}

void Dispatch::events(const player::Feed& feed, std::uint8_t channel, const std::vector<EventKind>& kinds,
                      const When& when) {
    // Read once for the whole list, so that a change of routing midway cannot split a strum
    // between the player and the output.
    const bool routed = shared_.live_out.routed();
    for (EventKind kind : kinds) {
        // Articulations, bends, strum headers and modes mean nothing to a MIDI instrument.
        const bool sent = !routed || kind.tag() == EventKind::Tag::NoteOn || kind.tag() == EventKind::Tag::NoteOff;
        // The order matters: a kind the live output does not take is skipped before `drops` is
        // asked about it.
        if (!sent || when.drops()) continue;
        if (kind.tag() == EventKind::Tag::NoteOn) kind = EventKind::NoteOn(kind.key(), velocity(feed, kind.velocity()));
        if (!routed) {
            feed.events.send({when.t, channel, kind});
        } else if (kind.tag() == EventKind::Tag::NoteOn) {
            shared_.live_out.send(when.due, {static_cast<std::uint8_t>(0x90 + channel), kind.key(), kind.velocity()});
        } else if (kind.tag() == EventKind::Tag::NoteOff) {
            shared_.live_out.send(when.due, {static_cast<std::uint8_t>(0x80 + channel), kind.key(), 0});
        }
    }
}

void Dispatch::all_notes_off(const player::Feed& feed, const When& when) {
    if (!shared_.live_out.routed()) {
        // The player's panic is a command and carries no time, so `when` plays no part on this
        // path.
        feed.commands.send(player::Cmd{player::Cmd::Panic{}});
        return;
    }
    // Controller 123 is MIDI's All Notes Off. It acts on one channel, so it goes to all 16.
    for (std::uint8_t c = 0; c < 16; ++c)
        if (!when.drops()) shared_.live_out.send(when.due, {static_cast<std::uint8_t>(0xB0 + c), 123, 0});
}

void Dispatch::render(std::expected<RenderAsk, RenderRefused> request, const platform::udp::Address& from) {
    // A request that could not be read is answered at once, without a sender lookup and even where
    // requests are not taken.
    if (!request) {
        const auto& refused = request.error();
        answer(from, "/qx/rendered", rendered_args(refused.id, "error", "", refused.text));
        return;
    }
    if (requests_ == Requests::taken) offer(std::move(*request));
}

void Dispatch::offer(Request&& request) {
    Pending pending{std::move(request), arrived_, came_, datagrams_};
    // When this returns false, `pending` must still be whole, since the busy answer below is built
    // from it.
    if (lookups_.offer(std::move(pending))) return;
    // Too many wait for their sender: answered "busy" at once where the kind has an answer, the
    // same answer the server's owner gives past its own bound.
    shared_.turned_away.fetch_add(1, std::memory_order_relaxed);
    const Address& from = pending.from();
    std::visit(Overloaded{
                   [&](const RenderAsk& r) {
                       answer(from, "/qx/rendered",
                              rendered_args(r.id, "busy", text::lossy_utf8(r.out.native()), busy()));
                   },
                   [&](const VideoAsk& v) {
                       // A cancel has no answer, here as in `serve`.
                       if (v.cancel) return;
                       const std::array<Arg, 3> args{Str{"busy"}, Int{0}, Str{""}};
                       answer(from, "/qx/video", args);
                   },
                   [&](const PresetAsk& p) {
                       if (!p.name) return;
                       const std::array<Arg, 2> args{Str{*p.name}, Str{busy()}};
                       answer(from, "/qx/preset_error", args);
                   },
                   [&](const ChannelsAsk&) {
                       const std::array<Arg, 1> args{Str{"Nothing changed: " + busy()}};
                       answer(from, "/qx/channels_set", args);
                   },
                   [&](const SpaceAsk& s) {
                       const std::array<Arg, 2> args{Str{s.name}, Str{busy()}};
                       answer(from, "/qx/space_error", args);
                   },
                   [&](const PictureAsk&) {
                       const std::array<Arg, 2> args{Str{"failed"}, Str{busy()}};
                       answer(from, "/qx/picture_color", args);
                   },
               },
               pending.request);
}

void Dispatch::looked_up(Pending&& pending, const SenderCheck& sender) {
    // The type held picks the `serve` overload, so every kind of request needs one.
    std::visit([&](auto& request) { serve(std::move(request), sender); }, pending.request);
}

void Dispatch::serve(RenderAsk&& request, const SenderCheck& sender) {
    const std::int32_t id = request.id;
    const auto refuse = [&](const std::string& why) {
        answer(request.reply_to, "/qx/rendered", rendered_args(id, "error", "", why));
    };
    // Checked before queueing, so a refused request takes no place in the queue.
    if (!own_user_asks(sender, "a render", refuse)) return;
    // The address and path are copied before the request is moved away, as the busy answer needs
    // them.
    const Address to = request.reply_to;
    const std::string out = text::lossy_utf8(request.out.native());
    if (shared_.requests.render.offer(std::move(request))) return;
    answer(to, "/qx/rendered", rendered_args(id, "busy", out, busy()));
}

// Both making and cancelling go through the same queue. `offer` comes first in the last condition
// so that a cancel is queued as well; only its busy answer is left out.
void Dispatch::serve(VideoAsk&& request, const SenderCheck& sender) {
    const Address to = request.reply_to;
    const auto news = [&](std::string_view status, std::string text) {
        const std::array<Arg, 3> args{Str{std::string(status)}, Int{0}, Str{std::move(text)}};
        answer(to, "/qx/video", args);
    };
    // Stopping a video loses its work, so it is for the user's own programs as making one is. A
    // cancel has no answer: one refused, or past the queue's bound, is let go.
    const bool cancel = request.cancel;
    const auto refuse = [&](const std::string& why) {
        if (!cancel) news("failed", sentence(why));
    };
    if (!own_user_asks(sender, "a video", refuse)) return;
    // A video already waiting is answered "busy" by the owner in the same words.
    if (!shared_.requests.video.offer(std::move(request)) && !cancel) news("busy", "");
}

// What is asked decides who may ask. The list, a preset from a file and any preset with the flag
// set need the user's own program; any other named preset is queued whoever sent it.
void Dispatch::serve(PresetAsk&& asked, const SenderCheck& sender) {
    const Address to = asked.reply_to;
    const std::optional<std::string> name = asked.name;
    const auto error = [&](const std::string& text) {
        const std::array<Arg, 2> args{Str{name.value_or("")}, Str{text}};
        answer(to, "/qx/preset_error", args);
    };
    // The list names the user's preset files, read to be listed, and opening a preset over
    // unsaved changes loses them: both are for the user's own programs, as a preset file is. A
    // list has no answer but the list: one refused is let go.
    if (!name) {
        if (!own_user_asks(sender, "the list of presets", [](const std::string&) {})) return;
    } else if (const bool file = preset_file_of(*name).has_value(); file || asked.flag) {
        // With both a file and the flag, the refusal speaks of the file.
        const char* what = file ? "a preset from a file" : "a preset opened over unsaved changes";
        if (!own_user_asks(sender, what, [&](const std::string& why) { error(sentence(why)); })) return;
    }
    // Set before the request is moved, so the queue's owner sees what the lookup found.
    asked.sender = sender_of(sender);
    if (shared_.requests.preset.offer(std::move(asked))) return;
    // A list has no answer but the list: one past the bound is let go.
    if (name) error(busy());
}

void Dispatch::serve(ChannelsAsk&& asked, const SenderCheck& sender) {
    // No sender is refused here: the request is queued with the lookup's finding in place of the
    // `Sender::unknown` it was offered with.
    asked.sender = sender_of(sender);
    const Address to = asked.reply_to;
    if (shared_.requests.channels.offer(std::move(asked))) return;
    const std::array<Arg, 1> args{Str{"Nothing changed: " + busy()}};
    answer(to, "/qx/channels_set", args);
}

void Dispatch::serve(SpaceAsk&& asked, const SenderCheck& sender) {
    asked.sender = sender_of(sender);
    const Address to = asked.reply_to;
    // Kept for the error answer, as the request is moved into the queue on the next line.
    std::string name = asked.name;
    if (shared_.requests.space.offer(std::move(asked))) return;
    const std::array<Arg, 2> args{Str{std::move(name)}, Str{busy()}};
    answer(to, "/qx/space_error", args);
}

void Dispatch::serve(PictureAsk&& asked, const SenderCheck& sender) {
    const auto refuse = [&](const std::string& why) {
        const std::array<Arg, 2> args{Str{"failed"}, Str{sentence(why)}};
        answer(asked.reply_to, "/qx/picture_color", args);
    };
    // Only the path is moved out, so the reply address beside it stays valid. There is no queue
    // here and so no busy answer.
    if (own_user_asks(sender, "a picture's colour", refuse)) shared_.pictures.start(std::move(asked.path), asked.reply_to);
}

// Tells whether the lookup found the user's own program. Every other outcome is counted as
// refused, and all but `gone` also call `refuse` with the reason; the caller's `refuse` decides
// the address and shape of the answer, or sends none.
template <class Refuse>
bool Dispatch::own_user_asks(const SenderCheck& sender, std::string_view what, Refuse&& refuse) {
    switch (sender.kind) {
        case SenderCheck::Kind::own: return true;
        // Counted, but `refuse` is not called, so nothing is sent back.
        case SenderCheck::Kind::gone:
            shared_.refused.fetch_add(1, std::memory_order_relaxed);
            return false;
        // Listed by name and without a default, so that a compiler can warn when a new kind is not
        // dealt with here.
        case SenderCheck::Kind::other:
        case SenderCheck::Kind::shared:
        case SenderCheck::Kind::replaced:
        case SenderCheck::Kind::unknown: break;
    }
    shared_.refused.fetch_add(1, std::memory_order_relaxed);
    std::forward<Refuse>(refuse)(not_for_sender(sender, what, name_));
    return false;
}

// The result of sending is ignored: an answer that cannot be sent is lost and not tried again.
void Dispatch::answer(const platform::udp::Address& to, std::string_view address, std::span<const Arg> args) const {
    (void)socket_.send_to(answer_bytes(address, args), to);
}

std::string Dispatch::busy() const { return fmt::format("{} is busy with earlier requests; try again.", name_); }

void receive_datagrams(const platform::udp::Socket& socket, const StopSignal& stop, Dispatch& dispatch) {
    platform::thread::raise(platform::thread::Priority::High);
    // One buffer serves every datagram, so the bytes passed to `dispatch` hold only until the next
    // receive. It is large enough that none is cut short.
    std::vector<std::uint8_t> buffer(LARGEST_DATAGRAM);
    for (;;) {
        const auto datagram = socket.receive(buffer);
        // Tested only once `receive` returns, so whoever raises the stop needs that call to return
        // as well. A datagram that arrives with the stop is not acted on.
        if (stop.raised()) return;
        // A receive that brings nothing does not end the loop.
        if (!datagram) continue;
        // Should the system not stamp it, the time it is read is the nearest to its coming known.
        const auto came = datagram->came.time_since_epoch().count() != 0 ? datagram->came
                                                                          : std::chrono::system_clock::now();
        dispatch.datagram({buffer.data(), datagram->size}, datagram->from, std::chrono::steady_clock::now(), came);
    }
}

}  // namespace korvane::osc
