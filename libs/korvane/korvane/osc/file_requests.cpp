#include "korvane/osc/file_requests.hpp"

#include <unistd.h>

#include <algorithm>

#include <fmt/format.h>

#include "korvane_base/atomic_file.hpp"
#include "korvane_base/quoted_text.hpp"

namespace korvane::osc {

SenderCheck check_sender(const platform::udp::Senders& senders, const platform::udp::Address& from) {
    const auto owners = senders.owners(from);
    if (!owners) return {SenderCheck::Kind::unknown, owners.error().text};
    if (owners->empty()) return {SenderCheck::Kind::gone, {}};
    const uid_t user = ::geteuid();
    const bool own = std::all_of(owners->begin(), owners->end(), [&](uid_t uid) { return uid == user || uid == 0; });
    return {own ? SenderCheck::Kind::own : SenderCheck::Kind::other, {}};
}

Sender sender_of(const SenderCheck& sender) noexcept {
    switch (sender.kind) {
        case SenderCheck::Kind::own: return Sender::own_user;
        case SenderCheck::Kind::other: return Sender::other_user;
        case SenderCheck::Kind::gone:
        case SenderCheck::Kind::unknown: break;
    }
    return Sender::unknown;
}

std::string not_for_sender(const SenderCheck& sender, std::string_view what, std::string_view program) {
    if (sender.kind == SenderCheck::Kind::unknown)
        return fmt::format("{} could not tell which user's program asked for {} ({}), and does that work only for "
                           "programs of its own user",
                           program, what, sender.error);
    return fmt::format("only programs of the user who runs {} may ask for {}", program, what);
}

std::optional<std::string> own_descriptor_refusal(const std::filesystem::path& path, std::string_view program) {
    if (korvane_base::own_descriptor(path) < 0) return std::nullopt;
    return fmt::format("{} leads to one of {}'s own descriptors, not to a file",
                       korvane_base::quoted_text(path.native()), program);
}

std::string sentence(std::string clause) {
    if (!clause.empty() && clause.front() >= 'a' && clause.front() <= 'z')
        clause.front() = static_cast<char>(clause.front() - 'a' + 'A');
    if (clause.empty() || clause.back() != '.') clause += '.';
    return clause;
}

}  // namespace korvane::osc
