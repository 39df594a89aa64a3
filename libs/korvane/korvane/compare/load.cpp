#include "korvane/compare/load.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>
#include <optional>
#include <span>

#include "korvane/clips/a_weighted.hpp"
#include "korvane/text/printable.hpp"
#include "korvane_base/numeric.hpp"
#include "korvane_base/quoted_text.hpp"
#include "korvane_base/read_file.hpp"
#include "korvane_core/audio/decode.hpp"
#include "korvane_core/audio/resample.hpp"

namespace korvane::compare {
namespace {

using clips::Clip;

double sum_of_squares(const std::vector<float>& samples, std::size_t from, std::size_t to) {
    double s = 0.0;
    for (std::size_t i = from; i < to; ++i) s += static_cast<double>(samples[i]) * static_cast<double>(samples[i]);
    return s;
}

// The RMS of both channels over the whole clip, floored so that silence compares as equal.
double rms(const Clip& clip) {
    const double s = sum_of_squares(clip.left, 0, clip.left.size()) + sum_of_squares(clip.right, 0, clip.right.size());
    const double frames = static_cast<double>(std::max<std::size_t>(clip.frames(), 1));
    return std::max(std::sqrt(s / (2.0 * frames)), 1e-12);
}

float peak(const Clip& clip) {
    float p = 0.0f;
    for (const auto* channel : {&clip.left, &clip.right})
        for (float v : *channel) p = korvane_base::nan_max(p, std::fabs(v));
    return p;
}

// Each clip's gain to the matched level, then one factor for all that puts the loudest matched
// peak at -1 dBFS: it keeps the matched ratios, lowers every clip when a peak would clip and
// raises them all when every peak would stay below.
std::vector<double> matching_gains(const std::vector<Clip>& clips, double rate) {
    std::vector<double> gains;
    double worst = 0.0;
    for (const Clip& clip : clips) {
        const double gain = std::pow(10.0, (MATCH_LEVEL_DB - clips::a_weighted_db(clip, rate)) / 20.0);
        gains.push_back(gain);
        worst = korvane_base::nan_max(worst, static_cast<double>(peak(clip)) * gain);
    }
    if (worst > 0.0)
        for (double& gain : gains) gain *= PEAK_CEILING / worst;
    return gains;
}

// The column's frames: at least one each, so a piece shorter than the overview still fills it.
std::pair<std::size_t, std::size_t> column(std::size_t c, std::size_t n) {
    const std::size_t s = c * n / OVERVIEW_COLUMNS;
    const std::size_t e = std::min(n, std::max((c + 1) * n / OVERVIEW_COLUMNS, s + 1));
    return {s, e};
}

// The RMS of both channels of `clips` together in each column of the first n frames.
Overview overview(std::span<const Clip> clips, std::size_t n) {
    Overview out{};
    for (std::size_t c = 0; c < OVERVIEW_COLUMNS; ++c) {
        const auto [s, e] = column(c, n);
        double sum = 0.0;
        for (const Clip& clip : clips) sum += sum_of_squares(clip.left, s, e) + sum_of_squares(clip.right, s, e);
        const double count = static_cast<double>(e - s) * 2.0 * static_cast<double>(clips.size());
        out[c] = static_cast<float>(std::sqrt(sum / count));
    }
    return out;
}

// One version read straight to the output's rate: the file's frames go through the conversion
// as they are read, so the version is held once, as its clip.
class AtOutputRate final : public korvane_core::audio::Sink {
public:
    explicit AtOutputRate(double rate) : rate_(rate) {}

    std::optional<std::string> begin(const korvane_core::audio::Stated& stated) override {
        // A file without a time scale, or with one far from any real recording's, would become
        // endless or enormous at the output's rate: it is refused before any conversion.
        if (stated.rate < LOWEST_FILE_RATE || stated.rate > HIGHEST_FILE_RATE) {
            return fmt::format("the file states a sample rate of {} Hz, outside the {} to {} Hz that compare takes",
                               stated.rate, LOWEST_FILE_RATE, HIGHEST_FILE_RATE);
        }
        resampler_.emplace(stated.rate, rate_);
        if (stated.frames > 0) {
            const std::uint64_t frames = std::uint64_t{resampler_->frames_for(stated.frames)} +
                                         korvane_core::audio::Resampler::PROVISIONAL;
            korvane_core::audio::reserve_stated(channels_.left, frames, stated.exact);
            korvane_core::audio::reserve_stated(channels_.right, frames, stated.exact);
        }
        return std::nullopt;
    }

    std::optional<std::string> take(std::span<const float> stereo) override {
        resampler_->add(stereo, channels_);
        return std::nullopt;
    }

    // The clip, once the whole file has been read.
    Clip finish() {
        if (resampler_) resampler_->finish(channels_);
        return Clip{std::move(channels_.left), std::move(channels_.right)};
    }

private:
    double rate_;
    std::optional<korvane_core::audio::Resampler> resampler_;
    korvane_core::audio::Channels channels_;
};

// The decoded clips of a piece (n frames in common) matched, drawn and handed to an engine.
Loaded assemble(const Set& set, std::vector<Clip> audio, std::size_t n, double rate, bool level_match) {
    std::vector<double> before;
    for (const Clip& clip : audio) before.push_back(rms(clip));
    std::vector<double> levels(audio.size(), 0.0);
    if (level_match) {
        const auto gains = matching_gains(audio, rate);
        for (std::size_t i = 0; i < audio.size(); ++i) {
            const float g = static_cast<float>(gains[i]);
            for (float& v : audio[i].left) v *= g;
            for (float& v : audio[i].right) v *= g;
            levels[i] = 20.0 * std::log10(rms(audio[i]) / before[i]);
        }
    }

    std::vector<Overview> overviews;
    for (const Clip& clip : audio) overviews.push_back(overview(std::span(&clip, 1), n));
    if (set.midi) {
        // The MIDI version sounds on another instrument: its overview is all the renders' at once,
        // and it plays silence here.
        overviews.push_back(overview(audio, n));
        audio.push_back(Clip{std::vector<float>(n, 0.0f), std::vector<float>(n, 0.0f)});
        levels.push_back(0.0);
    }

    const auto gap = korvane_base::saturating_cast<std::uint64_t>(rate * 0.5);
    clips::ClipControl control(n, gap);
    auto engine = std::make_unique<clips::ClipEngine>(std::move(audio), control.cells(), gap);
    return Loaded{std::move(overviews), std::move(engine), std::move(control), std::move(levels)};
}

std::unexpected<std::string> too_long(const std::string& what) {
    return std::unexpected(fmt::format("{}: {}", what, korvane_core::audio::TOO_LONG));
}

// Decodes one version into `sink`: a pipe held in memory from its image, anything else by its
// name (a pipe not held is read as it comes, once).
std::expected<void, std::string> decode_version(const Version& version, korvane_core::audio::Sink& sink) {
    if (!version.held) return korvane_core::audio::decode_into(version.path, sink, korvane_base::Pipes::read);
    const auto image = std::as_bytes(std::span(version.held->data(), version.held->size()));
    auto read = korvane_core::audio::decode_image_into(image, sink);
    if (!read) return std::unexpected(fmt::format("{}: {}", korvane_base::quoted_text(version.path.native()), read.error()));
    return read;
}

}  // namespace

std::expected<Loaded, std::string> load(const Set& set, double rate, bool level_match) {
    std::vector<Clip> audio;
    std::vector<const Version*> decoded;  // the version of each clip
    for (const Version& version : set.versions) {
        if (set.midi && version.path == *set.midi) continue;
        AtOutputRate sink(rate);
        if (auto read = decode_version(version, sink); !read) return std::unexpected(text::printable(read.error()));
        try {
            audio.push_back(sink.finish());
            decoded.push_back(&version);
        } catch (const std::bad_alloc&) {
            return too_long(named(version.path));
        }
    }
    if (audio.empty()) return std::unexpected(fmt::format("{}: no audio file to compare", text::printable(set.name)));
    // Every version plays over the shortest one's length: one without a frame is named.
    for (std::size_t i = 0; i < audio.size(); ++i) {
        if (audio[i].frames() == 0) return std::unexpected(fmt::format("{}: it holds no audio", named(decoded[i]->path)));
    }
    std::size_t n = std::numeric_limits<std::size_t>::max();
    for (const Clip& clip : audio) n = std::min(n, clip.frames());

    // What matching and the overviews take besides the clips is small, but the silent clip of a
    // MIDI version is as long as the piece.
    try {
        return assemble(set, std::move(audio), n, rate, level_match);
    } catch (const std::bad_alloc&) {
        return too_long(text::printable(set.name));
    }
}

}  // namespace korvane::compare
