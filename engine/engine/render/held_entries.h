#pragma once
// What a live render with effects keeps of the notes and control updates it was posted, for
// re-priming lanes after a late switch. It lives on the render thread and neither allocates nor
// frees there while the lists stay within their room and the control thread keeps freeing: the
// lists and a re-prime's scratch lists are reserved when it is made, and the entries that pruning
// drops are moved into a batch of the engine's held drops, which the control thread frees.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/export/synth/synth_session.h"
#include "engine/schedule/beats/lane_step.h"

namespace tessaro::audio_engine::engine {

class HeldDrops;

class HeldEntries {
 public:
  struct Note {
    exporter::PendingNote note;
    std::int32_t slot = -1;
  };
  // Pruning starts when a list holds this many.
  static constexpr std::size_t kEntries = 512;
  // Entries that ended longer ago than this are dropped for new ones.
  static constexpr double kKeptSeconds = 2.0;

  explicit HeldEntries(HeldDrops& drops);
  HeldEntries(const HeldEntries&) = delete;
  HeldEntries& operator=(const HeldEntries&) = delete;

  // `now`: the render's time, from which the entries' age is measured.
  void holdNote(exporter::PendingNote&& note, std::int32_t slot, double now);
  void holdControlUpdate(schedule::LaneStep&& update, double now, double blockDuration);

  const std::vector<Note>& notes() const { return notes_; }
  const std::vector<schedule::LaneStep>& controlUpdates() const { return controlUpdates_; }

  // A re-prime's lanes and the held notes it primes them with, filled and read by the re-prime.
  std::vector<std::int32_t> primeLanes;
  std::vector<const exporter::PendingNote*> primeNotes;

 private:
  HeldDrops& drops_;
  std::vector<Note> notes_;
  std::vector<schedule::LaneStep> controlUpdates_;
};

}  // namespace tessaro::audio_engine::engine
