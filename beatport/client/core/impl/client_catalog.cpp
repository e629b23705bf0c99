// The client's catalogue, search and playlist requests, and its locker listing.
#include <fmt/format.h>

#include <stdexcept>

#include "beatport/client/analytics/listing_history.h"
#include "beatport/client/analytics/playback_analytics.h"
#include "beatport/client/assets/asset_store.h"
#include "beatport/client/catalog/playlist_cache.h"
#include "beatport/client/catalog/query_answer.h"
#include "beatport/client/core/client.h"
#include "beatport/client/core/impl/client_impl.h"
#include "beatport/client/catalog/search_request.h"

namespace beatport {
namespace {

// Joins the ids for a JSON array: 5, 7 and 9 give "5,7,9". No ids give an empty text, so the body
// then holds "[]".
std::string idList(const std::vector<std::int64_t>& ids) {
  std::string text;
  for (const std::int64_t id : ids) {
    if (!text.empty()) text += ",";
    text += std::to_string(id);
  }
  return text;
}

}  // namespace

// The common path of search and the playlist edits. A null item is dropped without a callback, and
// a refused URL throws to the caller before the client lock is taken.
void client::query(QueryCallback callback, void* user, std::unique_ptr<request> item) {
  if (!item) return;
  checkQueryUrl(*impl_->dispatcher, item->url);
  ClientGuard guard = impl_->enter();
  if (!guard) return;
  // The request's address serves as its id. It has to be taken before the move below empties item,
  // and refusals carry it as well.
  const auto requestId = reinterpret_cast<std::uint64_t>(item.get());
  // Only Online sends. The other states answer at once on the calling thread, while the guard is
  // still held.
  switch (impl_->state()) {
    case userState::SignedOut:
      refuseQuery(this, callback, user, requestId, QueryStatus::LoginRequired);
      return;
    case userState::Updating:
      refuseQuery(this, callback, user, requestId, QueryStatus::UpdatingUser);
      return;
    case userState::Offline:
      refuseQuery(this, callback, user, requestId, QueryStatus::Offline);
      return;
    case userState::Online:
      break;
  }
  client_impl* impl = impl_.get();
  // Copied under the guard so that the completion has its own base URL when it runs later.
  const std::string base = impl_->config.getString(kApiUrl);
  // The completion enters the client again; if the client is stopping by then, the answer is
  // dropped without a callback. The state is read at that moment, so a 401 arriving after a
  // sign-out is reported as LoginRequired, whatever the state was when the request was sent.
  impl_->dispatcher->send(std::move(item), [this, impl, callback, user, requestId, base](request&, Response& response) {
    ClientGuard answer = impl->enter();
    if (!answer) return;
    deliverQueryAnswer(this, callback, user, requestId, response, impl->state(), false, base);
  });
}

void client::search(QueryCallback callback, void* user, std::int32_t type, const char* text, std::uint32_t count,
                    const std::map<std::string, std::string>& extra) {
  // An unknown type throws while the request is being built, so query is not reached. A null text
  // searches for the empty string.
  query(callback, user, makeSearchRequest(type, text != nullptr ? text : "", count, extra));
}

void client::getPlaylists(QueryCallback callback, void* user, std::int32_t page) {
  // The shared pointer is copied under the guard and used after its release. requestPage therefore
  // runs without this guard, and the cache stays alive even if the client drops its own pointer
  // meanwhile. Without a cache the call returns and the callback is not called.
  std::shared_ptr<PlaylistCache> cache;
  {
    ClientGuard guard = impl_->enter();
    if (!guard || !impl_->playlists) return;
    cache = impl_->playlists;
  }
  cache->requestPage(0, page, this, callback, user);
}

void client::getPlaylistTracks(QueryCallback callback, void* user, std::int64_t playlistId, std::int32_t page) {
  std::shared_ptr<PlaylistCache> cache;
  {
    ClientGuard guard = impl_->enter();
    if (!guard || !impl_->playlists) return;
    cache = impl_->playlists;
  }
  cache->requestPage(playlistId, page, this, callback, user);
}

void client::createPlaylist(QueryCallback callback, void* user, const char* name) {
  auto item = std::make_unique<request>("/my/playlists/");
  // The name goes through jsonQuoted because it is placed inside JSON text; a null name is sent as
  // an empty one.
  item->setPostBody("{\"name\": " + jsonQuoted(name != nullptr ? name : "") + "}");
  query(callback, user, std::move(item));
}

void client::renamePlaylist(QueryCallback callback, void* user, std::int64_t playlistId, const char* name) {
  auto item = std::make_unique<request>(fmt::format("/my/playlists/{}/", playlistId));
  item->method = HttpMethod::Patch;
  item->setBody("{\"name\": " + jsonQuoted(name != nullptr ? name : "") + "}");
  query(callback, user, std::move(item));
}

void client::deletePlaylist(QueryCallback callback, void* user, std::int64_t playlistId) {
  auto item = std::make_unique<request>(fmt::format("/my/playlists/{}/", playlistId));
  item->method = HttpMethod::Delete;
  query(callback, user, std::move(item));
}

void client::addPlaylistTracks(QueryCallback callback, void* user, std::int64_t playlistId,
                               const std::vector<std::int64_t>& trackIds) {
  auto item = std::make_unique<request>(fmt::format("/my/playlists/{}/tracks/bulk/", playlistId));
  // Tracks 5 and 7 give {"track_ids": [5,7]}.
  item->setPostBody("{\"track_ids\": [" + idList(trackIds) + "]}");
  query(callback, user, std::move(item));
  // The history part starts as soon as query returns and does not wait for the service's answer.
  // Both workers are copied under the guard, so the loop below runs without it.
  std::shared_ptr<analytics::historyWorker> history;
  std::shared_ptr<PlaybackAnalytics> playback;
  {
    ClientGuard guard = impl_->enter();
    if (!guard) return;
    history = impl_->historyWorker;
    playback = impl_->playback;
  }
  if (!history || !playback) return;
  // Only tracks whose source the history knows are queued. Each entry carries the whole list of
  // added tracks along with its own id.
  for (const std::int64_t trackId : trackIds) {
    const analytics::trackSource source = history->findTrackSource(trackId);
    if (source.found) playback->queueAddToPlaylist(trackIds, trackId, source);
  }
}

void client::removePlaylistTracks(QueryCallback callback, void* user, std::int64_t playlistId,
                                  const std::vector<std::int64_t>& itemIds) {
  auto item = std::make_unique<request>(fmt::format("/my/playlists/{}/tracks/bulk/", playlistId));
  item->method = HttpMethod::Delete;
  // Removal sends the ids as "item_ids", while adding sends "track_ids"; the two kinds must not be
  // mixed up.
  item->setBody("{\"item_ids\": [" + idList(itemIds) + "]}");
  query(callback, user, std::move(item));
}

void client::getOfflineTracks(QueryCallback callback, void* user) {
  ClientGuard guard = impl_->enter();
  if (!guard || callback == nullptr) return;
  // Online is not required, so the listing also works while Offline. When there is no asset store,
  // Updating is reported as UpdatingUser and other states as LoginRequired.
  if (impl_->state() == userState::SignedOut || !impl_->assets) {
    callback(this, user, 0, toInt(impl_->state() == userState::Updating ? QueryStatus::UpdatingUser : QueryStatus::LoginRequired),
             nullptr, nullptr, nullptr, nullptr, 0, 0, 0, 0);
    return;
  }
  // The lambda captures this function's parameters by reference, so it must not be kept or called
  // after listOfflineTracks returns. The guard is held throughout the listing.
  impl_->assets->listOfflineTracks([&](std::int32_t code, const char* text, const JsonNode* json, std::int32_t count) {
    const bool ok = code == toInt(QueryStatus::Success);
    // The listing is one single page: 12 tracks give count 12, 12 on the page, page 1 of 1. On
    // failure, page and page count are -1.
    callback(this, user, 0, code, text, json, nullptr, nullptr, count, count, ok ? 1 : -1, ok ? 1 : -1);
  });
}

void client::searchOfflineTracks(QueryCallback callback, void* user, const char* text) {
  std::shared_ptr<AssetStore> assets;
  {
    ClientGuard guard = impl_->enter();
    if (!guard || !impl_->assets || callback == nullptr) return;
    // Unlike the full listing, the search runs after the guard is released, so the copied pointer
    // is what keeps the store alive.
    assets = impl_->assets;
  }
  const std::string search = text != nullptr ? text : "";
  assets->searchOfflineTracks(search, [&](std::int32_t code, const char* result, const JsonNode* json, std::int32_t count) {
    const bool ok = code == toInt(QueryStatus::Success);
    callback(this, user, 0, code, result, json, nullptr, nullptr, count, count, ok ? 1 : -1, ok ? 1 : -1);
  });
}

}  // namespace beatport
