// The client's track readers.
#include "beatport/client/analytics/playback_analytics.h"
#include "beatport/client/assets/asset_store.h"
#include "beatport/client/core/client.h"
#include "beatport/client/core/impl/client_impl.h"
#include "beatport/client/core/support/deferred_callbacks.h"

#include <fmt/format.h>

namespace beatport {
namespace {

void refuse(client* owner, ReaderCallback callback, void* user, std::int64_t trackId, LoadStatus status) {
  if (callback == nullptr) return;
  DeferredCallbacks::deliver([owner, callback, user, trackId, code = toInt(status)] {
    callback(owner, user, trackId, code, -1, -1, nullptr);
  });
}

}  // namespace

AssetReader* client::openTrackReader(ReaderCallback callback, void* user, std::int64_t trackId) {
  ClientGuard guard = impl_->enter();
  if (!guard) return nullptr;
  const userState state = impl_->state();
  if (state == userState::SignedOut || (state != userState::Updating && !impl_->assets)) {
    refuse(this, callback, user, trackId, LoadStatus::LoginRequired);
    return nullptr;
  }
  if (state == userState::Updating) {
    refuse(this, callback, user, trackId, LoadStatus::UpdatingUser);
    return nullptr;
  }
  if (state == userState::Offline && !impl_->account.offlineAllowed) {
    refuse(this, callback, user, trackId, LoadStatus::NoOfflinePermission);
    return nullptr;
  }
  ReaderCallbackRecord record{this, callback, user, trackId};
  AssetReader* reader = impl_->assets->openReader(trackId, record, false, 0);
  if (reader != nullptr && impl_->playback) {
    impl_->playback->readerOpened(reinterpret_cast<std::uint64_t>(reader), state == userState::Offline);
  }
  return reader;
}

bool client::openOfflineTrackReader(std::int64_t trackId, ReaderCallback callback, void* user) {
  std::shared_ptr<AssetStore> assets;
  {
    ClientGuard guard = impl_->enter();
    if (!guard || !impl_->assets) return false;
    assets = impl_->assets;
  }
  return assets->openLockerReader(trackId, ReaderCallbackRecord{this, callback, user, trackId});
}

std::int32_t client::readAsset(AssetReader* reader, std::uint8_t* destination, std::int32_t offset, std::int32_t count,
                               std::uint8_t* endOfData) {
  if (reader == nullptr) return -1;
  return reader->read(destination, offset, count, endOfData);
}

void client::closeReader(AssetReader* reader) {
  std::shared_ptr<AssetStore> assets;
  std::shared_ptr<PlaybackAnalytics> playback;
  {
    ClientGuard guard = impl_->enter();
    if (!guard || reader == nullptr || !impl_->assets || !impl_->playback) return;
    assets = impl_->assets;
    playback = impl_->playback;
  }
  const bool closed = assets->closeReader(reader);
  playback->readerClosed(reinterpret_cast<std::uint64_t>(reader));
  if (!closed) impl_->logger->warn("Failed to close reader {}", fmt::ptr(reader));
}

void client::reportPosition(AssetReader* reader, std::int32_t position) noexcept {
  impl_->positions.record(reinterpret_cast<std::uint64_t>(reader), position);
}

}  // namespace beatport
