#pragma once
// The assets of one signed-in user (or of the guest): the open assets and readers, the streaming
// cache and the offline locker with their tables, the downloads that fill the block files, the
// start-up reconciliation of tables and files, and the listing and search of locker tracks.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "beatport/client/analytics/play_event_data.h"
#include "beatport/client/assets/asset.h"
#include "beatport/client/assets/reader_callback_record.h"
#include "beatport/client/http/http_client.h"
#include "beatport/client/json/json_node.h"
#include "beatport/client/store/data_store.h"
#include "beatport/client/store/id_table.h"
#include "beatport/client/store/track_table.h"

namespace beatport {

class client_impl;

struct AssetStoreSettings {
  std::uint64_t userId = 0;
  std::string folder;
  std::string extension = "trk";
  std::uint64_t cacheCapacity = 20;
  std::uint64_t lockerCapacity = 0;
  std::uint32_t maxOpenReaders = 0;
  std::int32_t qualityIndex = 0;
  bool fullTrack = false;
};

// The answer of a locker listing: (code, compact text or null, the array or null, count).
using OfflineResult = std::function<void(std::int32_t code, const char* text, const JsonNode* json, std::int32_t count)>;

class AssetStore : public std::enable_shared_from_this<AssetStore> {
 public:
  // Makes the asset folder, the tables and statements, and runs the start-up reconciliation.
  // Throws std::runtime_error when a start-up query fails.
  static std::shared_ptr<AssetStore> create(client_impl& impl, std::shared_ptr<DataStore> store, AssetStoreSettings settings);
  ~AssetStore();
  AssetStore(const AssetStore&) = delete;
  AssetStore& operator=(const AssetStore&) = delete;

  // Readers.
  std::shared_ptr<Asset> getAsset(std::int64_t id);
  AssetReader* openReader(std::int64_t id, const ReaderCallbackRecord& record, bool hasQuality, std::int32_t quality);
  bool openLockerReader(std::int64_t id, const ReaderCallbackRecord& record);
  bool closeReader(AssetReader* reader);
  void closeDownloadReaders(const std::shared_ptr<Asset>& asset);
  AssetReader* openInternalReader(const std::shared_ptr<Asset>& asset);
  AssetReader* createReader(const std::shared_ptr<Asset>& asset, const ReaderCallbackRecord& record);

  // Downloads, cache and locker.
  bool cacheAndDownload(const std::shared_ptr<Asset>& asset);
  bool makeRoomInCache();
  bool startDownload(const std::weak_ptr<Asset>& asset);
  bool removeFromLocker(std::int64_t id);
  void removeOrphanFiles();

  // Rows.
  void saveTrack(std::int64_t id, JsonNode& json);
  void verifyDownloadedSize(Asset& asset);
  std::vector<std::int64_t> evictionOrder();
  bool deleteTrack(std::int64_t id);

  // Start-up reconciliation and the locker's tracks.
  void syncWithStore();
  void restoreLockerFiles();
  void dropMissingCacheFiles();
  void listOfflineTracks(const OfflineResult& result);
  bool searchOfflineTracks(const std::string& text, const OfflineResult& result);

  // For play analytics and the streaming library.
  PlayEventData getPlayEventData(std::uint64_t reader);
  std::string statusTextOf(AssetReader* reader);
  std::size_t openAssetCount();
  bool isOpenReader(AssetReader* reader);

  const AssetStoreSettings& settings() const noexcept { return settings_; }
  DataStore& store() noexcept { return *store_; }
  IdTable& cacheIds() noexcept { return cacheIds_; }
  IdTable& lockerIds() noexcept { return lockerIds_; }
  TrackTable& tracks() noexcept { return tracks_; }
  std::string assetPath(std::int64_t id) const;

 private:
  AssetStore(client_impl& impl, std::shared_ptr<DataStore> store, AssetStoreSettings settings);
  void startUp();
  std::shared_ptr<Asset> makeAsset(std::int64_t id);
  void dropAsset(std::int64_t id);
  void addPendingReader(std::int64_t id, AssetReader* reader);
  void onMetadata(const std::weak_ptr<Asset>& asset, Response& response);
  std::size_t onDownloadData(const std::weak_ptr<Asset>& asset, const std::uint8_t* block, std::size_t size,
                             std::uint64_t received, std::uint64_t announced);
  void onDownloadDone(const std::weak_ptr<Asset>& asset, Response& response);
  void downloadFailed(const std::weak_ptr<Asset>& asset, const Response& response);
  void finishDownload(const std::weak_ptr<Asset>& asset, std::int32_t code, const std::string& text);

  client_impl& impl_;
  std::shared_ptr<ILogger> logger_;
  HttpClient& dispatcher_;
  std::shared_ptr<DataStore> store_;
  AssetStoreSettings settings_;
  // The maps are changed by request threads and callers' threads alike; their lock is taken last.
  std::mutex mapsLock_;
  std::unordered_map<std::int64_t, std::shared_ptr<Asset>> openAssets_;
  std::unordered_map<AssetReader*, std::int64_t> openReaders_;
  std::map<std::int64_t, std::set<AssetReader*>> pendingDownloads_;
  IdTable cacheIds_;
  IdTable lockerIds_;
  TrackTable tracks_;
  Statement metadataQuery_;
};

}  // namespace beatport
