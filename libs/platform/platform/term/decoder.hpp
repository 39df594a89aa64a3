#pragma once
#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

#include "platform/term/event.hpp"

namespace platform::term {

// Turns the bytes a terminal sends into key and mouse events: UTF-8 text, control bytes
// (0x01-0x1A are Ctrl+a to Ctrl+z but for Tab and Enter, 0x7F is Backspace), ESC before a key
// as Alt, the CSI and SS3 forms of the cursor, editing and function keys (with xterm's modifier
// parameter), and SGR mouse reports (cells counted from 0 in the events, from 1 on the wire).
//
// A sequence split across reads is joined. An ESC that may begin a sequence is held back until
// more bytes come or the caller, having waited long enough for them, calls `flush`: a lone ESC
// is then the Esc key. Unknown sequences are skipped whole; bytes that are not UTF-8 each give
// U+FFFD, so a stray byte still counts as a key. Pure: no I/O, no clock. Used by one thread.
class Decoder {
public:
    // Takes the bytes of one read.
    void feed(std::string_view bytes);
    // The next whole event, if one is ready.
    std::optional<Event> next();
    // Whether bytes are held back waiting for the rest of a sequence.
    bool waiting() const noexcept { return waiting_; }
    // No more bytes came in time: whatever is held back is taken as it stands.
    void flush();

private:
    std::optional<Event> take(bool final);

    std::string bytes_;
    std::size_t at_ = 0;
    bool waiting_ = false;
    std::deque<Event> flushed_;
};

}  // namespace platform::term
