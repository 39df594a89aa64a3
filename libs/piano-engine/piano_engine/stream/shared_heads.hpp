#pragma once
#include <memory>

#include "piano_engine/stream/conv.hpp"

// The body heads the process's sounds hold, each once. A body's spectra are the largest part of
// a piano sound (some 800 kB a channel), and sounds that differ only in knobs the body does not
// hear (the hammers, the voicing, the levels) make the very same ones: a project that plays one
// piano with different hammers on each track would otherwise hold them once per sound.
//
// A head is shared only when it is equal byte for byte to one alive (made afresh, then compared
// whole), never on a name or a hash, so that a sound plays the same bits whether it shares or
// not; a head goes with the last sound that holds it.
//
// Threads: any building thread (never a real-time one); takes a lock while it compares, and
// allocates. A forked child starts with none, as its parent's lock may have been held at the fork.
namespace piano_engine::stream::body {

// `made`, or the head alive in the process that is equal to it byte for byte.
std::shared_ptr<const conv::Convolver::Head> one_head(std::shared_ptr<const conv::Convolver::Head> made);

}  // namespace piano_engine::stream::body
