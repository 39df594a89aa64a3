#include "korvane/osc/file_requests.hpp"

#include <unistd.h>

#include <algorithm>

#include <fmt/format.h>

#include "korvane_base/atomic_file.hpp"
#include "korvane_base/quoted_text.hpp"

namespace korvane::osc {

namespace {

using platform::udp::Holder;
using Family = platform::udp::Address::Family;

// A socket that keeps every other bind of its port on addresses of `family` out, unless it set
// SO_REUSEADDR (which `could_share` tells): bound to every address and to no one device; for
// IPv4, 0.0.0.0 or a :: known to serve IPv4 too (the text tables do not tell, and a :: that serves
// IPv6 alone would let another user's 0.0.0.0 come and go around the probe unseen).
bool covers(const Holder& holder, Family family) {
    if (!holder.every_address || holder.on_device) return false;
    if (family == Family::V6) return holder.family == Family::V6;
    return holder.family == Family::V4 || holder.v6_only == false;
}

bool own(const std::vector<Holder>& holders) {
    const uid_t user = ::geteuid();
    return std::all_of(holders.begin(), holders.end(), [&](const Holder& h) { return h.uid == user || h.uid == 0; });
}

}  // namespace

SenderCheck check_sender(const platform::udp::Senders& senders, const platform::udp::Address& from) {
    const auto before = senders.holders(from);
    if (!before) return {SenderCheck::Kind::unknown, before.error().text};
    if (before->empty()) return {SenderCheck::Kind::gone, {}};
    if (!own(*before)) return {SenderCheck::Kind::other, {}};
    // The families whose sockets could have sent this datagram: IPv4 sockets (and IPv6 ones bound
    // to :: or to an IPv4-mapped address) for an IPv4 one; for an IPv6 one, IPv6 sockets, those
    // bound to IPv4-mapped addresses included, which IPv4 binds keep out.
    std::vector<Family> families{Family::V4};
    if (from.family() == Family::V6) families.push_back(Family::V6);
    std::vector<std::uint64_t> holding;
    for (const Family family : families) {
        bool held = false;
        for (const Holder& h : *before)
            if (covers(h, family)) {
                held = true;
                holding.push_back(h.inode);
            }
        if (!held) return {SenderCheck::Kind::shared, {}};
        const auto shared = platform::udp::could_share(family, from.port());
        if (!shared)
            return {SenderCheck::Kind::unknown, fmt::format("its port could not be tried: {}", shared.error().text)};
        if (*shared) return {SenderCheck::Kind::shared, {}};
    }
    // The probe tells of the sockets there when it ran. Those that held the port before it are
    // still there after it, so no other socket could bind beside them meanwhile, and the one
    // without SO_REUSEADDR that refused the probe is one of them.
    const auto after = senders.holders(from);
    if (!after) return {SenderCheck::Kind::unknown, after.error().text};
    if (after->empty()) return {SenderCheck::Kind::gone, {}};
    if (!own(*after)) return {SenderCheck::Kind::other, {}};
    for (const std::uint64_t inode : holding)
        if (std::none_of(after->begin(), after->end(), [&](const Holder& h) { return h.inode == inode; }))
            return {SenderCheck::Kind::shared, {}};
    return {SenderCheck::Kind::own, {}};
}

Sender sender_of(const SenderCheck& sender) noexcept {
    switch (sender.kind) {
        case SenderCheck::Kind::own: return Sender::own_user;
        case SenderCheck::Kind::other: return Sender::other_user;
        case SenderCheck::Kind::shared:
        case SenderCheck::Kind::replaced:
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
    if (sender.kind == SenderCheck::Kind::shared)
        return fmt::format("only programs of the user who runs {0} may ask for {1}, and a program of another user "
                           "could share the port this came from: send it from a socket bound to every address "
                           "(0.0.0.0, or :: for IPv6) without SO_REUSEADDR, as a socket that sends without being "
                           "bound is",
                           program, what);
    if (sender.kind == SenderCheck::Kind::replaced)
        return fmt::format("only programs of the user who runs {0} may ask for {1}, and a socket on the port this "
                           "came from closed after it came, so another program may have sent it: send it again from "
                           "a socket kept open until the answer comes",
                           program, what);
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
