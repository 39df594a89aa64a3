/*
 * Adapts the platform's MP4 writer to the Writer interface, so callers see plain text errors
 * instead of the platform's failure type. open_mp4 opens the file and wraps the result; pictures,
 * sound and the finish are then forwarded unchanged, and a failure at any of these points goes
 * through the same wording.
 */
#include "korvane/video/mf/writer.hpp"

#include <fmt/format.h>

#include "platform/media/mp4_writer.hpp"

namespace korvane::video::mf {
namespace {

// Returns a bare unexpected, which converts to the result type of open_mp4 as well as to those of
// the void methods.
std::unexpected<std::string> text_of(const platform::media::Failure& f) { return std::unexpected(failed(f.step, f.message)); }

class Mp4 final : public Writer {
public:
    explicit Mp4(std::unique_ptr<platform::media::Mp4Writer> w) : w_(std::move(w)) {}
    std::expected<void, std::string> picture(std::span<const std::uint8_t> nv12, std::int64_t frame) override {
        if (auto r = w_->picture(nv12, frame); !r) return text_of(r.error());
        return {};
    }
    std::expected<void, std::string> sound(std::span<const std::int16_t> samples) override {
        if (auto r = w_->sound(samples); !r) return text_of(r.error());
        return {};
    }
    std::expected<void, std::string> finish() override {
        if (auto r = w_->finish(); !r) return text_of(r.error());
        return {};
    }

private:
    std::unique_ptr<platform::media::Mp4Writer> w_;
};

}  // namespace

// Step "open" with message "denied" gives "open: denied"; an empty step leaves the message alone,
// without a stray colon.
std::string failed(std::string_view step, std::string_view message) {
    return step.empty() ? std::string(message) : fmt::format("{}: {}", step, message);
}

bool encoders_present() { return platform::media::h264_and_aac(); }

std::expected<std::unique_ptr<Writer>, std::string> open_mp4(const std::filesystem::path& path, std::uint32_t width,
                                                             std::uint32_t height, const WriterSettings& settings) {
    auto w = platform::media::Mp4Writer::open(path, {width, height, settings.hardware, settings.threads});
    if (!w) return text_of(w.error());
    // Ownership of the open writer passes to the adapter, which closes over it until destroyed.
    return std::make_unique<Mp4>(std::move(*w));
}

}  // namespace korvane::video::mf
