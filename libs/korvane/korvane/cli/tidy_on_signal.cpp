#include "korvane/cli/tidy_on_signal.hpp"

#include "korvane_base/atomic_file.hpp"

namespace korvane::cli {
namespace {

constexpr int SIGNALS[] = {SIGINT, SIGTERM, SIGHUP};

extern "C" void remove_temporaries_and_end(int signal_number) {
    korvane_base::remove_open_temporaries();
    // The handler was reset on entry and the signal is held until it returns: it then ends the
    // program exactly as it would have without us.
    ::raise(signal_number);
}

}  // namespace

TemporariesGoOnSignal::TemporariesGoOnSignal() {
    struct sigaction action {};
    action.sa_handler = remove_temporaries_and_end;
    action.sa_flags = SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    for (int i = 0; i < 3; ++i) sigaction(SIGNALS[i], &action, &previous_[i]);
}

TemporariesGoOnSignal::~TemporariesGoOnSignal() {
    for (int i = 0; i < 3; ++i) sigaction(SIGNALS[i], &previous_[i], nullptr);
}

}  // namespace korvane::cli
