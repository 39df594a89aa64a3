#include "korvane/osc/reply.hpp"

#include "korvane/osc/wire.hpp"
#include "korvane_base/quoted_text.hpp"

namespace korvane::osc {

std::vector<std::uint8_t> answer_bytes(std::string_view address, std::span<const Arg> args) {
    auto bytes = encode(address, args);
    if (bytes.size() <= LARGEST_ANSWER) return bytes;
    std::vector<Arg> fitted(args.begin(), args.end());
    std::vector<bool> cut(fitted.size(), false);
    // Only a text longer in bytes than a quote's bound in characters can become shorter.
    constexpr std::size_t QUOTE_CHARACTERS = korvane_base::QUOTED_HEAD + korvane_base::QUOTED_TAIL;
    const auto cuttable = [&](std::size_t i) {
        const auto* s = std::get_if<Str>(&fitted[i]);
        return !cut[i] && s != nullptr && s->value.size() > QUOTE_CHARACTERS ? s->value.size() : 0;
    };
    for (;;) {
        std::size_t longest = 0;
        for (std::size_t i = 1; i < fitted.size(); ++i) {
            if (cuttable(i) > cuttable(longest)) longest = i;
        }
        if (fitted.empty() || cuttable(longest) == 0) break;
        cut[longest] = true;
        auto& text = std::get<Str>(fitted[longest]).value;
        text = korvane_base::quoted_text(text);
        bytes = encode(address, fitted);
        if (bytes.size() <= LARGEST_ANSWER) return bytes;
    }
    // As many of the arguments as fit, found by halving: a few encodings of no more than the
    // request itself held.
    std::size_t fit = 0, over = fitted.size();
    while (over - fit > 1) {
        const std::size_t mid = fit + (over - fit) / 2;
        if (encode(address, std::span<const Arg>(fitted).first(mid)).size() <= LARGEST_ANSWER) fit = mid;
        else over = mid;
    }
    return encode(address, std::span<const Arg>(fitted).first(fit));
}

void reply(const platform::udp::Address& to, std::string_view address, std::span<const Arg> args) {
    const auto socket = platform::udp::Socket::bind(platform::udp::Address::loopback_v4(0));
    if (!socket) return;
    (void)socket->send_to(answer_bytes(address, args), to);
}

}  // namespace korvane::osc
