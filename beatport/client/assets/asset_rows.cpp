// The asset store's rows: a track's service JSON as its row, the check of a block file against its
// stored size, the order of eviction and the removal of a track.
#include <fmt/format.h>

#include "beatport/client/assets/asset_store.h"
#include "beatport/client/core/support/file_system.h"

namespace beatport {
namespace {

// The pointer given back aims into the node's own text, so it holds only while that node lives
// unchanged. Null means there is no such string member, which saveTrack keeps apart from an empty
// string.
const char* textMember(const JsonNode* object, const char* key) {
  const JsonNode* member = getStringMember(object, key);
  return member != nullptr ? member->text.c_str() : nullptr;
}

}  // namespace

// Turns the service JSON into one row and inserts or updates it; a failure comes out as
// std::runtime_error. It changes the caller's tree, which has lost its "location" afterwards. It
// takes the store's lock itself, so a caller must not hold that lock already.
void AssetStore::saveTrack(std::int64_t id, JsonNode& json) {
  const JsonNode* lengthMember = getIntegerMember(&json, "length_ms");
  const JsonNode* qualityMember = getStringMember(&json, "stream_quality");
  // Full tracks need all three members, and the checks run before anything is changed, so a
  // refused track leaves both the tree and the table as they were. Without fullTrack nothing is
  // required, because fixed values stand in further down.
  if (settings_.fullTrack) {
    if (lengthMember == nullptr) throw std::runtime_error(fmt::format("Track {} save error: No 'length_ms'.", id));
    if (qualityMember == nullptr) throw std::runtime_error(fmt::format("Track {} save error: No 'stream_quality'.", id));
    logger_->debug("Track streaming quality: {}", qualityMember->text);
    if (getStringMember(&json, "location") == nullptr) {
      throw std::runtime_error(fmt::format("Track {} save error: No 'location'.", id));
    }
  }
  std::string artists;
  if (const JsonNode* list = getArrayMember(&json, "artists")) {
    for (const JsonNode* artist = list->child; artist != nullptr; artist = artist->next) {
      const JsonNode* name = getStringMember(artist, "name");
      // An artist without a name is passed over together with its comma: A, a nameless one and B
      // give "A,B".
      if (name == nullptr) continue;
      artists += name->text;
      if (artist->next != nullptr) artists += ",";
    }
  }
  const JsonNode* bpm = getIntegerMember(&json, "bpm");
  const JsonNode* release = getObjectMember(&json, "release");
  const char* nameMember = textMember(&json, "name");
  const std::string name = nameMember != nullptr ? nameMember : "";
  const char* key = textMember(getObjectMember(&json, "key"), "name");
  const char* artwork = textMember(getObjectMember(release, "image"), "uri");
  const char* releaseName = textMember(release, "name");
  const char* genre = textMember(getObjectMember(&json, "genre"), "name");
  // The row holds bare pointers, so these copies have to stay in scope until it is written.
  // Whether a member was there is still told by the first pointer: a missing key becomes a null
  // column, an empty one an empty text.
  const std::string keyText = key != nullptr ? key : "";
  const std::string artworkText = artwork != nullptr ? artwork : "";
  const std::string releaseText = releaseName != nullptr ? releaseName : "";
  const std::string genreText = genre != nullptr ? genre : "";
  // Both members were checked above when fullTrack is set, so neither is null here. Otherwise the
  // length is fixed at 120000 ms, the two minutes that the quality text names.
  const std::int64_t lengthMs = settings_.fullTrack ? lengthMember->integer : 120000;
  const std::string quality = settings_.fullTrack ? qualityMember->text : "2_min_preview";

  // Has to come before printJson, or the location would end up in the stored JSON text.
  removeJsonMember(&json, "location");
  const std::string stored = printJson(json);

  TrackRow row;
  row.id = id;
  row.name = nameMember != nullptr ? name.c_str() : nullptr;
  row.artists = artists.c_str();
  row.lengthMs = lengthMs;
  row.streamQuality = quality.c_str();
  row.bpm = bpm != nullptr ? bpm->integer : 0;
  row.key = key != nullptr ? keyText.c_str() : nullptr;
  row.albumArtwork = artwork != nullptr ? artworkText.c_str() : nullptr;
  row.releaseName = releaseName != nullptr ? releaseText.c_str() : nullptr;
  row.genre = genre != nullptr ? genreText.c_str() : nullptr;
  row.json = stored.c_str();

  // One lock covers the look for the row and the write, so no other holder of the lock can add the
  // same id in between and turn the insert into a duplicate.
  std::lock_guard<std::mutex> guard(store_->lock());
  const RowResult result = store_->rowExists("tracks", id) ? tracks_.updateRow(row) : tracks_.insertRow(row);
  if (!result.ok) throw std::runtime_error(result.error);
}

// getAsset runs this on a new asset before other threads can find it. The asset leaves marked
// unreadable if the query fails, marked stored if the file fits the stored size, and reset in all
// other cases.
void AssetStore::verifyDownloadedSize(Asset& asset) {
  std::optional<std::uint64_t> stored;
  try {
    Statement statement = store_->prepare(fmt::format("SELECT size FROM {} WHERE id = ? AND size IS NOT NULL", "tracks"));
    int code = sqlite3_bind_int64(statement.get(), 1, asset.id());
    if (code == SQLITE_OK) code = sqlite3_step(statement.get());
    if (code == SQLITE_ROW) {
      // A negative size is raised to 0 before the cast, since -1 would otherwise become a huge
      // unsigned number. 0 then counts as not downloaded.
      stored = static_cast<std::uint64_t>(std::max<sqlite3_int64>(0, sqlite3_column_int64(statement.get(), 0)));
    } else if (code != SQLITE_DONE) {
      throw std::runtime_error(store_->errorMessage());
    }
  } catch (const std::exception& error) {
    // Without the stored size nothing is known about the file: it is kept as it is.
    logger_->warn("Failed to get size of asset {}: {}", asset.id(), error.what());
    asset.markUnreadable(toInt(LoadStatus::DiskError), queryStatusText(QueryStatus::DiskError));
    return;
  }
  if (stored && *stored != 0) {
    const std::uint64_t size = fileSize(asset.path()).value_or(0);
    // The file may be up to one block longer than the stored size, because it is written in whole
    // blocks. For a stored size of 5000, five blocks make 5120 bytes, which passes; 4999 and 6025
    // do not. A file whose size can't be had counts as 0 and fails.
    if (size >= *stored && size <= *stored + kBlockBytes) {
      asset.markStored(*stored);
      return;
    }
  }
  logger_->debug("File of asset {} not downloaded.", asset.id());
  asset.reset();
}

// Least played tracks come first, and tracks with equal plays come in no set order. The inner join
// leaves out an id that is in only one of the two tables.
std::vector<std::int64_t> AssetStore::evictionOrder() {
  Statement statement = store_->prepare(fmt::format(
      "SELECT a.id,a.num_plays FROM {} a INNER JOIN {} c ON a.id = c.id ORDER BY a.num_plays ASC", "tracks", "track_cache"));
  std::vector<std::int64_t> ids;
  int code = SQLITE_OK;
  while ((code = sqlite3_step(statement.get())) == SQLITE_ROW) {
    const std::int64_t id = sqlite3_column_int64(statement.get(), 0);
    if (id == 0) break;
    ids.push_back(id);
  }
  // SQLITE_ROW is still in code when the loop was left at an id of 0, which ends the list without
  // being an error.
  if (code != SQLITE_ROW && code != SQLITE_DONE) throw std::runtime_error(store_->errorMessage());
  return ids;
}

// The result speaks for the locker or cache entry, not for the track's row: an id in neither table
// gives false although the row's delete has run.
bool AssetStore::deleteTrack(std::int64_t id) {
  {
    Statement statement = store_->prepare(fmt::format("DELETE FROM {} WHERE id = {}", "tracks", id));
    sqlite3_step(statement.get());
  }
  const auto removeFrom = [&](IdTable& table, const char* name) {
    Statement statement = store_->prepare(fmt::format("DELETE FROM {} WHERE id = {}", name, id));
    sqlite3_step(statement.get());
    return table.remove(id);
  };
  // The locker is asked first and the cache only when the id isn't there, so one call takes the id
  // out of one table at most.
  if (lockerIds_.contains(id)) return removeFrom(lockerIds_, "track_locker");
  if (cacheIds_.contains(id)) return removeFrom(cacheIds_, "track_cache");
  return false;
}

}  // namespace beatport
