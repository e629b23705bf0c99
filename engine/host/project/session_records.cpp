// Project loading and record edits: the epoch and revision checks, the engine's answer, and the
// session's own project state around it.
#include <chrono>

#include "engine/host/session/session.h"
#include "engine/protocol/events/outgoing_events.h"

namespace tessaro::audio_engine::host {
namespace {

constexpr std::size_t kRevisionsKept = 256;
constexpr const char* kStreamPrefix = "tso-stream://";

// A record arrives either as text or as parsed JSON. Text is only searched for the prefix, which
// spares a parse, so a match in any field counts; a parsed record must have a filePath that starts
// with it.
bool streamedUpsert(const model::RecordUpsert& upsert) {
  if (!upsert.recordText.empty()) return upsert.recordText.find(kStreamPrefix) != std::string::npos;
  if (!upsert.record.is_object()) return false;
  const auto path = upsert.record.find("filePath");
  return path != upsert.record.end() && path->is_string() &&
         path->get_ref<const std::string&>().starts_with(kStreamPrefix);
}

// The table is part of the key, so records of two tables that share a key do not overwrite each
// other.
std::pair<std::uint32_t, std::string> mirrorKey(model::Table table, const std::string& key) {
  return {static_cast<std::uint32_t>(table), key};
}

}  // namespace

// Keeps the set of audio keys whose records are streamed. An upsert that is no longer streamed
// takes its key out, and removes come last, so a key both upserted and removed ends up absent.
void Session::trackStreamedAudio(const model::ChangeSet& changes, bool replaceAll) {
  if (replaceAll) streamedAudioKeys_.clear();
  for (const auto& upsert : changes.upserts) {
    if (upsert.table != model::Table::audio) continue;
    if (streamedUpsert(upsert)) {
      streamedAudioKeys_.insert(upsert.key);
    } else {
      streamedAudioKeys_.erase(upsert.key);
    }
  }
  for (const auto& remove : changes.removes) {
    if (remove.table == model::Table::audio) streamedAudioKeys_.erase(remove.key);
  }
}

// Builds the records as they will be after the change without publishing them; commitMirror does
// that once the engine has accepted.
Session::RecordMirror Session::mirrorRecords(const model::ChangeSet& changes, bool replaceAll) {
  RecordMirror mirror;
  if (!replaceAll) {
    std::lock_guard lock(queueMutex_);
    // The lock covers only the copy, which shares the record texts by pointer. Writing JSON out
    // below happens without it.
    mirror = exportRecords_.records;
  }
  for (const auto& upsert : changes.upserts) {
    mirror[mirrorKey(upsert.table, upsert.key)] = std::make_shared<const std::string>(
        upsert.recordText.empty() ? upsert.record.dump() : upsert.recordText);
  }
  for (const auto& remove : changes.removes) mirror.erase(mirrorKey(remove.table, remove.key));
  return mirror;
}

void Session::commitMirror(RecordMirror mirror, std::int64_t epoch, std::int64_t rev) {
  // Records, epoch and revision are replaced under one lock, so exportRecords() cannot return
  // records paired with another revision's numbers.
  std::lock_guard lock(queueMutex_);
  exportRecords_ = ExportRecords{std::move(mirror), epoch, rev};
}

void Session::noteRevision(std::uint64_t storeRevision, std::int64_t rev) {
  std::lock_guard lock(queueMutex_);
  // The map is ordered by store revision, so trimming drops the lowest: a 257th entry pushes out
  // the smallest key, and revisionOfStore() then finds nothing for it.
  revisionsByStore_[storeRevision] = rev;
  while (revisionsByStore_.size() > kRevisionsKept) revisionsByStore_.erase(revisionsByStore_.begin());
}

Session::ExportRecords Session::exportRecords() {
  std::lock_guard lock(queueMutex_);
  return exportRecords_;
}

std::map<std::uint64_t, std::int64_t> Session::revisionsByStore() {
  std::lock_guard lock(queueMutex_);
  return revisionsByStore_;
}

std::optional<std::int64_t> Session::revisionOfStore(std::uint64_t storeRevision) {
  std::lock_guard lock(queueMutex_);
  const auto found = revisionsByStore_.find(storeRevision);
  if (found == revisionsByStore_.end()) return std::nullopt;
  return found->second;
}

void Session::prepareLiveEffects() {
  // The live effects host is built for the new project now, not when the next play needs it.
  if (deviceOutput_ && options_.effects) engine_->withLiveEffects([](effects::FxrackHost*) {});
}

void Session::loadProject(LoadProject& message) {
  std::optional<RecordMirror> mirror;
  // The mirror must be built before the records are moved into the engine. It is needed only when
  // an export helper is configured.
  if (!options_.exportHelper.empty()) mirror = mirrorRecords(message.records, true);
  const auto loadStart = std::chrono::steady_clock::now();
  // The streamed keys change before the engine is asked, so a copy is kept to put back if it
  // rejects the project. Epoch, revision and mirror change only after acceptance.
  auto streamedBefore = streamedAudioKeys_;
  trackStreamedAudio(message.records, true);
  const std::size_t upserts = message.records.upserts.size();
  auto answer = engine_->loadProject(std::move(message.records));
  if (!answer.accepted) {
    streamedAudioKeys_ = std::move(streamedBefore);
    sendEvent(recordsRejectedMessage({message.epoch, message.rev, "invalid", answer.message}), {});
    return;
  }
  reportProjectLoad(std::chrono::duration<double>(std::chrono::steady_clock::now() - loadStart).count(), upserts);
  if (mirror) commitMirror(std::move(*mirror), message.epoch, message.rev);
  currentEpoch_ = message.epoch;
  projectLoaded_ = true;
  currentRevision_ = message.rev;
  noteRevision(answer.revision, message.rev);
  sendEvent(recordsAppliedMessage({message.epoch, message.rev, std::move(answer.diagnostics)}), {});
  prepareLiveEffects();
}

// Applies an edit only on top of the exact state it was made for. At epoch 3 and rev 7, an edit
// with baseRev 7 and rev 8 is taken, and the next one must then name baseRev 8; one with baseRev 6
// is rejected. The epoch is compared first, since revisions mean something only within one project
// load.
void Session::applyRecords(ApplyRecords& message) {
  if (!projectLoaded_ || message.epoch != currentEpoch_) {
    const auto text =
        projectLoaded_ ? "the engine is at epoch " + std::to_string(currentEpoch_) : std::string("no project is loaded");
    sendEvent(recordsRejectedMessage({message.epoch, message.rev, "epoch", text}), {});
    return;
  }
  if (message.baseRev != currentRevision_) {
    sendEvent(recordsRejectedMessage({message.epoch, message.rev, "baseRev",
                                      "baseRev " + std::to_string(message.baseRev) + ", but the engine is at rev " +
                                          std::to_string(currentRevision_)}),
              {});
    return;
  }
  std::optional<RecordMirror> mirror;
  if (!options_.exportHelper.empty()) mirror = mirrorRecords(message.records, false);
  auto streamedBefore = streamedAudioKeys_;
  trackStreamedAudio(message.records, false);
  auto answer = engine_->applyRecords(std::move(message.records));
  if (!answer.accepted) {
    streamedAudioKeys_ = std::move(streamedBefore);
    sendEvent(recordsRejectedMessage({message.epoch, message.rev, "invalid", answer.message}), {});
    return;
  }
  if (mirror) commitMirror(std::move(*mirror), message.epoch, message.rev);
  currentRevision_ = message.rev;
  // Links the engine's own store revision to the message's rev, so that a store revision can later
  // be translated back.
  noteRevision(answer.revision, message.rev);
  sendEvent(recordsAppliedMessage({message.epoch, message.rev, std::move(answer.diagnostics)}), {});
  prepareLiveEffects();
}

}  // namespace tessaro::audio_engine::host
