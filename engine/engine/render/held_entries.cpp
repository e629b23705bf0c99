#include "engine/engine/render/held_entries.h"

#include <utility>

#include "engine/engine/render/held_drops.h"

namespace tessaro::audio_engine::engine {
namespace {

// Moves the entries that `dropped` picks into `into` while it has room, and closes the gap in
// `held` by moving the kept ones forward: no entry is destroyed while it still owns its storage.
// Without room (nobody freed the earlier drops) a dropped entry is freed here, as a full return
// ring's plug-in operation is, so that the list keeps its bound.
template <typename Entry, typename Dropped>
void prune(std::vector<Entry>& held, std::vector<Entry>* into, Dropped dropped) {
  auto kept = held.begin();
  for (auto entry = held.begin(); entry != held.end(); ++entry) {
    if (dropped(*entry)) {
      if (into != nullptr && into->size() < into->capacity()) into->push_back(std::move(*entry));
      continue;
    }
    if (kept != entry) *kept = std::move(*entry);
    ++kept;
  }
  held.erase(kept, held.end());
}

}  // namespace

HeldEntries::HeldEntries(HeldDrops& drops) : drops_(drops) {
  notes_.reserve(kEntries + 1);
  controlUpdates_.reserve(kEntries + 1);
  primeLanes.reserve(kEntries + 1);
  primeNotes.reserve(kEntries + 1);
  drops_.prepare();
}

void HeldEntries::holdNote(exporter::PendingNote&& note, std::int32_t slot, double now) {
  // Drops that waited for the control thread to free the other batch go as soon as it has.
  drops_.handOver();
  if (notes_.size() >= kEntries) {
    HeldDrops::Batch* batch = drops_.filling();
    const double before = now - kKeptSeconds;
    prune(notes_, batch != nullptr ? &batch->notes : nullptr, [before](const Note& entry) {
      return entry.note.releaseTime >= 0 && entry.note.releaseTime + entry.note.releaseLength < before;
    });
    drops_.handOver();
  }
  notes_.push_back(Note{std::move(note), slot});
}

void HeldEntries::holdControlUpdate(schedule::LaneStep&& update, double now, double blockDuration) {
  drops_.handOver();
  if (controlUpdates_.size() >= kEntries) {
    HeldDrops::Batch* batch = drops_.filling();
    const double before = now - kKeptSeconds;
    prune(controlUpdates_, batch != nullptr ? &batch->controlUpdates : nullptr,
          [before, blockDuration](const schedule::LaneStep& entry) {
            return entry.firstBlockTime + entry.blockCount * blockDuration < before;
          });
    drops_.handOver();
  }
  controlUpdates_.push_back(std::move(update));
}

}  // namespace tessaro::audio_engine::engine
