/*
 * Keeps one atomic tally of live objects, moved by Counted's constructor and destructor.
 */
#include "korvane_vst/object.hpp"

namespace korvane_vst {
namespace {
std::atomic<std::int64_t> live{0};
}

std::int64_t live_objects() noexcept { return live.load(); }

void detail::count_object(int delta) noexcept { live.fetch_add(delta); }

}  // namespace korvane_vst
