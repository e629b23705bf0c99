#pragma once
// The process-wide cache that lets equal beat lists be stored once, however many records, snapshots
// and projects hold them. It keeps weak references only: a list lives as long as someone holds it.
#include "engine/model/records/beat_data.h"

namespace tessaro::audio_engine::model {

// A beat list equal to the given one that is already in use, or the given one, booked and cached.
// None and empty lists come back unchanged and are never cached.
SharedBeats internBeats(SharedBeats beats);

}  // namespace tessaro::audio_engine::model
