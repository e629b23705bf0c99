#pragma once
// A streamed or offline track: one block file filled while the track downloads, and the readers
// that read it and hear the download's progress.
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "beatport/client/assets/asset_reader.h"
#include "beatport/client/assets/block_writer.h"

namespace beatport {

enum class AssetState : std::int32_t { NotDownloaded = 0, Requested = 1, Downloading = 2, Downloaded = 3, Failed = 4 };

// The asset's gate: a recursive lock with a stopping flag; entering fails once it is stopped.
class AssetGate {
 public:
  bool enter();
  void leave();
  void stop();

 private:
  std::recursive_mutex mutex_;
  bool stopping_ = false;
};

struct AssetHooks {
  std::function<void(std::int64_t)> openedReader;
  std::function<void(std::int64_t, std::uint64_t)> downloadComplete;
  std::function<void(std::int64_t)> deletedAsset;
};

// Takes the readers an asset lets go.
using ReaderRetirement = std::function<void(std::unique_ptr<AssetReader>)>;

struct AssetStatus {
  AssetState state = AssetState::NotDownloaded;
  std::uint64_t size = 0;
  std::uint64_t expectedSize = 0;
  std::uint64_t received = 0;
  std::int32_t resultCode = 0;
  std::string resultText;
};

class Asset {
 public:
  Asset(std::int64_t id, std::string path, AssetHooks hooks, ReaderRetirement retire);
  ~Asset();
  Asset(const Asset&) = delete;
  Asset& operator=(const Asset&) = delete;

  std::int64_t id() const noexcept { return id_; }
  const std::string& path() const noexcept { return path_; }

  AssetStatus status() const;
  AssetState state() const;
  void setState(AssetState state, std::int32_t resultCode, const std::string& resultText);
  void setRequested();
  // A failure that the transfer's end must report instead of its own status (set when a block
  // aborts the transfer).
  void setPendingFailure(std::int32_t code, const std::string& text);
  std::optional<std::pair<std::int32_t, std::string>> pendingFailure() const;
  // Counts received bytes and keeps the announced length of the first block.
  void addReceived(std::size_t bytes, std::uint64_t announced);

  void setQuality(std::int32_t quality);
  bool hasQuality() const;
  std::int32_t quality() const;

  // Empties the asset for a new download: a new block file, the stored size cleared.
  void reset();
  void markDownloaded(std::uint64_t size);
  // Complete on disk from an earlier download, with its stored size.
  void markStored(std::uint64_t size);
  void markFailed(std::int32_t code, const std::string& text);
  // A known failure without touching the block file (the track's stored size cannot be read).
  void markUnreadable(std::int32_t code, const std::string& text);

  // The writer's append; false without a writer.
  bool append(const std::uint8_t* bytes, std::size_t count);
  std::size_t pendingBytes() const;

  AssetReader* createReader(const ReaderCallbackRecord& record);
  bool removeReader(AssetReader* reader);
  bool hasReaders() const;
  bool holdsReader(const AssetReader* reader) const;
  // Every reader hears (event, downloaded, total); the list is copied before the first callback.
  void notifyReaders(std::int32_t event, std::int32_t downloaded, std::int32_t total);

  AssetGate& gate() noexcept { return gate_; }

 private:
  const std::int64_t id_;
  const std::string path_;
  AssetGate gate_;
  mutable std::mutex statusLock_;
  AssetStatus status_;
  std::int32_t quality_ = 0;
  bool hasQuality_ = false;
  std::optional<std::pair<std::int32_t, std::string>> pendingFailure_;
  mutable std::mutex readersLock_;
  std::list<std::unique_ptr<AssetReader>> readers_;
  std::unique_ptr<BlockWriter> writer_;
  AssetHooks hooks_;
  ReaderRetirement retire_;
};

}  // namespace beatport
