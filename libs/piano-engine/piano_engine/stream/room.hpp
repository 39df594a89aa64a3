#pragma once
#include "korvane_core/stream/room.hpp"

// The piano engine's room is the system's room, built from the piano's reverb knobs.
namespace piano_engine::stream::room {
using korvane_core::stream::room::guard;
using korvane_core::stream::room::Room;
using korvane_core::stream::room::Stage;
}  // namespace piano_engine::stream::room
