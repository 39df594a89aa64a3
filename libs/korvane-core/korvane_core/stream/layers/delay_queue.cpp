#include "korvane_core/stream/layers/delay_queue.hpp"

#include <algorithm>

namespace korvane_core::stream::layers {

void DelayQueue::drop_note_ons() noexcept {
    std::erase_if(entries_, [](const Queued& q) {
        return q.event.tag() == midi::EventKind::Tag::NoteOn && q.event.velocity() != 0;
    });
}

void DelayQueue::take_due(std::uint64_t end, std::vector<Queued>& out) {
    out.clear();
    std::size_t kept = 0;
    for (const Queued& q : entries_) {
        if (q.due < end) {
            out.push_back(q);
        } else {
            entries_[kept++] = q;
        }
    }
    entries_.resize(kept);
    // Entries arrive nearly in frame order (only a changed delay or a later offset in the same
    // block reorders them), so an insertion sort is cheap here; it is stable, keeping the order
    // of arrival among equal frames, and needs no buffer.
    for (std::size_t i = 1; i < out.size(); ++i) {
        const Queued q = out[i];
        std::size_t j = i;
        while (j > 0 && out[j - 1].due > q.due) {
            out[j] = out[j - 1];
            --j;
        }
        out[j] = q;
    }
}

}  // namespace korvane_core::stream::layers
