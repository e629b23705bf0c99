// The asset store's open assets and readers.
#include "beatport/client/assets/asset_store.h"

#include <fmt/format.h>

#include <algorithm>

#include "beatport/client/core/impl/client_impl.h"
#include "beatport/client/core/support/deferred_callbacks.h"
#include "beatport/client/core/support/file_system.h"

namespace beatport {
namespace {

// Tells a caller that it gets no reader: both counts are -1 and the handle is null. The record and
// code are captured by value, because delivery may come after the refusing call has returned.
void refuse(const ReaderCallbackRecord& record, LoadStatus status) {
  if (record.callback == nullptr) return;
  DeferredCallbacks::deliver([record, code = toInt(status)] {
    record.callback(record.owner, record.user, record.trackId, code, -1, -1, nullptr);
  });
}

}  // namespace

// The start-up work runs on a fully built store. If it throws, the shared pointer destroys the
// store through its normal destructor and the exception reaches the caller.
std::shared_ptr<AssetStore> AssetStore::create(client_impl& impl, std::shared_ptr<DataStore> store, AssetStoreSettings settings) {
  std::shared_ptr<AssetStore> assets(new AssetStore(impl, std::move(store), std::move(settings)));
  assets->startUp();
  return assets;
}

// The id tables, the track table and the prepared query are all built from store_, and the tables
// also read settings_. Members are initialised in the order of their declaration, so these two
// must stay declared ahead of them. The client's dispatcher must exist by now, as it is
// dereferenced here.
AssetStore::AssetStore(client_impl& impl, std::shared_ptr<DataStore> store, AssetStoreSettings settings)
    : impl_(impl),
      logger_(impl.logger),
      dispatcher_(*impl.dispatcher),
      store_(std::move(store)),
      settings_(std::move(settings)),
      cacheIds_(*store_, settings_.cacheCapacity, "track_cache"),
      lockerIds_(*store_, settings_.lockerCapacity, "track_locker"),
      tracks_(*store_),
      metadataQuery_(store_->prepare(fmt::format("SELECT stream_quality,length_ms FROM {} WHERE id = ?", "tracks"))) {
  // With a load factor of 1, the reserve makes room for maxOpenReaders entries without a rehash.
  openReaders_.max_load_factor(1.0f);
  openReaders_.reserve(settings_.maxOpenReaders);
  if (!makePrivateFolder(settings_.folder)) {
    throw std::runtime_error(fmt::format("Cannot make the track folder {}", settings_.folder));
  }
}

AssetStore::~AssetStore() {
  std::unordered_map<std::int64_t, std::shared_ptr<Asset>> assets;
  {
    // The assets are moved out under the lock but released after it, so that nothing set off by an
    // asset's end runs while mapsLock_ is held. The other two maps hold plain reader pointers and
    // own nothing.
    std::lock_guard<std::mutex> guard(mapsLock_);
    assets.swap(openAssets_);
    openReaders_.clear();
    pendingDownloads_.clear();
  }
  assets.clear();
}

void AssetStore::startUp() {
  cacheIds_.load();
  lockerIds_.load();
  removeOrphanFiles();
  syncWithStore();
  restoreLockerFiles();
  dropMissingCacheFiles();
}

// The name depends on the id alone within one set of settings: folder "/a", id 42 and extension
// "x" give "/a/42.x". verifyDownloadedSize relies on this to find a file again after a restart.
std::string AssetStore::assetPath(std::int64_t id) const {
  return fmt::format("{}/{}.{}", settings_.folder, id, settings_.extension);
}

// The hooks capture the store itself and may run only while it lives. The function that takes
// closed readers captures the client instead, so it doesn't depend on the store; the client has to
// outlive the assets.
std::shared_ptr<Asset> AssetStore::makeAsset(std::int64_t id) {
  AssetHooks hooks;
  hooks.openedReader = [this](std::int64_t track) { tracks_.openedReader(track); };
  hooks.downloadComplete = [this](std::int64_t track, std::uint64_t size) { tracks_.downloadComplete(track, size); };
  hooks.deletedAsset = [this](std::int64_t track) { tracks_.deletedAsset(track); };
  client_impl* impl = &impl_;
  return std::make_shared<Asset>(id, assetPath(id), std::move(hooks), [impl](std::unique_ptr<AssetReader> reader) {
    std::lock_guard<std::mutex> guard(impl->retiredLock);
    // Ownership moves to the client's list, which keeps the reader's memory and so its address
    // from being reused.
    impl->retiredReaders.push_back(std::move(reader));
  });
}

// Making and checking an asset involves the database and the disk, so it is done without
// mapsLock_. Two threads may therefore both make one for the same id; emplace keeps the first, and
// both callers get that one. Null means the asset could not be made.
std::shared_ptr<Asset> AssetStore::getAsset(std::int64_t id) {
  {
    std::lock_guard<std::mutex> guard(mapsLock_);
    const auto found = openAssets_.find(id);
    if (found != openAssets_.end()) return found->second;
  }
  std::shared_ptr<Asset> asset;
  try {
    asset = makeAsset(id);
  } catch (const std::exception&) {
    return nullptr;
  }
  verifyDownloadedSize(*asset);
  std::lock_guard<std::mutex> guard(mapsLock_);
  const auto [entry, inserted] = openAssets_.emplace(id, asset);
  return entry->second;  // an asset made meanwhile by another thread wins
}

// Gives up the map's share only. An asset still held elsewhere lives until its last holder lets
// go.
void AssetStore::dropAsset(std::int64_t id) {
  std::lock_guard<std::mutex> guard(mapsLock_);
  openAssets_.erase(id);
}

// Readers kept here are not in openReaders_: they don't count towards maxOpenReaders, and
// closeReader treats them as unopened. closeDownloadReaders is what takes them out again.
void AssetStore::addPendingReader(std::int64_t id, AssetReader* reader) {
  std::lock_guard<std::mutex> guard(mapsLock_);
  pendingDownloads_[id].insert(reader);
}

// Gives a reader that the caller closes with closeReader, or null after a refusal has been
// reported to the record's callback. mapsLock_ is taken several times on the way, so it must not
// be held on entry.
AssetReader* AssetStore::openReader(std::int64_t id, const ReaderCallbackRecord& record, bool hasQuality, std::int32_t quality) {
  bool tooMany = false;
  {
    std::lock_guard<std::mutex> guard(mapsLock_);
    // An early check that spares the work of making an asset. With a limit of 2, a call passes at
    // 0 or 1 open readers and is refused at 2.
    tooMany = openReaders_.size() >= settings_.maxOpenReaders;
  }
  if (tooMany) {
    logger_->warn("Too many assets open");
    refuse(record, LoadStatus::TooManyTracksOpen);
    return nullptr;
  }
  std::shared_ptr<Asset> asset = getAsset(id);
  if (!asset) {
    logger_->error("Failed to open asset {}.", id);
    refuse(record, LoadStatus::DiskError);
    return nullptr;
  }
  if (hasQuality) asset->setQuality(quality);
  AssetReader* reader = nullptr;
  bool canOpen = false;
  {
    std::lock_guard<std::mutex> guard(mapsLock_);
    const auto found = openAssets_.find(id);
    // The lock was free since the first check, so the count may have grown and another thread may
    // have closed the asset. Comparing the pointers also catches a different asset that has since
    // taken the same id.
    canOpen = openReaders_.size() < settings_.maxOpenReaders && found != openAssets_.end() && found->second == asset;
  }
  if (canOpen) {
    reader = createReader(asset, record);
    if (reader != nullptr) {
      std::lock_guard<std::mutex> guard(mapsLock_);
      openReaders_.emplace(reader, id);
    }
  }
  if (reader == nullptr) {
    logger_->error("Failed to open reader.");
    refuse(record, LoadStatus::OutOfMemory);
    // An asset that was opened just for this call would otherwise stay in the map with nobody
    // reading it.
    if (!asset->hasReaders()) {
      logger_->debug("Closing asset {}.", id);
      dropAsset(id);
    }
    return nullptr;
  }
  logger_->debug("Opened reader {} for asset {}.", fmt::ptr(reader), id);
  const AssetStatus status = asset->status();
  switch (status.state) {
    case AssetState::Failed:
      reader->report(status.resultCode, 0);
      break;
    case AssetState::Downloaded:
      // Set ahead of the report, so that a callback that reads at once already finds the end of
      // data. For a size of 5000, a read at offset 5000 then gives -2 with endOfData set.
      reader->complete.store(true);
      reader->report(toInt(LoadStatus::FullyLoaded), static_cast<std::int32_t>(status.size));
      break;
    case AssetState::Requested:
    case AssetState::Downloading:
      break;
    case AssetState::NotDownloaded:
      // If the download can't be started, the callback hears of it with a null handle, yet the
      // reader stays open and is still returned.
      if (!cacheAndDownload(asset)) refuse(record, LoadStatus::DiskError);
      break;
  }
  return reader;
}

// Puts a track in the locker and starts its download if needed. The readers are not handed back
// but wait in pendingDownloads_. True also comes back for an asset that has already failed, whose
// error then arrives through the callback alone.
bool AssetStore::openLockerReader(std::int64_t id, const ReaderCallbackRecord& record) {
  std::shared_ptr<Asset> asset = getAsset(id);
  if (!asset) {
    logger_->error("Failed to open asset {}.", id);
    refuse(record, LoadStatus::DiskError);
    return false;
  }
  const bool gated = asset->gate().enter();
  // Leaves the gate on every return path, but only if it was entered. Being declared after the
  // shared pointer, it is destroyed first, so its reference stays valid even when the asset has
  // left the map.
  struct Leave {
    Asset& asset;
    bool gated;
    ~Leave() {
      if (gated) asset.gate().leave();
    }
  } leave{*asset, gated};

  AssetReader* lockerReader = createReader(asset, record);
  AssetReader* internal = openInternalReader(asset);
  // Both readers are registered before the locker checks, because closeDownloadReaders finds them
  // only through this map.
  if (lockerReader != nullptr) addPendingReader(id, lockerReader);
  if (internal != nullptr) addPendingReader(id, internal);
  if (lockerReader == nullptr) {
    refuse(record, LoadStatus::OutOfMemory);
    return false;
  }
  if (internal == nullptr) {
    closeDownloadReaders(asset);
    refuse(record, LoadStatus::OutOfMemory);
    return false;
  }
  // An id already in the locker skips both branches. A cached one leaves the cache before it is
  // added, so that it doesn't stand in both tables, and a full locker is noticed before the cache
  // is touched.
  if (!lockerIds_.contains(id) && !lockerIds_.full()) {
    if (cacheIds_.contains(id) && !cacheIds_.remove(id)) {
      logger_->error("Failed to remove {} from cache.", id);
      closeDownloadReaders(asset);
      refuse(record, LoadStatus::DiskError);
      return false;
    }
    if (!lockerIds_.add(id)) {
      logger_->error("Database failed to insert asset {}: {}", id, store_->errorMessage());
      closeDownloadReaders(asset);
      refuse(record, LoadStatus::DiskError);
      return false;
    }
  } else if (!lockerIds_.contains(id)) {
    logger_->warn("Asset {} can't be added to locker because the locker is full.", id);
    closeDownloadReaders(asset);
    refuse(record, LoadStatus::LockerFull);
    return false;
  }
  const AssetStatus status = asset->status();
  switch (status.state) {
    case AssetState::Failed:
      // The report goes first, while the reader is still registered. closeDownloadReaders doesn't
      // call silence as closeReader does.
      lockerReader->report(status.resultCode, 0);
      closeDownloadReaders(asset);
      break;
    case AssetState::Downloaded:
      lockerReader->complete.store(true);
      lockerReader->report(toInt(LoadStatus::FullyLoaded), static_cast<std::int32_t>(status.size));
      closeDownloadReaders(asset);
      break;
    case AssetState::Requested:
    case AssetState::Downloading:
      break;
    case AssetState::NotDownloaded:
      startDownload(asset);
      break;
  }
  return true;
}

// The handle serves only as a map key until it is found, so an unknown or already closed one is
// never dereferenced; it gives a warning and true. False means that the asset was no longer in the
// map or did not remove the reader.
bool AssetStore::closeReader(AssetReader* reader) {
  std::int64_t id = 0;
  std::shared_ptr<Asset> asset;
  {
    std::lock_guard<std::mutex> guard(mapsLock_);
    const auto found = openReaders_.find(reader);
    if (found == openReaders_.end()) {
      id = -1;
    } else {
      id = found->second;
      const auto open = openAssets_.find(id);
      if (open != openAssets_.end()) asset = open->second;
    }
  }
  if (id == -1) {
    logger_->warn("Attempted to close unopened reader {}.", fmt::ptr(reader));
    return true;
  }
  logger_->debug("Closing reader {} for asset {}.", fmt::ptr(reader), id);
  // Comes before the removal, so a report still waiting for delivery finds the flag set and is
  // dropped.
  reader->silence();
  const bool removed = asset && asset->removeReader(reader);
  bool othersOpen = false;
  {
    std::lock_guard<std::mutex> guard(mapsLock_);
    openReaders_.erase(reader);
    othersOpen = std::any_of(openReaders_.begin(), openReaders_.end(), [id](const auto& entry) { return entry.second == id; });
  }
  if (!othersOpen && asset) {
    const AssetState state = asset->state();
    if (state == AssetState::Requested || state == AssetState::Downloading) asset->gate().stop();
    // The asset is asked itself, since readers made by openLockerReader are missing from
    // openReaders_ and may still need it.
    if (!asset->hasReaders()) {
      logger_->debug("Closing asset {}.", id);
      std::lock_guard<std::mutex> guard(mapsLock_);
      const auto open = openAssets_.find(id);
      // getAsset may have put another asset under this id in the meantime; that one has to stay.
      if (open != openAssets_.end() && open->second == asset) openAssets_.erase(open);
    }
  }
  return removed;
}

// Must be called without mapsLock_, which it takes again for each asset it drops.
void AssetStore::closeDownloadReaders(const std::shared_ptr<Asset>& asset) {
  std::set<AssetReader*> readers;
  {
    std::lock_guard<std::mutex> guard(mapsLock_);
    const auto found = pendingDownloads_.find(asset->id());
    if (found == pendingDownloads_.end()) return;
    // The whole set is taken out in one locked step, so of two threads finishing the same track
    // only one closes its readers and the other finds nothing.
    readers.swap(found->second);
    pendingDownloads_.erase(found);
  }
  for (AssetReader* reader : readers) {
    logger_->debug("Closing internal reader {} for asset {}.", fmt::ptr(reader), asset->id());
    asset->removeReader(reader);
    // Asked after each removal: with two pending readers and no others, the asset leaves the map
    // at the second.
    if (!asset->hasReaders()) {
      logger_->debug("Closing asset {}.", asset->id());
      std::lock_guard<std::mutex> guard(mapsLock_);
      const auto open = openAssets_.find(asset->id());
      if (open != openAssets_.end() && open->second == asset) openAssets_.erase(open);
    }
  }
}

// The record gets the track id, so that trackId answers for this reader too. Registering the
// reader is left to the caller.
AssetReader* AssetStore::openInternalReader(const std::shared_ptr<Asset>& asset) {
  logger_->debug("Opening internal reader for asset {}.", asset->id());
  ReaderCallbackRecord none;
  none.trackId = asset->id();
  return createReader(asset, none);
}

// Running out of memory becomes null, which the callers report as OutOfMemory. Other exceptions
// pass through.
AssetReader* AssetStore::createReader(const std::shared_ptr<Asset>& asset, const ReaderCallbackRecord& record) {
  try {
    return asset->createReader(record);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

PlayEventData AssetStore::getPlayEventData(std::uint64_t reader) {
  std::int64_t id = 0;
  {
    std::lock_guard<std::mutex> guard(mapsLock_);
    const auto found = openReaders_.find(reinterpret_cast<AssetReader*>(reader));
    if (found == openReaders_.end()) return {};
    id = found->second;
  }
  // metadataQuery_ is one statement shared by all calls, so binding, stepping and reading happen
  // under the store's lock. mapsLock_ has been released by now, so the two locks are never nested
  // here.
  std::lock_guard<std::mutex> guard(store_->lock());
  sqlite3_stmt* statement = metadataQuery_.get();
  sqlite3_bind_int64(statement, 1, id);
  PlayEventData data;
  // A row without a stream quality is treated like a missing row, and the result stays not valid.
  if (sqlite3_step(statement) == SQLITE_ROW && sqlite3_column_text(statement, 0) != nullptr) {
    data.valid = true;
    data.trackId = static_cast<std::uint64_t>(id);
    data.streamQuality = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
    data.lengthMs = static_cast<std::uint64_t>(std::max<sqlite3_int64>(0, sqlite3_column_int64(statement, 1)));
  } else {
    logger_->error("Analytics failed to add metadata to track {}: {}.", id, store_->errorMessage());
  }
  // Needed on both paths: SQLite refuses to bind to a statement that was stepped and not reset.
  // The column text is read before this, as its pointer doesn't outlast the reset.
  sqlite3_reset(statement);
  return data;
}

// Empty text also stands for a reader that isn't open or whose asset has left the map. The shared
// pointer keeps the asset alive while its status is read without the lock.
std::string AssetStore::statusTextOf(AssetReader* reader) {
  std::shared_ptr<Asset> asset;
  {
    std::lock_guard<std::mutex> guard(mapsLock_);
    const auto found = openReaders_.find(reader);
    if (found == openReaders_.end()) return {};
    const auto open = openAssets_.find(found->second);
    if (open == openAssets_.end()) return {};
    asset = open->second;
  }
  return asset->status().resultText;
}

// Counts assets, not readers: two readers on one track make one.
std::size_t AssetStore::openAssetCount() {
  std::lock_guard<std::mutex> guard(mapsLock_);
  return openAssets_.size();
}

// Compares addresses only, so any pointer may be asked about. Readers waiting in pendingDownloads_
// give false.
bool AssetStore::isOpenReader(AssetReader* reader) {
  std::lock_guard<std::mutex> guard(mapsLock_);
  return openReaders_.count(reader) != 0;
}

}  // namespace beatport
