/*
 * Provides MIDI outputs that write what they are sent to a text log instead of a device. The
 * backend holds the port names and the log path, and each open_output call makes an output with
 * its own file descriptor and its own time zero. The ports can be given directly or read from the
 * environment, which ends in the same constructor call.
 */
#include "support/probe_midi.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace korvane_test {

namespace {

class LoggingOutput final : public platform::midi::Output {
public:
    // The log is created if missing and otherwise added to. If it cannot be opened, fd_ is
    // negative and the port still exists, but drops what it is sent.
    LoggingOutput(std::string name, const std::string& log_path)
        : name_(std::move(name)), fd_(::open(log_path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644)),
          opened_(std::chrono::steady_clock::now()) {}
    ~LoggingOutput() override {
        if (fd_ >= 0) ::close(fd_);
    }

    void send(std::span<const std::uint8_t> bytes) noexcept override {
        if (fd_ < 0 || bytes.empty()) return;
        const std::chrono::duration<double> since = std::chrono::steady_clock::now() - opened_;
        char line[512];
        int n = std::snprintf(line, sizeof line, "%.6f %s:", since.count(), name_.c_str());
        // Each byte takes three characters, and snprintf needs a fourth for its terminator. The
        // loop stops while there is still room for the newline, so a message too long for the line
        // is logged up to that point.
        for (std::size_t i = 0; i < bytes.size() && n > 0 && n + 4 < static_cast<int>(sizeof line); ++i)
            n += std::snprintf(line + n, sizeof line - static_cast<std::size_t>(n), " %02x", bytes[i]);
        // snprintf returns the length it wanted, so a port name too long for the line shows up
        // here and nothing is written.
        if (n <= 0 || n + 1 >= static_cast<int>(sizeof line)) return;
        line[n++] = '\n';
        [[maybe_unused]] const ssize_t written = ::write(fd_, line, static_cast<std::size_t>(n));
    }

private:
    std::string name_;
    int fd_;
    std::chrono::steady_clock::time_point opened_;
};

class LoggingBackend final : public platform::midi::Backend {
public:
    LoggingBackend(std::vector<std::string> outputs, std::string log_path)
        : outputs_(std::move(outputs)), log_path_(std::move(log_path)) {}

    std::vector<std::string> input_ports() override { return {}; }
    std::vector<std::string> output_ports() override { return outputs_; }
    std::expected<std::unique_ptr<platform::midi::Input>, std::string> open_input(std::size_t,
                                                                                 platform::midi::InputCallback) override {
        return std::unexpected(std::string("no such input port"));
    }
    // The index is a position in the list output_ports returns.
    std::expected<std::unique_ptr<platform::midi::Output>, std::string> open_output(std::size_t index) override {
        if (index >= outputs_.size()) return std::unexpected(std::string("no such output port"));
        return std::make_unique<LoggingOutput>(outputs_[index], log_path_);
    }

private:
    std::vector<std::string> outputs_;
    std::string log_path_;
};

}  // namespace

std::shared_ptr<platform::midi::Backend> logging_midi(std::vector<std::string> outputs, std::string log_path) {
    return std::make_shared<LoggingBackend>(std::move(outputs), std::move(log_path));
}

// A null result means a variable is unset; a port list that is set but empty gives a backend
// without ports.
std::shared_ptr<platform::midi::Backend> logging_midi_from_environment() {
    const char* outs = std::getenv("PROBE_MIDI_OUTS");
    const char* log = std::getenv("PROBE_MIDI_LOG");
    if (!outs || !log) return nullptr;
    std::vector<std::string> names;
    std::string rest = outs;
    // Cuts off one name per turn and skips empty ones, so "a,,b" gives a and b. After the last
    // comma the search finds nothing, and substr then takes the whole rest.
    for (;;) {
        const auto comma = rest.find(',');
        if (!rest.substr(0, comma).empty()) names.push_back(rest.substr(0, comma));
        if (comma == std::string::npos) break;
        rest.erase(0, comma + 1);
    }
    return logging_midi(std::move(names), log);
}

}  // namespace korvane_test
