/*
 * Holds a notice in the status line until it has been drawn and `NOTICE_HOLD` has passed, then
 * shows the next waiting one or restores the text that came meanwhile. `drawn` starts the clock,
 * so an undrawn notice does not expire.
 */
#include "korvane/live/status_hold.hpp"

#include <algorithm>
#include <utility>

namespace korvane::live {

void StatusHold::add(std::string& status, std::string message) {
    if (shown_) {
        if (message == *shown_ || std::find(waiting_.begin(), waiting_.end(), message) != waiting_.end()) return;
        waiting_.push_back(std::move(message));
        return;
    }
    status = message;
    shown_ = std::move(message);
    until_.reset();
    after_.reset();
}

void StatusHold::settle(std::string& status, Instant now) {
    if (!shown_) return;
    if (status != *shown_) {
        if (status.size() > shown_->size() && status.starts_with(*shown_) && status[shown_->size()] == ' ') {
            shown_ = status;  // said after it: read together
        } else {
            // Other text written over the notice is put aside and the notice restored; a later
            // text replaces the one kept.
            after_ = std::exchange(status, *shown_);
        }
    }
    if (!until_ || now < *until_) return;
    if (!waiting_.empty()) {
        shown_ = std::move(waiting_.front());
        waiting_.pop_front();
        status = *shown_;
        until_.reset();
        return;
    }
    if (after_) status = std::move(*after_);
    shown_.reset();
    after_.reset();
}

void StatusHold::drawn(Instant now, std::string_view shown) {
    if (shown_ && !until_ && shown.starts_with(*shown_)) until_ = now + NOTICE_HOLD;
}

}  // namespace korvane::live
