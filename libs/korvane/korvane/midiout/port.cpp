/*
 * Connects the Port interface to the platform's MIDI backend. connect reads the port names once,
 * has matching_output turn the user's text into an index, and opens that index on the same backend
 * object. Each way it can fail comes back as a sentence for the user. The two matching functions
 * touch no device; they work only on the list they are given.
 */
#include "korvane/midiout/port.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "korvane/text/lower.hpp"
#include "platform/midi/backend.hpp"

namespace korvane::midiout {

namespace {

class DevicePort final : public Port {
public:
    explicit DevicePort(std::unique_ptr<platform::midi::Output> output) : output_(std::move(output)) {}
    void send_raw(std::span<const std::uint8_t> bytes) override { output_->send(bytes); }

private:
    std::unique_ptr<platform::midi::Output> output_;
};

}  // namespace

std::vector<std::string> ports() { return platform::midi::backend()->output_ports(); }

// An empty text is found in every name, so it picks index 0 unless the list is empty.
std::optional<std::size_t> first_matching(const std::vector<std::string>& names, std::string_view text) {
    const std::string wanted = text::lower(text);
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (text::lower(names[i]).find(wanted) != std::string::npos) return i;
    }
    return std::nullopt;
}

std::optional<std::size_t> matching_output(const std::vector<std::string>& names, std::string_view text) {
    const std::string wanted = text::lower(text);
    // The search for an equal name must go through the whole list before a partial match may
    // count.
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (text::lower(names[i]) == wanted) return i;
    }
    return first_matching(names, text);
}

std::expected<std::pair<std::unique_ptr<Port>, std::string>, std::string> connect(std::string_view text) {
    const auto backend = platform::midi::backend();
    const auto names = backend->output_ports();
    if (names.empty()) return std::unexpected(fmt::format("no MIDI output port matching '{}' (this machine has none)", text));
    const auto index = matching_output(names, text);
    if (!index) {
        return std::unexpected(
            fmt::format("no MIDI output port matching '{}' (there are: {})", text, fmt::join(names, ", ")));
    }
    // The index only has meaning for the list read above; reading the names again could shift it.
    auto output = backend->open_output(*index);
    if (!output) return std::unexpected(fmt::format("cannot open MIDI output '{}': {}", names[*index], output.error()));
    return std::pair<std::unique_ptr<Port>, std::string>{std::make_unique<DevicePort>(std::move(*output)), names[*index]};
}

}  // namespace korvane::midiout
