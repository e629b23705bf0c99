#pragma once
// The project's record tables as numbered immutable snapshots. A change set is read completely
// before anything changes and is then merged (apply) or replaces everything (load) in one step: a
// refused change set leaves the published snapshot, its revision and its tables exactly as they were.
#include <cstdint>
#include <memory>
#include <mutex>

#include "engine/model/store/change_set.h"
#include "engine/model/store/snapshot.h"

namespace tessaro::audio_engine::model {

class RecordStore {
public:
  // Revision 0 with eight empty tables.
  RecordStore();

  RecordStore(const RecordStore&) = delete;
  RecordStore& operator=(const RecordStore&) = delete;

  // Merges the change set (all removes, then all upserts) and returns the new revision.
  std::uint64_t apply(ChangeSet changes);
  // Empties all tables, then applies the change set; returns the new revision.
  std::uint64_t load(ChangeSet changes);

  std::uint64_t revision() const;
  // The published snapshot; the caller may keep and read it without any lock.
  std::shared_ptr<const Snapshot> snapshot() const;

private:
  std::uint64_t commit(ChangeSet changes, bool replace);

  // Serialises commits; readers never take it.
  std::mutex commitMutex_;
  // Guards only the pointer to the published snapshot, so that a reader waits for a pointer copy at
  // most, never for a commit's table work. (This library's atomic shared pointer unlocks its loads
  // without release ordering, which races with the next store.)
  mutable std::mutex publishMutex_;
  std::shared_ptr<const Snapshot> current_;
};

}  // namespace tessaro::audio_engine::model
