#pragma once
// The prepared statements on "tracks": inserting and updating a track's row, and the three hooks
// that every asset calls (a reader opened, the download complete, the asset reset or failed).
#include <cstdint>
#include <string>

#include "beatport/client/store/data_store.h"
#include "beatport/client/store/row_result.h"

namespace beatport {

struct TrackRow {
  std::int64_t id = 0;
  const char* name = nullptr;
  const char* artists = nullptr;
  std::int64_t lengthMs = 0;
  const char* streamQuality = nullptr;
  std::int64_t bpm = 0;
  const char* key = nullptr;
  const char* albumArtwork = nullptr;
  const char* releaseName = nullptr;
  const char* genre = nullptr;
  const char* json = nullptr;
};

class TrackTable {
 public:
  explicit TrackTable(DataStore& store);
  TrackTable(const TrackTable&) = delete;
  TrackTable& operator=(const TrackTable&) = delete;

  // The caller holds the store's lock.
  RowResult insertRow(const TrackRow& row);
  RowResult updateRow(const TrackRow& row);

  // The hooks take the store's lock themselves.
  void openedReader(std::int64_t id);
  void downloadComplete(std::int64_t id, std::uint64_t size);
  void deletedAsset(std::int64_t id);

  DataStore& store() const noexcept { return store_; }

 private:
  DataStore& store_;
  // Prepared in this order, finalized in the reverse order.
  Statement countPlay_;
  Statement setSize_;
  Statement clearSize_;
  Statement insert_;
  Statement update_;
};

}  // namespace beatport
