#pragma once
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/midi/backend.hpp"

namespace platform::midi {

// A backend of named ports for tests, with no sequencer behind it. The test injects input
// messages (from any thread of its own, as a port library's thread would), reads what each
// output was sent, and can make the opening of a port fail with a given text.
class FakeBackend final : public Backend {
public:
    FakeBackend(std::vector<std::string> inputs, std::vector<std::string> outputs);

    std::vector<std::string> input_ports() override;
    std::vector<std::string> output_ports() override;
    std::expected<std::unique_ptr<Input>, std::string> open_input(std::size_t index, InputCallback callback) override;
    std::expected<std::unique_ptr<Output>, std::string> open_output(std::size_t index) override;

    // Opening the port named `name` (input or output) fails with `text`.
    void fail_open(const std::string& name, const std::string& text);
    // Delivers `bytes` to the open input named `name`; false when it is not open.
    bool inject(const std::string& name, std::vector<std::uint8_t> bytes);
    // Every message sent to the output named `name` so far, over all its openings.
    std::vector<std::vector<std::uint8_t>> sent(const std::string& name) const;
    // How many ports of either kind are open now.
    std::size_t open_count() const;

    // What the backend and its open ports share.
    struct Shared;

private:
    std::shared_ptr<Shared> shared_;
};

}  // namespace platform::midi
