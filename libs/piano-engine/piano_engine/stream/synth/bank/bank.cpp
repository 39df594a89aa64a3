#include "piano_engine/stream/synth/bank/bank.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <type_traits>

#include "korvane_base/reserve_touched.hpp"
#include "piano_engine/stream/synth/voices/partials.hpp"

namespace piano_engine::stream::synth {
namespace {

// Room kept from the start, so that playing does not grow a list: oscillators (a flood of strikes
// under the pedal sets some ten thousand string partials ringing) and their landing glides.
// Written once when reserved, so that rendering meets no new page. Additions past the room grow
// the lists.
constexpr std::size_t ELEMENTS = 16384;

}  // namespace

Bank::Bank(sympathetic::StringTable table, const std::array<float, model::KEYS>& damper_strengths)
    : Bank(std::make_shared<const sympathetic::StringTable>(std::move(table)), damper_strengths, 0) {}

Bank Bank::sharing(std::shared_ptr<const sympathetic::StringTable> table,
                   const std::array<float, model::KEYS>& damper_strengths) {
    return Bank(std::move(table), damper_strengths, 0);
}

Bank::Bank(std::shared_ptr<const sympathetic::StringTable> table, const std::array<float, model::KEYS>& damper_strengths, int)
    : table_(std::move(table)) {
    for (std::size_t k = 0; k < model::KEYS; ++k) strengths_[k] = std::clamp(damper_strengths[k], 0.0f, 1.0f);
    korvane_base::reserve_touched(keys_, ELEMENTS);
    korvane_base::reserve_touched(elements_, ELEMENTS);
    index_.reserve(ELEMENTS);  // a table of slots, written as it is made
    korvane_base::reserve_touched(landing_list_, ELEMENTS);
    korvane_base::reserve_touched(glides_, ELEMENTS);
    korvane_base::reserve_touched(group_moved_, ELEMENTS / GROUP + 1);
    group_gains_.assign(GROUPS_KEPT * GROUP * MOST_SAMPLES, 0.0f);
    send_left_.assign(MOST_SAMPLES, 0.0f);
    send_right_.assign(MOST_SAMPLES, 0.0f);
}

std::array<float, model::KEYS> Bank::damper_strengths_of(const model::Model& m) {
    std::array<float, model::KEYS> strengths{};
    for (std::size_t k = 0; k < model::KEYS; ++k)
        strengths[k] = static_cast<float>(std::clamp(model::damper_strength(m.key_values(k), k), 0.0, 1.0));
    return strengths;
}

Bank Bank::of(const model::Model& m) { return Bank(sympathetic::StringTable::of(m), damper_strengths_of(m)); }

void Bank::add(const model::Partial& p, Hold hold, Weights weights, float applied, double rate) {
    const BankKey key{std::bit_cast<std::uint64_t>(p.frequency), std::bit_cast<std::uint64_t>(p.decay)};
    const auto found = find(key);
    if (!found && room() == 0) return;
    const std::size_t at =
        found ? *found : make(key, decaying_osc(p.frequency, p.decay, p.damper_decay, rate), hold, weights);
    excite(at, {p.amplitude * std::cos(p.phase), p.amplitude * std::sin(p.phase)}, applied);
}

std::size_t Bank::make(BankKey key, const Osc& osc, Hold hold, Weights weights) {
    const std::size_t at = elements_.size();
    Element e;
    e.osc = osc;
    e.osc.left = weights.left;
    e.osc.right = weights.right;
    e.osc.quadrature = weights.quadrature;
    e.hold = hold;
    keys_.push_back(key);
    elements_.push_back(e);
    index_.insert(key, at);
    // The room past the end has long left the caches: a chord adds oscillators faster than
    // memory hands their lines over, so the next one but one is asked for now.
    if (elements_.capacity() >= at + 3) {
        const char* next = reinterpret_cast<const char*>(elements_.data() + at + 2);
        for (std::size_t b = 0; b < sizeof(Element); b += 64) __builtin_prefetch(next + b, 1);
    }
    // Every element may land in one segment: rendering never has to grow its lists.
    if (landing_list_.capacity() < elements_.size()) {
        landing_list_.reserve(elements_.capacity());
        glides_.reserve(elements_.capacity());
        group_moved_.reserve(elements_.capacity() / GROUP + 1);
    }
    return at;
}

std::array<Bank::Room, 4> Bank::close_room(std::size_t margin) noexcept {
    // Once: the room past the first bound may be on its way back already.
    if (most_ != ~std::size_t{0}) return {};
    // Never past the reserve: what is bounded here must not grow either.
    most_ = std::min(elements_.capacity(), elements_.size() + std::min(margin, elements_.capacity()));
    // Rendering lists as many landings as elements at most (prepare), and the keys go with them.
    const auto past = [this](const auto& list) {
        using T = typename std::remove_reference_t<decltype(list)>::value_type;
        if (list.capacity() <= most_) return Room{};
        return Room{list.data() + most_, (list.capacity() - most_) * sizeof(T)};
    };
    return {past(elements_), past(keys_), past(landing_list_), past(glides_)};
}

void Bank::excite(std::size_t at, Cx start, float applied) noexcept {
    Element& e = elements_[at];
    // A landing in progress ends here: the gain it reached goes into the state.
    const double g = e.landing.gain;
    e.osc.state = {e.osc.state.re * g, e.osc.state.im * g};
    e.landing = Landing{{0, 0}, applied, 1.0f, 1.0f, Landing::NONE};
    e.osc.state = {e.osc.state.re + start.re, e.osc.state.im + start.im};
}

void Bank::foresee_element(BankKey key) const noexcept {
    if (const auto at = find(key)) {
        const Element& e = elements_[*at];
        __builtin_prefetch(&e.osc.state);
        __builtin_prefetch(&e.landing);
    }
}

void Bank::prepare(const BankPass& pass) noexcept {
    const double d = pass.damping;
    const float df = static_cast<float>(d);
    landing_list_.clear();
    glides_.clear();
    for (std::size_t i = 0; i < elements_.size(); ++i) {
        Element& e = elements_[i];
        Landing& l = e.landing;
        switch (e.hold.kind) {
            case Hold::Kind::Free: l.rotation = e.osc.free_rotation; break;
            case Hold::Kind::Pedal: l.rotation = rotation_for(e.osc, d, 0.0); break;
            case Hold::Kind::Key: {
                const std::uint64_t k = e.hold.key;
                // A key without a damper, or one held or latched, keeps its damper off.
                const bool damped = k <= TOP_DAMPER && pass.held[k] == 0 && pass.latched[k] == 0;
                const float g = damped ? df : 0.0f;
                // Only a rise of the damping lands more: a landed damper never gives gain back.
                if (g > l.applied) {
                    l.target = std::pow(pass.landing_base, (g - l.applied) * strengths_[k]) * l.target;
                    l.applied = g;
                }
                l.rotation = damped ? rotation_for(e.osc, d, 0.0) : e.osc.free_rotation;
                break;
            }
        }
        l.row = Landing::NONE;
        if (!(l.gain == l.target)) {
            l.row = static_cast<std::uint32_t>(landing_list_.size());
            landing_list_.push_back(i);
            glides_.push_back({l.gain, l.target});
        }
    }
    group_moved_.assign((landing_list_.size() + GROUP - 1) / GROUP, 0);
    kept_.fill(KeptGroup{});
}

float Bank::snap(Element& e) noexcept {
    Landing& l = e.landing;
    if (l.row == Landing::NONE) return l.gain;
    if (!(std::fabs(l.gain - l.target) < l.target * 0.0001f)) return l.gain;
    const double t = l.target;
    e.osc.state = {e.osc.state.re * t, e.osc.state.im * t};
    l.gain = 1.0f;
    l.target = 1.0f;
    return 1.0f;
}

bool Bank::remove_silent(std::size_t i, float h) noexcept {
    const double hh = static_cast<double>(h) * static_cast<double>(h);
    if (!(hh * elements_[i].osc.state.norm() < FLOOR)) return false;
    remove_at(i);
    return true;
}

void Bank::remove_at(std::size_t i) noexcept {
    index_.erase(keys_[i]);
    const std::size_t last = elements_.size() - 1;
    if (i != last) {
        elements_[i] = elements_[last];
        keys_[i] = keys_[last];
        index_.move(keys_[i], i);
        if (const std::uint32_t row = elements_[i].landing.row; row != Landing::NONE) landing_list_[row] = i;
    }
    elements_.pop_back();
    keys_.pop_back();
}

}  // namespace piano_engine::stream::synth
