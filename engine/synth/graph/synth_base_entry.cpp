#include "engine/synth/graph/synth_base_entry.h"

#include <atomic>
#include <utility>

#include "engine/synth/engine.h"

namespace tessaro::audio_engine::synth {

namespace {

// Process-wide: a live play and an export build graphs on two threads.
std::atomic<std::uint64_t> nextEntryId{0};

}  // namespace

SynthBaseEntry::SynthBaseEntry(SynthMixer* parent)
    : id(nextEntryId.fetch_add(1, std::memory_order_relaxed)), parent(parent) {}

SynthBaseEntry::~SynthBaseEntry() {
  // An entry dropped without finishing (a mixer of a channel set-up) gives its slots back too.
  if (engine != nullptr && !finished) {
    for (auto& line : lines) engine->pool.release(*line);
  }
}

void SynthBaseEntry::finish() {
  finished = true;
  if (engine != nullptr) {
    // Queued effects jobs still write into this entry's lines: finish them first. The lines stay
    // with the entry, without slots, so that ending a note on the render thread frees nothing.
    engine->drainJobsBeforeChange();
    for (auto& line : lines) engine->pool.release(*line);
  }
  auto listeners = std::move(finishListeners);
  finishListeners.clear();
  for (auto& listener : listeners) listener(*this);
}

}  // namespace tessaro::audio_engine::synth
