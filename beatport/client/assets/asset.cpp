#include "beatport/client/assets/asset.h"

#include <unistd.h>

#include <algorithm>

#include "beatport/client/core/support/deferred_callbacks.h"

namespace beatport {

bool AssetGate::enter() {
  mutex_.lock();
  if (stopping_) {
    mutex_.unlock();
    return false;
  }
  DeferredCallbacks::lockTaken();
  return true;
}

void AssetGate::leave() {
  mutex_.unlock();
  DeferredCallbacks::lockLeft();
}

void AssetGate::stop() {
  std::lock_guard<std::recursive_mutex> guard(mutex_);
  stopping_ = true;
}

Asset::Asset(std::int64_t id, std::string path, AssetHooks hooks, ReaderRetirement retire)
    : id_(id), path_(std::move(path)), hooks_(std::move(hooks)), retire_(std::move(retire)) {}

Asset::~Asset() {
  std::lock_guard<std::mutex> guard(readersLock_);
  for (auto& reader : readers_) {
    reader->retire();
    if (retire_) retire_(std::move(reader));
  }
  readers_.clear();
}

AssetStatus Asset::status() const {
  std::lock_guard<std::mutex> guard(statusLock_);
  return status_;
}

AssetState Asset::state() const {
  std::lock_guard<std::mutex> guard(statusLock_);
  return status_.state;
}

void Asset::setState(AssetState state, std::int32_t resultCode, const std::string& resultText) {
  std::lock_guard<std::mutex> guard(statusLock_);
  status_.state = state;
  status_.resultCode = resultCode;
  status_.resultText = resultText;
}

void Asset::setRequested() {
  std::lock_guard<std::mutex> guard(statusLock_);
  status_.state = AssetState::Requested;
  status_.received = 0;
  status_.expectedSize = 0;
  pendingFailure_.reset();
}

void Asset::setPendingFailure(std::int32_t code, const std::string& text) {
  std::lock_guard<std::mutex> guard(statusLock_);
  if (!pendingFailure_) pendingFailure_ = std::make_pair(code, text);
}

std::optional<std::pair<std::int32_t, std::string>> Asset::pendingFailure() const {
  std::lock_guard<std::mutex> guard(statusLock_);
  return pendingFailure_;
}

void Asset::addReceived(std::size_t bytes, std::uint64_t announced) {
  std::lock_guard<std::mutex> guard(statusLock_);
  if (status_.expectedSize == 0) status_.expectedSize = announced;
  status_.received += bytes;
}

void Asset::setQuality(std::int32_t quality) {
  std::lock_guard<std::mutex> guard(statusLock_);
  quality_ = quality;
  hasQuality_ = true;
}

bool Asset::hasQuality() const {
  std::lock_guard<std::mutex> guard(statusLock_);
  return hasQuality_;
}

std::int32_t Asset::quality() const {
  std::lock_guard<std::mutex> guard(statusLock_);
  return quality_;
}

void Asset::reset() {
  auto writer = std::make_unique<BlockWriter>(path_);
  {
    std::lock_guard<std::mutex> guard(statusLock_);
    status_.state = AssetState::NotDownloaded;
    status_.size = 0;
    status_.received = 0;
    status_.expectedSize = 0;
    status_.resultCode = 14;
    status_.resultText.clear();
    writer_ = std::move(writer);
  }
  if (hooks_.deletedAsset) hooks_.deletedAsset(id_);
}

void Asset::markDownloaded(std::uint64_t size) {
  {
    std::lock_guard<std::mutex> guard(statusLock_);
    status_.state = AssetState::Downloaded;
    status_.resultCode = 0;
    status_.resultText = "Downloaded";
    status_.size = size;
    writer_.reset();
  }
  if (hooks_.downloadComplete) hooks_.downloadComplete(id_, size);
}

void Asset::markStored(std::uint64_t size) {
  std::lock_guard<std::mutex> guard(statusLock_);
  status_.state = AssetState::Downloaded;
  status_.resultCode = 0;
  status_.resultText = "Downloaded";
  status_.size = size;
  writer_.reset();
}

void Asset::markFailed(std::int32_t code, const std::string& text) {
  {
    std::lock_guard<std::mutex> guard(statusLock_);
    status_.state = AssetState::Failed;
    status_.size = 0;
    status_.resultCode = code;
    status_.resultText = text;
    writer_.reset();
  }
  ::unlink(path_.c_str());
  if (hooks_.deletedAsset) hooks_.deletedAsset(id_);
}

void Asset::markUnreadable(std::int32_t code, const std::string& text) {
  std::lock_guard<std::mutex> guard(statusLock_);
  status_.state = AssetState::Failed;
  status_.size = 0;
  status_.resultCode = code;
  status_.resultText = text;
  writer_.reset();
}

bool Asset::append(const std::uint8_t* bytes, std::size_t count) {
  std::lock_guard<std::mutex> guard(statusLock_);
  return writer_ != nullptr && writer_->append(bytes, count);
}

std::size_t Asset::pendingBytes() const {
  std::lock_guard<std::mutex> guard(statusLock_);
  return writer_ != nullptr ? writer_->pending() : 0;
}

AssetReader* Asset::createReader(const ReaderCallbackRecord& record) {
  auto reader = std::make_unique<AssetReader>(path_, record);
  AssetReader* handle = reader.get();
  {
    std::lock_guard<std::mutex> guard(readersLock_);
    readers_.push_back(std::move(reader));
  }
  if (hooks_.openedReader) hooks_.openedReader(id_);
  return handle;
}

bool Asset::removeReader(AssetReader* reader) {
  std::unique_ptr<AssetReader> removed;
  {
    std::lock_guard<std::mutex> guard(readersLock_);
    const auto found = std::find_if(readers_.begin(), readers_.end(), [reader](const auto& item) { return item.get() == reader; });
    if (found == readers_.end()) return false;
    removed = std::move(*found);
    readers_.erase(found);
  }
  removed->retire();
  if (retire_) retire_(std::move(removed));
  return true;
}

bool Asset::hasReaders() const {
  std::lock_guard<std::mutex> guard(readersLock_);
  return !readers_.empty();
}

bool Asset::holdsReader(const AssetReader* reader) const {
  std::lock_guard<std::mutex> guard(readersLock_);
  return std::any_of(readers_.begin(), readers_.end(), [reader](const auto& item) { return item.get() == reader; });
}

void Asset::notifyReaders(std::int32_t event, std::int32_t downloaded, std::int32_t total) {
  std::vector<AssetReader*> copy;
  {
    std::lock_guard<std::mutex> guard(readersLock_);
    for (const auto& reader : readers_) copy.push_back(reader.get());
  }
  for (AssetReader* reader : copy) reader->notify(event, downloaded, total);
}

}  // namespace beatport
