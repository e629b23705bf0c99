// The asset store's start-up reconciliation of tables and files, and the listing and search of the
// locker's tracks.
#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <new>

#include "beatport/client/assets/asset_store.h"
#include "beatport/client/core/support/file_system.h"

namespace beatport {
namespace {

// Quality markers in rank order.
constexpr const char* kQualityMarkers[] = {"unknown", ".128k.", ".256k.", ".flac"};

int qualityRank(const std::string& quality) {
  for (int rank = 0; rank < 4; ++rank) {
    if (quality.find(kQualityMarkers[rank]) != std::string::npos) return rank;
  }
  return 4;
}

std::string lowered(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) {
    return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  });
  return text;
}

std::string columnText(sqlite3_stmt* statement, int column) {
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
  return text != nullptr ? text : "";
}

// The element {"track": the tree} of an offline track list, the tree taken from its document; null
// when memory runs out, the tree staying with its document.
JsonNode* trackElement(JsonDocument& track) noexcept {
  JsonNode* element = nullptr;
  try {
    element = newJsonNode(JsonType::Object);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  addJsonMember(element, "track", track.release());
  return element;
}

}  // namespace

void AssetStore::syncWithStore() {
  std::vector<std::int64_t> dropFromCache;
  {
    Statement incomplete = store_->prepare(fmt::format(
        "SELECT t.id,t.size FROM {} t LEFT JOIN {} tc ON tc.id = t.id LEFT JOIN {} tl ON tl.id = t.id WHERE (tc.id IS NOT "
        "NULL OR tl.id IS NOT NULL) AND t.size IS NULL",
        "tracks", "track_cache", "track_locker"));
    std::vector<std::int64_t> ids;
    int code = SQLITE_OK;
    while ((code = sqlite3_step(incomplete.get())) == SQLITE_ROW) ids.push_back(sqlite3_column_int64(incomplete.get(), 0));
    if (code != SQLITE_DONE) throw std::runtime_error(fmt::format("Failed to sync local assets: {}", store_->errorMessage()));
    for (const std::int64_t id : ids) {
      if (cacheIds_.contains(id)) {
        dropFromCache.push_back(id);
        continue;
      }
      std::shared_ptr<Asset> asset = getAsset(id);
      if (!asset) {
        lockerIds_.remove(id);
        continue;
      }
      AssetReader* internal = openInternalReader(asset);
      if (internal != nullptr) addPendingReader(id, internal);
      startDownload(asset);
    }
  }
  {
    Statement orphans = store_->prepare(fmt::format(
        "SELECT c.id FROM {} c LEFT JOIN {} t ON t.id = c.id WHERE t.id IS NULL", "track_cache", "tracks"));
    int code = SQLITE_OK;
    while ((code = sqlite3_step(orphans.get())) == SQLITE_ROW) dropFromCache.push_back(sqlite3_column_int64(orphans.get(), 0));
    if (code != SQLITE_DONE) throw std::runtime_error(fmt::format("Failed to sync cache: {}", store_->errorMessage()));
  }
  {
    const std::int32_t index = std::clamp(settings_.qualityIndex, 0, 3);
    Statement tooHigh = store_->prepare(fmt::format(
        "SELECT c.id, t.stream_quality FROM {} c INNER JOIN {} t WHERE t.id = c.id AND t.stream_quality NOT LIKE '{}%'",
        "track_cache", "tracks", kQualityMarkers[index]));
    int code = SQLITE_OK;
    while ((code = sqlite3_step(tooHigh.get())) == SQLITE_ROW) {
      if (qualityRank(columnText(tooHigh.get(), 1)) > index) dropFromCache.push_back(sqlite3_column_int64(tooHigh.get(), 0));
    }
    if (code != SQLITE_DONE) throw std::runtime_error(fmt::format("Failed to sync cache: {}", store_->errorMessage()));
  }
  std::vector<std::int64_t> lockerWithoutRow;
  {
    Statement missing = store_->prepare(fmt::format(
        "SELECT l.id FROM {} l LEFT JOIN {} t ON t.id = l.id WHERE t.id IS NULL", "track_locker", "tracks"));
    int code = SQLITE_OK;
    while ((code = sqlite3_step(missing.get())) == SQLITE_ROW) lockerWithoutRow.push_back(sqlite3_column_int64(missing.get(), 0));
    if (code != SQLITE_DONE) throw std::runtime_error(fmt::format("Failed to sync locker: {}", store_->errorMessage()));
  }
  for (const std::int64_t id : dropFromCache) {
    cacheIds_.remove(id);
    removeFile(assetPath(id));
  }
  for (const std::int64_t id : lockerWithoutRow) {
    if (std::shared_ptr<Asset> asset = getAsset(id)) cacheAndDownload(asset);
  }
}

void AssetStore::restoreLockerFiles() {
  std::vector<std::int64_t> lost;
  for (const std::int64_t id : lockerIds_.ids()) {
    if (isRegularFile(assetPath(id))) continue;
    std::shared_ptr<Asset> asset = getAsset(id);
    if (!asset) {
      lost.push_back(id);
      continue;
    }
    asset->reset();
    AssetReader* internal = openInternalReader(asset);
    if (internal != nullptr) addPendingReader(id, internal);
    startDownload(asset);
  }
  for (const std::int64_t id : lost) lockerIds_.remove(id);
}

void AssetStore::dropMissingCacheFiles() {
  std::vector<std::int64_t> missing;
  for (const std::int64_t id : cacheIds_.ids()) {
    if (isRegularFile(assetPath(id))) continue;
    if (std::shared_ptr<Asset> asset = getAsset(id)) {
      asset->reset();
      dropAsset(id);
    }
    missing.push_back(id);
  }
  for (const std::int64_t id : missing) cacheIds_.remove(id);
}

void AssetStore::listOfflineTracks(const OfflineResult& result) {
  JsonDocument array;
  try {
    array = JsonDocument(newJsonNode(JsonType::Array));
  } catch (const std::bad_alloc&) {
    logger_->error("Failed to create json array.");
    result(toInt(QueryStatus::OutOfMemory), nullptr, nullptr, -1);
    return;
  }
  Statement select;
  try {
    select = store_->prepare(fmt::format("SELECT json FROM {} a INNER JOIN {} l ON a.id = l.id", "tracks", "track_locker"));
  } catch (const std::exception&) {
    logger_->error("Failed to create list of offline tracks: {}.", store_->errorMessage());
    result(toInt(QueryStatus::DiskError), nullptr, nullptr, -1);
    return;
  }
  JsonNode* last = nullptr;
  std::int32_t count = 0;
  int code = SQLITE_OK;
  while ((code = sqlite3_step(select.get())) == SQLITE_ROW) {
    JsonDocument track = parseJson(columnText(select.get(), 0));
    JsonNode* element = track ? trackElement(track) : nullptr;
    if (element == nullptr) {
      logger_->error("Failed to allocate json structure for locker asset.");
      result(toInt(QueryStatus::OutOfMemory), nullptr, nullptr, -1);
      return;
    }
    if (last == nullptr) {
      array.root()->child = element;
    } else {
      last->next = element;
      element->prev = last;
    }
    last = element;
    ++count;
  }
  if (code != SQLITE_DONE) {
    logger_->error("Failed to create list of offline tracks: {}.", store_->errorMessage());
    result(toInt(QueryStatus::DiskError), nullptr, nullptr, -1);
    return;
  }
  const std::string text = printJson(*array.root());
  result(toInt(QueryStatus::Success), text.c_str(), array.root(), count);
}

bool AssetStore::searchOfflineTracks(const std::string& text, const OfflineResult& result) {
  const std::string needle = lowered(text);
  JsonDocument array;
  try {
    array = JsonDocument(newJsonNode(JsonType::Array));
  } catch (const std::bad_alloc&) {
    logger_->error("Failed to create json array for results.");
    result(toInt(QueryStatus::OutOfMemory), nullptr, nullptr, -1);
    return false;
  }
  std::lock_guard<std::mutex> guard(store_->lock());
  Statement select;
  try {
    select = store_->prepare(fmt::format(
        "SELECT assets.name,assets.artists,assets.json FROM {} assets INNER JOIN {} locker ON assets.id = locker.id", "tracks",
        "track_locker"));
  } catch (const std::exception&) {
    result(toInt(QueryStatus::DiskError), nullptr, nullptr, -1);
    return false;
  }
  JsonNode* last = nullptr;
  std::int32_t count = 0;
  int code = SQLITE_OK;
  while ((code = sqlite3_step(select.get())) == SQLITE_ROW) {
    JsonDocument track = parseJson(columnText(select.get(), 2));
    if (!track) {
      logger_->error("Failed to allocate json structure for locker asset.");
      result(toInt(QueryStatus::OutOfMemory), nullptr, nullptr, -1);
      return false;
    }
    const bool matches = needle.empty() || lowered(columnText(select.get(), 0)).find(needle) != std::string::npos ||
                         lowered(columnText(select.get(), 1)).find(needle) != std::string::npos;
    if (!matches) continue;
    JsonNode* element = trackElement(track);
    if (element == nullptr) {
      logger_->error("Failed to allocate json structure for locker asset.");
      result(toInt(QueryStatus::OutOfMemory), nullptr, nullptr, -1);
      return false;
    }
    if (last == nullptr) {
      array.root()->child = element;
    } else {
      last->next = element;
      element->prev = last;
    }
    last = element;
    ++count;
  }
  if (code != SQLITE_DONE) {
    logger_->error("Failed to search {}: {}.", text, store_->errorMessage());
    result(toInt(QueryStatus::DiskError), nullptr, nullptr, -1);
    return false;
  }
  const std::string printed = printJson(*array.root());
  result(toInt(QueryStatus::Success), printed.c_str(), array.root(), count);
  return true;
}

}  // namespace beatport
