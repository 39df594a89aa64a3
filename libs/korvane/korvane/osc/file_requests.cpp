#include "korvane/osc/file_requests.hpp"

#include <unistd.h>

#include <fmt/format.h>

#include "korvane_base/atomic_file.hpp"
#include "korvane_base/quoted_text.hpp"

namespace korvane::osc {

SenderCheck check_sender(const platform::udp::Senders& senders, const platform::udp::Address& from) {
    const auto owner = senders.owner(from);
    if (!owner) return {SenderCheck::Kind::unknown, owner.error().text};
    if (!*owner) return {SenderCheck::Kind::gone, {}};
    const bool own = **owner == ::geteuid() || **owner == 0;
    return {own ? SenderCheck::Kind::own : SenderCheck::Kind::other, {}};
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
