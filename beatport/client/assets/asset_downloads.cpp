// The asset store's downloads: the metadata request, the file transfer written block by block while
// every reader hears the progress, the streaming cache with its eviction and the locker.
#include <fmt/format.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <limits>

#include "beatport/client/assets/asset_store.h"
#include "beatport/client/core/impl/client_impl.h"
#include "beatport/client/core/support/file_system.h"

namespace beatport {
namespace {

constexpr std::uint64_t kLargestTrack = 2147483647;

const char* qualityName(std::int32_t quality) {
  switch (quality) {
    case 1: return "high";
    case 2: return "lossless";
    default: return "medium";
  }
}

bool isAbsoluteHttps(const std::string& url) {
  constexpr std::string_view scheme = "https://";
  if (url.size() <= scheme.size()) return false;
  for (std::size_t i = 0; i < scheme.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(url[i])) != scheme[i]) return false;
  }
  return true;
}

std::int32_t asProgress(std::uint64_t bytes) {
  return static_cast<std::int32_t>(std::min<std::uint64_t>(bytes, kLargestTrack));
}

}  // namespace

bool AssetStore::cacheAndDownload(const std::shared_ptr<Asset>& asset) {
  const std::int64_t id = asset->id();
  if (!lockerIds_.contains(id) && !cacheIds_.contains(id)) {
    if (cacheIds_.size() >= settings_.cacheCapacity) {
      logger_->debug("Cache full.");
      if (!makeRoomInCache()) {
        logger_->error("Failed to make room in cache.");
        return false;
      }
    }
    if (!cacheIds_.add(id)) {
      logger_->warn("Failed to add {} to cache: {}", id, store_->errorMessage());
      return false;
    }
  }
  AssetReader* internal = openInternalReader(asset);
  if (internal != nullptr) addPendingReader(id, internal);
  startDownload(asset);
  return true;
}

bool AssetStore::makeRoomInCache() {
  std::vector<std::int64_t> order;
  try {
    order = evictionOrder();
  } catch (const std::exception& error) {
    logger_->error("Failed to select a track for removal: {}", error.what());
    return false;
  }
  if (order.empty()) {
    logger_->error("No cached tracks available to be removed");
    return false;
  }
  for (const std::int64_t id : order) {
    if (id == 0) break;
    {
      std::lock_guard<std::mutex> guard(mapsLock_);
      if (openAssets_.count(id) != 0) continue;
    }
    std::shared_ptr<Asset> evicted;
    try {
      evicted = makeAsset(id);
    } catch (const std::exception&) {
      return false;
    }
    logger_->debug("Making room in cache by removing {}.", id);
    evicted->reset();
    return cacheIds_.remove(id);
  }
  logger_->error("Failed to select a track for removal: Found none ({} open)", openAssetCount());
  return false;
}

bool AssetStore::startDownload(const std::weak_ptr<Asset>& weakAsset) {
  std::shared_ptr<Asset> asset = weakAsset.lock();
  if (!asset) return false;
  asset->setRequested();
  std::unique_ptr<request> metadata;
  if (settings_.fullTrack) {
    logger_->info("Downloading full track");
    metadata = std::make_unique<request>(fmt::format("/catalog/tracks/{}/download/", asset->id()));
    metadata->addQuery("meta", "true");
  } else {
    logger_->info("Downloading preview");
    metadata = std::make_unique<request>(fmt::format("/catalog/tracks/{}/", asset->id()));
  }
  if (asset->hasQuality()) metadata->addQuery("quality", qualityName(asset->quality()));
  std::weak_ptr<AssetStore> self = weak_from_this();
  return dispatcher_.send(std::move(metadata), [self, weakAsset](request&, Response& response) {
    if (auto store = self.lock()) store->onMetadata(weakAsset, response);
  });
}

void AssetStore::onMetadata(const std::weak_ptr<Asset>& weakAsset, Response& response) {
  ClientGuard guard = impl_.enter();
  if (!guard) return;
  std::shared_ptr<Asset> asset = weakAsset.lock();
  if (!asset) return;
  if (!response.ok) {
    downloadFailed(asset, response);
    return;
  }
  JsonDocument document = parseJson(response.body);
  if (!document || document.root()->type != JsonType::Object) {
    finishDownload(asset, toInt(LoadStatus::DownloadError), "Failed to parse metadata response");
    return;
  }
  const JsonNode* root = document.root();
  std::string url;
  if (settings_.fullTrack) {
    const JsonNode* location = getStringMember(root, "location");
    if (location == nullptr) {
      finishDownload(asset, toInt(LoadStatus::DownloadError), "No 'location'");
      return;
    }
    if (getIntegerMember(root, "length_ms") == nullptr || getStringMember(root, "stream_quality") == nullptr) {
      finishDownload(asset, toInt(LoadStatus::DownloadError), "Not available for streaming");
      return;
    }
    url = location->text;
  } else {
    const JsonNode* sample = getStringMember(root, "sample_url");
    if (sample == nullptr) {
      finishDownload(asset, toInt(LoadStatus::DownloadError), "No sample url");
      return;
    }
    url = sample->text;
  }
  // The file comes from the address the service names, never from a path on the API.
  if (!isAbsoluteHttps(url)) {
    finishDownload(asset, toInt(LoadStatus::DownloadError), "Download location is not an https address");
    return;
  }
  try {
    saveTrack(asset->id(), *document.root());
  } catch (const std::exception& error) {
    logger_->error("Failed to write to disk: {}", error.what());
    finishDownload(asset, toInt(LoadStatus::DiskError), "Failed to write metadata to disk");
    return;
  }
  asset->setState(AssetState::Downloading, toInt(LoadStatus::DownloadProgress), "Downloading");
  std::weak_ptr<AssetStore> self = weak_from_this();
  const bool started = dispatcher_.download(
      std::make_unique<request>(url),
      [self, weakAsset](const std::uint8_t* block, std::size_t size, std::uint64_t received, std::uint64_t announced) {
        auto store = self.lock();
        return store ? store->onDownloadData(weakAsset, block, size, received, announced) : std::size_t{0};
      },
      [self, weakAsset](request&, Response& answer) {
        if (auto store = self.lock()) store->onDownloadDone(weakAsset, answer);
      });
  if (!started) finishDownload(asset, toInt(LoadStatus::Cancelled), "Cancelled");
}

std::size_t AssetStore::onDownloadData(const std::weak_ptr<Asset>& weakAsset, const std::uint8_t* block, std::size_t size,
                                       std::uint64_t received, std::uint64_t announced) {
  ClientGuard guard = impl_.enter();
  if (!guard) return 0;
  std::shared_ptr<Asset> asset = weakAsset.lock();
  if (!asset) return 0;
  if (received > kLargestTrack) {
    // Offsets of readers are 32-bit: a longer track cannot be read.
    asset->setPendingFailure(toInt(LoadStatus::DownloadError), "Track is too large to stream");
    return 0;
  }
  asset->addReceived(size, announced);
  const bool ok = asset->append(block, size);
  if (!ok) asset->setPendingFailure(toInt(LoadStatus::DiskError), "Failed to write bytes to disk");
  if (asset->gate().enter()) {
    if (ok) {
      asset->notifyReaders(toInt(LoadStatus::DownloadProgress), asProgress(received), asProgress(announced));
    } else {
      asset->markFailed(toInt(LoadStatus::DiskError), "Failed to write bytes to disk");
    }
    asset->gate().leave();
  }
  return ok ? size : 0;
}

void AssetStore::onDownloadDone(const std::weak_ptr<Asset>& weakAsset, Response& response) {
  ClientGuard guard = impl_.enter();
  if (!guard) return;
  std::shared_ptr<Asset> asset = weakAsset.lock();
  if (!asset) return;
  if (auto failure = asset->pendingFailure()) {
    finishDownload(asset, failure->first, failure->second);
  } else if (response.ok) {
    finishDownload(asset, 0, response.statusText);
  } else {
    downloadFailed(asset, response);
  }
}

void AssetStore::downloadFailed(const std::weak_ptr<Asset>& asset, const Response& response) {
  std::int32_t code = toInt(LoadStatus::DownloadError);
  if (response.status == 23) {
    code = toInt(LoadStatus::Cancelled);
  } else if (response.status == 401 || response.status == 403) {
    code = toInt(LoadStatus::LoginRequired);
  } else if (response.status == 404) {
    code = toInt(LoadStatus::UnknownTrack);
  }
  std::string text = response.statusText;
  const JsonDocument document = parseJson(response.body);
  if (const JsonNode* error = getStringMember(document.root(), "error")) {
    text = error->text;
  } else if (const JsonNode* detail = getStringMember(document.root(), "detail")) {
    text = detail->text;
  }
  finishDownload(asset, code, text);
}

void AssetStore::finishDownload(const std::weak_ptr<Asset>& weakAsset, std::int32_t code, const std::string& text) {
  std::shared_ptr<Asset> asset = weakAsset.lock();
  if (!asset) return;
  std::int32_t outcome = code;
  std::string outcomeText = text;
  const AssetStatus received = asset->status();
  if (outcome == 0 && (received.received == 0 || received.expectedSize > received.received)) {
    // A body that ends before the length announced for the track (an answer without a length of
    // its own, cut short), or brings nothing, is not the track: never kept as downloaded.
    outcome = toInt(LoadStatus::DownloadError);
    outcomeText = fmt::format("The download ended after {} of the track's {} bytes.", received.received, received.expectedSize);
  }
  if (outcome == 0) {
    const std::size_t pending = asset->pendingBytes();
    if (pending == 0 || asset->append(nullptr, static_cast<std::size_t>(kBlockBytes) - pending)) {
      logger_->info("Track {} downloaded", asset->id());
      // The bytes received are the track when no length was announced, or more came than announced.
      asset->markDownloaded(received.received);
    } else {
      outcome = toInt(LoadStatus::DiskError);
      outcomeText = "Failed to write final bytes to disk";
    }
  }
  if (outcome != 0) {
    asset->markFailed(outcome, outcomeText);
    logger_->warn("Track {} - {}", asset->id(), asset->status().resultText);
    cacheIds_.remove(asset->id());
    lockerIds_.remove(asset->id());
  }
  const AssetStatus status = asset->status();
  const std::int32_t bytes = status.resultCode == 0 ? asProgress(status.size) : 0;
  asset->notifyReaders(status.resultCode, bytes, bytes);
  closeDownloadReaders(asset);
}

bool AssetStore::removeFromLocker(std::int64_t id) {
  logger_->debug("Removing asset {} from locker.", id);
  if (!lockerIds_.contains(id)) return false;
  lockerIds_.remove(id);
  if (cacheIds_.size() < settings_.cacheCapacity) {
    logger_->debug("Moving asset {} to cache.", id);
    if (cacheIds_.add(id)) return true;
    logger_->warn("Failed to move {} to cache: {}", id, store_->errorMessage());
  }
  tracks_.deletedAsset(id);
  return true;
}

void AssetStore::removeOrphanFiles() {
  const std::string ending = "." + settings_.extension;
  for (const FolderEntry& entry : listFolder(settings_.folder)) {
    if (!entry.regularFile) continue;
    const std::string path = joinPath(settings_.folder, entry.name);
    // A block file that a writer of ours never finished renaming.
    if (entry.name.size() > 4 && entry.name.compare(entry.name.size() - 4, 4, ".new") == 0 &&
        entry.name.find(ending + ".") != std::string::npos) {
      removeFile(path);
      continue;
    }
    if (entry.name.size() < settings_.extension.size() ||
        entry.name.compare(entry.name.size() - settings_.extension.size(), settings_.extension.size(), settings_.extension) != 0) {
      continue;
    }
    const std::size_t dot = entry.name.rfind('.');
    const std::string stem = entry.name.substr(0, dot);
    char* end = nullptr;
    errno = 0;
    const long long parsed = std::strtoll(stem.c_str(), &end, 10);
    const std::int64_t id = (end == stem.c_str() || errno == ERANGE) ? 0 : static_cast<std::int64_t>(parsed);
    if (id == 0) {
      logger_->error("Failed to get ID from filename {}", entry.name);
      removeFile(path);
      continue;
    }
    if (cacheIds_.contains(id) || lockerIds_.contains(id)) continue;
    tracks_.deletedAsset(id);
    removeFile(path);
  }
}

}  // namespace beatport
