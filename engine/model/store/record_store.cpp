/*
 * Reads a change set into typed records, edits copies of the tables it touches inside a new
 * snapshot, and publishes that snapshot by swapping one pointer. SnapshotEdit sends each remove
 * and upsert to the TableEdit of its table, and finish() puts the edited maps into the new
 * snapshot. Both apply and load go through commit, which holds commitMutex_ for the table work and
 * publishMutex_ only for the pointer.
 */
#include "engine/model/store/record_store.h"

#include <optional>
#include <utility>

#include "engine/model/store/record_reader.h"

namespace tessaro::audio_engine::model {
namespace {

// The working copy of one table during a commit, made on the first change that touches it.
template <class Record>
class TableEdit {
public:
  explicit TableEdit(SharedTable<Record>& table) : table_(table) {}

  void erase(std::string_view key) {
    RecordTable<Record>& table = working();
    // The lookup must run on the working copy, because map::erase needs an iterator of the same
    // map. A missing key changes nothing.
    if (const auto found = table.find(key); found != table.end()) table.erase(found);
  }

  void put(std::string&& key, std::shared_ptr<const Record> record) {
    // A repeated key replaces the earlier record, so the last upsert of a key wins.
    working().insert_or_assign(std::move(key), std::move(record));
  }

  // A table left empty is the process-wide empty one, so empty tables never cost an allocation.
  void finish() {
    // An untouched table keeps the pointer it shares with the previous snapshot.
    if (!copy_) return;
    if (copy_->empty()) {
      table_ = emptyTable<Record>();
    } else {
      table_ = std::move(copy_);
    }
  }

private:
  RecordTable<Record>& working() {
    // Copies the keys and record pointers but not the records, which stay shared with older
    // snapshots.
    if (!copy_) copy_ = std::make_shared<RecordTable<Record>>(*table_);
    return *copy_;
  }

  SharedTable<Record>& table_;
  std::shared_ptr<RecordTable<Record>> copy_;
};

class SnapshotEdit {
public:
  explicit SnapshotEdit(Snapshot& snapshot)
      : project_(snapshot.project), mixData_(snapshot.mixData), automations_(snapshot.automations),
        trackStructures_(snapshot.trackStructures), jingles_(snapshot.jingles), autoEffects_(snapshot.autoEffects),
        trackEffects_(snapshot.trackEffects), audio_(snapshot.audio) {}

  void erase(Table table, std::string_view key) {
    switch (table) {
      case Table::project: project_.erase(key); break;
      case Table::mixData: mixData_.erase(key); break;
      case Table::automations: automations_.erase(key); break;
      case Table::trackStructures: trackStructures_.erase(key); break;
      case Table::jingles: jingles_.erase(key); break;
      case Table::autoEffects: autoEffects_.erase(key); break;
      case Table::trackEffects: trackEffects_.erase(key); break;
      case Table::audio: audio_.erase(key); break;
    }
  }

  void put(ReadRecord&& read) {
    switch (read.table) {
      case Table::project: project_.put(std::move(read.key), std::get<0>(std::move(read.record))); break;
      case Table::mixData: mixData_.put(std::move(read.key), std::get<1>(std::move(read.record))); break;
      case Table::automations: automations_.put(std::move(read.key), std::get<2>(std::move(read.record))); break;
      case Table::trackStructures: trackStructures_.put(std::move(read.key), std::get<3>(std::move(read.record))); break;
      case Table::jingles: jingles_.put(std::move(read.key), std::get<4>(std::move(read.record))); break;
      case Table::autoEffects: autoEffects_.put(std::move(read.key), std::get<5>(std::move(read.record))); break;
      // Both effect tables hold EffectRecord and so share alternative 5, which leaves audio at 6
      // although its table number is 7.
      case Table::trackEffects: trackEffects_.put(std::move(read.key), std::get<5>(std::move(read.record))); break;
      case Table::audio: audio_.put(std::move(read.key), std::get<6>(std::move(read.record))); break;
    }
  }

  void finish() {
    project_.finish();
    mixData_.finish();
    automations_.finish();
    trackStructures_.finish();
    jingles_.finish();
    autoEffects_.finish();
    trackEffects_.finish();
    audio_.finish();
  }

private:
  TableEdit<ProjectRecord> project_;
  TableEdit<MixDataRecord> mixData_;
  TableEdit<AutomationRecord> automations_;
  TableEdit<StructureRecord> trackStructures_;
  TableEdit<JingleRecord> jingles_;
  TableEdit<EffectRecord> autoEffects_;
  TableEdit<EffectRecord> trackEffects_;
  TableEdit<AudioRecord> audio_;
};

bool knownTable(Table table) { return static_cast<std::size_t>(table) < tableCount; }

}  // namespace

RecordStore::RecordStore() : current_(std::make_shared<const Snapshot>()) {}

std::uint64_t RecordStore::apply(ChangeSet changes) { return commit(std::move(changes), false); }

std::uint64_t RecordStore::load(ChangeSet changes) { return commit(std::move(changes), true); }

std::uint64_t RecordStore::revision() const { return snapshot()->revision; }

std::shared_ptr<const Snapshot> RecordStore::snapshot() const {
  std::lock_guard lock(publishMutex_);
  return current_;
}

std::uint64_t RecordStore::commit(ChangeSet changes, bool replace) {
  // Reading before taking the lock keeps parsing from delaying other commits, and a throw here
  // leaves the store untouched.
  std::vector<ReadRecord> records = readRecords(changes);

  std::lock_guard lock(commitMutex_);
  const std::shared_ptr<const Snapshot> previous = snapshot();
  auto next = std::make_shared<Snapshot>(replace ? Snapshot() : *previous);
  // A load starts from a default snapshot with revision 0, so the number is taken from the
  // previous one: a load at revision 7 gives 8.
  next->revision = previous->revision + 1;
  SnapshotEdit edit(*next);
  for (const RecordRemove& remove : changes.removes) {
    if (knownTable(remove.table)) edit.erase(remove.table, remove.key);
  }
  for (ReadRecord& record : records) edit.put(std::move(record));
  // Must come before publishing, since until then the new snapshot still points to the old tables.
  edit.finish();
  {
    std::lock_guard publish(publishMutex_);
    // The old snapshot is still held by previous, so it is not destroyed under this lock.
    current_ = std::move(next);
  }
  return previous->revision + 1;
}

}  // namespace tessaro::audio_engine::model
