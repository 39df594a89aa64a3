/*
 * Swaps ALSA's process-wide error handler, once, for one that drops every message and reads none
 * of its arguments.
 */
#include "platform/alsa_quiet.hpp"

#include <alsa/asoundlib.h>

#include <mutex>

namespace platform {

namespace {

void say_nothing(const char*, int, const char*, int, const char*, ...) {}

}  // namespace

void quiet_alsa() {
    static std::once_flag once;
    std::call_once(once, [] { snd_lib_error_set_handler(&say_nothing); });
}

}  // namespace platform
