#include "korvane/cli/progress_line.hpp"

#include <sys/ioctl.h>

#include <algorithm>
#include <cerrno>
#include <cmath>

#include <fmt/format.h>


namespace korvane::cli {
namespace {

using namespace std::chrono_literals;

// About five redraws a second: the time left moves visibly, and a terminal over a slow link is
// not flooded.
constexpr auto REDRAW = 200ms;

// Before this much is done, or this much time has passed, a pace says little about the rest.
constexpr double LEAST_FRACTION_FOR_PACE = 0.02;
constexpr double LEAST_SECONDS_FOR_PACE = 1.0;

// Carriage return, then erase to the end of the line: the line is drawn over what it showed.
constexpr std::string_view ERASE = "\r\x1b[K";

std::string clock_text(double seconds) {
    const auto whole = static_cast<long long>(std::ceil(std::max(seconds, 0.0)));
    if (whole >= 3600) return fmt::format("{}:{:02}:{:02}", whole / 3600, whole / 60 % 60, whole % 60);
    return fmt::format("{}:{:02}", whole / 60, whole % 60);
}

std::size_t columns_of(int fd) {
    winsize size{};
    if (::ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
    return 80;
}

void write_all(int fd, std::string_view bytes) noexcept {
    // A closed terminal must not end the work: what cannot be written is dropped.
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

}  // namespace

std::string progress_text(std::string_view what, const Done& done, std::size_t columns) {
    const double fraction = std::clamp(std::isnan(done.fraction) ? 0.0 : done.fraction, 0.0, 1.0);
    std::string text = fmt::format("{} {}%", what, static_cast<int>(std::floor(fraction * 100.0)));
    if (done.seconds_left && std::isfinite(*done.seconds_left)) text += fmt::format(", {} left", clock_text(*done.seconds_left));
    const std::size_t room = columns > 1 ? columns - 1 : 0;
    if (text.size() > room) text.resize(room);
    return text;
}

ProgressLine::ProgressLine(std::string what, Reading reading, int fd)
    : what_(std::move(what)), reading_(std::move(reading)), fd_(fd) {
    if (::isatty(fd_) == 1) timer_ = std::thread([this] { run(); });
}

ProgressLine::~ProgressLine() { clear(); }

void ProgressLine::clear() noexcept {
    if (!timer_.joinable()) return;
    {
        const std::lock_guard lock(mutex_);
        stop_ = true;
    }
    wake_.notify_one();
    timer_.join();
    if (!shown_.empty()) write_all(fd_, ERASE);
    shown_.clear();
}

void ProgressLine::run() {
    std::unique_lock lock(mutex_);
    // The first drawing waits one period too: a command done at once leaves no flicker.
    while (!wake_.wait_for(lock, REDRAW, [this] { return stop_; })) {
        lock.unlock();
        draw(progress_text(what_, reading_(), columns_of(fd_)));
        lock.lock();
    }
}

void ProgressLine::draw(const std::string& text) noexcept {
    if (text == shown_) return;
    std::string bytes = "\r";
    bytes += text;
    bytes += "\x1b[K";
    write_all(fd_, bytes);
    shown_ = text;
}

RenderProgress::RenderProgress(std::vector<double> weights)
    : weights_(std::move(weights)),
      fractions_(std::make_unique<std::atomic<double>[]>(weights_.size())),
      halfway_(std::make_unique<std::atomic<bool>[]>(weights_.size())) {
    for (double& w : weights_) w = std::isfinite(w) && w > 0.0 ? w : 0.0;
    for (const double w : weights_) total_ += w;
    for (std::size_t i = 0; i < weights_.size(); ++i) {
        fractions_[i].store(0.0, std::memory_order_relaxed);
        halfway_[i].store(false, std::memory_order_relaxed);
    }
}

korvane_core::stream::Progress RenderProgress::watch(std::size_t index, std::function<bool()> go_on) {
    return [this, index, go_on = std::move(go_on)](double fraction) {
        fractions_[index].store(fraction, std::memory_order_relaxed);
        if (fraction >= 0.5 && !halfway_[index].exchange(true, std::memory_order_relaxed)) half_rendered();
        return !go_on || go_on();
    };
}

void RenderProgress::finished(std::size_t index) {
    // A render that ends early (nothing left to play) is not watched past its first block.
    fractions_[index].store(1.0, std::memory_order_relaxed);
    if (!halfway_[index].exchange(true, std::memory_order_relaxed)) half_rendered();
}

Done RenderProgress::done() const {
    if (weights_.empty()) return Done{};
    double sum = 0.0;
    for (std::size_t i = 0; i < weights_.size(); ++i) {
        const double f = std::clamp(fractions_[i].load(std::memory_order_relaxed), 0.0, 1.0);
        // When no render has a length to weigh by, each counts alike.
        sum += total_ > 0.0 ? f * weights_[i] / total_ : f / static_cast<double>(weights_.size());
    }
    Done done{sum, std::nullopt};
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
    if (sum >= LEAST_FRACTION_FOR_PACE && elapsed >= LEAST_SECONDS_FOR_PACE) done.seconds_left = elapsed * (1.0 - sum) / sum;
    return done;
}

}  // namespace korvane::cli
