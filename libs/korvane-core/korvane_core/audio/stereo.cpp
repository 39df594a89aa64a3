#include "korvane_core/audio/decode.hpp"

namespace korvane_core::audio {

std::vector<float> stereo(std::vector<float>&& samples, unsigned channels) {
    std::vector<float> in = std::move(samples);
    std::vector<float> out;
    if (channels == 2) {
        if (in.size() % 2 != 0) in.pop_back();
        return in;
    }
    if (channels == 1) {
        out.reserve(2 * in.size());
        for (float s : in) out.insert(out.end(), {s, s});
        return out;
    }
    if (channels == 0) return out;
    out.reserve(in.size() / channels * 2 + 2);
    for (std::size_t i = 0; i + 1 < in.size(); i += channels) out.insert(out.end(), {in[i], in[i + 1]});
    return out;
}

}  // namespace korvane_core::audio
