#include "beatport/client/store/track_table.h"

#include <fmt/format.h>

#include <ctime>

namespace beatport {
namespace {

void bindText(sqlite3_stmt* statement, int index, const char* text) {
  if (text == nullptr) {
    sqlite3_bind_null(statement, index);
  } else {
    sqlite3_bind_text(statement, index, text, -1, SQLITE_STATIC);
  }
}

}  // namespace

TrackTable::TrackTable(DataStore& store)
    : store_(store),
      countPlay_(store.prepare(fmt::format("UPDATE '{}' SET num_plays = num_plays + 1 WHERE id = ?", "tracks"))),
      setSize_(store.prepare(fmt::format("UPDATE {} SET size = :size WHERE id = :id", "tracks"))),
      clearSize_(store.prepare(fmt::format("UPDATE {} SET size = null WHERE id = ?", "tracks"))),
      insert_(store.prepare(fmt::format("INSERT INTO {} VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)", "tracks"))),
      update_(store.prepare(fmt::format(
          "UPDATE {} SET name=?,artists=?,length_ms=?,stream_quality=?,bpm=?,key=?,album_artwork=?,release_name=?,"
          "genre=?,json=? WHERE id=?",
          "tracks"))) {}

RowResult TrackTable::insertRow(const TrackRow& row) {
  sqlite3_stmt* statement = insert_.get();
  sqlite3_clear_bindings(statement);
  sqlite3_bind_int64(statement, 1, row.id);
  bindText(statement, 2, row.name);
  bindText(statement, 3, row.artists);
  sqlite3_bind_int64(statement, 4, 1);
  sqlite3_bind_int64(statement, 5, row.lengthMs);
  bindText(statement, 6, row.streamQuality);
  sqlite3_bind_int64(statement, 7, row.bpm);
  bindText(statement, 9, row.key);
  bindText(statement, 11, row.albumArtwork);
  bindText(statement, 12, row.releaseName);
  bindText(statement, 13, row.genre);
  sqlite3_bind_int(statement, 14, static_cast<int>(std::time(nullptr)));
  bindText(statement, 16, row.json);
  const int code = sqlite3_step(statement);
  sqlite3_reset(statement);
  if (code == SQLITE_DONE) return {true, {}};
  return {false, fmt::format("Failed inserting row for track {} in {}: {}", row.id, "tracks", store_.errorMessage())};
}

RowResult TrackTable::updateRow(const TrackRow& row) {
  sqlite3_stmt* statement = update_.get();
  bindText(statement, 1, row.name);
  bindText(statement, 2, row.artists);
  sqlite3_bind_int64(statement, 3, row.lengthMs);
  bindText(statement, 4, row.streamQuality);
  sqlite3_bind_int64(statement, 5, row.bpm);
  bindText(statement, 6, row.key);
  bindText(statement, 7, row.albumArtwork);
  bindText(statement, 8, row.releaseName);
  bindText(statement, 9, row.genre);
  bindText(statement, 10, row.json);
  sqlite3_bind_int64(statement, 11, row.id);
  const int code = sqlite3_step(statement);
  sqlite3_reset(statement);
  if (code == SQLITE_DONE) return {true, {}};
  return {false, fmt::format("Failed updating row for track {} in {}: {}", row.id, "tracks", store_.errorMessage())};
}

void TrackTable::openedReader(std::int64_t id) {
  std::lock_guard<std::mutex> guard(store_.lock());
  sqlite3_stmt* statement = countPlay_.get();
  sqlite3_bind_int64(statement, 1, id);
  if (sqlite3_step(statement) != SQLITE_DONE) {
    store_.logger().warn("Database hook 'opened_reader' failed: {}", store_.errorMessage());
  }
  sqlite3_reset(statement);
}

void TrackTable::downloadComplete(std::int64_t id, std::uint64_t size) {
  std::lock_guard<std::mutex> guard(store_.lock());
  sqlite3_stmt* statement = setSize_.get();
  const int sizeIndex = sqlite3_bind_parameter_index(statement, ":size");
  const int idIndex = sqlite3_bind_parameter_index(statement, ":id");
  if (sqlite3_bind_int64(statement, sizeIndex, static_cast<sqlite3_int64>(size)) != SQLITE_OK ||
      sqlite3_bind_int64(statement, idIndex, id) != SQLITE_OK || sqlite3_step(statement) != SQLITE_DONE) {
    store_.logger().warn("Database hook 'download_complete' failed: {}", store_.errorMessage());
  }
  sqlite3_reset(statement);
}

void TrackTable::deletedAsset(std::int64_t id) {
  std::lock_guard<std::mutex> guard(store_.lock());
  sqlite3_stmt* statement = clearSize_.get();
  if (sqlite3_bind_int64(statement, 1, id) != SQLITE_OK || sqlite3_step(statement) != SQLITE_DONE) {
    store_.logger().warn("Database hook 'deleted_asset' failed: {}", store_.errorMessage());
  }
  sqlite3_reset(statement);
}

}  // namespace beatport
