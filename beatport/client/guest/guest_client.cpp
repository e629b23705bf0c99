#include "beatport/client/guest/guest_client.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <condition_variable>
#include <mutex>

#include "beatport/client/analytics/playback_analytics.h"
#include "beatport/client/assets/asset_store.h"
#include "beatport/client/catalog/query_answer.h"
#include "beatport/client/catalog/search_request.h"
#include "beatport/client/core/impl/client_impl.h"
#include "beatport/client/core/support/file_system.h"
#include "beatport/client/store/data_store.h"
#include "beatport/client/store/event_store.h"

namespace beatport {

struct GuestWaiter {
  std::mutex mutex;
  std::condition_variable wake;
  bool done = false;
  std::int32_t code = -1;
  std::string text;

  void report(std::int32_t outcome, std::string message) {
    {
      std::lock_guard<std::mutex> guard(mutex);
      if (done) return;
      code = outcome;
      text = std::move(message);
      done = true;
    }
    wake.notify_all();
  }
};

namespace {

// Deletes a folder with its content without following links: entries whose names begin with "." are
// left, and the first failure stops the deletion.
bool removeFolder(const std::string& path) {
  struct stat status {};
  if (::lstat(path.c_str(), &status) != 0) return errno == ENOENT;
  if (!S_ISDIR(status.st_mode)) return ::unlink(path.c_str()) == 0;
  for (const FolderEntry& entry : listFolder(path)) {
    if (!entry.name.empty() && entry.name.front() == '.') continue;
    const std::string child = joinPath(path, entry.name);
    if (entry.folder) {
      if (!removeFolder(child)) return false;
    } else {
      ::chmod(child.c_str(), 0600);  // a no-op on links, which are removed as links
      if (::unlink(child.c_str()) != 0 && errno != ENOENT) return false;
    }
  }
  ::chmod(path.c_str(), 0700);
  return ::rmdir(path.c_str()) == 0;
}

}  // namespace

guest_client::guest_client(client& owner, const client_impl& user)
    : owner_(owner),
      impl_(std::make_unique<client_impl>(&owner, user.kind, user.clientId, user.clientSecret, user.keyMaterial, user.rawCallback,
                                          user.rawUser, user.redirectUri, user.dataFolder,
                                          ClientOptions{user.partner, user.timings})) {}

guest_client::~guest_client() {
  client_impl& impl = *impl_;
  impl.stopProactiveRefresh();
  impl.markDying();
  impl.dispatcher->close();
  std::string folder;
  {
    std::lock_guard<ClientLock> guard(impl.lock);
    folder = impl.user.userFolder;
  }
  {
    std::lock_guard<ClientLock> guard(impl.lock);
    impl.releaseUserObjects();
    const std::string kept = impl.user.userFolder;
    impl.user = UserRecord{};
    impl.user.userFolder = kept;
  }
  if (!folder.empty() && !removeFolder(folder)) impl.logger->warn("Failed to delete guest directory!");
  impl_.reset();
}

void guest_client::requestAnonymousToken(const std::string& credential, std::shared_ptr<GuestWaiter> waiter) {
  client_impl& impl = *impl_;
  impl.user.userId = 0;
  impl.setState(userState::Online);
  auto grant = impl.makeTokenRequest();
  grant->addForm("client_id", impl.clientId);
  grant->addForm("client_secret", credential);
  grant->addForm("grant_type", "client_credentials");
  client_impl* raw = &impl;
  const bool sent = impl.dispatcher->send(std::move(grant), [raw, credential, waiter](request&, Response& response) {
    onAnonymousToken(*raw, credential, waiter, response);
  });
  if (!sent) waiter->report(2, "Cannot get anonymous token!");
}

void guest_client::onAnonymousToken(client_impl& impl, const std::string& credential, const std::shared_ptr<GuestWaiter>& waiter,
                                    Response& response) {
  ClientGuard guard = impl.enter();
  if (!guard) return;
  if (!response.ok) {
    if (response.status == 401) {
      waiter->report(1, "Cannot get anonymous token! Unauthorized (wrong credentials)");
    } else {
      waiter->report(2, "Cannot get anonymous token!");
    }
    return;
  }
  const JsonDocument document = parseJson(response.body);
  if (!document) {
    waiter->report(2, "Cannot get anonymous token, json could not be parsed!");
    return;
  }
  const JsonNode* access = getStringMember(document.root(), "access_token");
  const JsonNode* scope = getStringMember(document.root(), "scope");
  if (access == nullptr || scope == nullptr || scope->text.find("user:anon") == std::string::npos) {
    waiter->report(1, "Cannot get anonymous token, anon_user or access not present!");
    return;
  }
  impl.setTokens(access->text, "");
  impl.dispatcher->addDefaultHeader("X-LINK-MODE: guest");
  impl.dispatcher->addDefaultHeader("X-LINK-GUEST-MODE-VERSION: 0.0.1");
  impl.dispatcher->addDefaultHeader("X-LINK-APPID: " + impl.clientId);
  client_impl* raw = &impl;
  impl.installRefreshHook([raw, credential](std::function<void(bool)> done) {
    auto grant = raw->makeTokenRequest();
    grant->addForm("client_id", raw->clientId);
    grant->addForm("client_secret", credential);
    grant->addForm("grant_type", "client_credentials");
    raw->refreshTokens(std::move(grant), true, std::move(done));
  });
  if (const JsonNode* expires = getIntegerMember(document.root(), "expires_in")) impl.setTokenExpiry(expires->integer);

  impl.user.userFolder = joinPath(impl.dataFolder, "__guest");
  impl.user.eventsFolder = joinPath(impl.user.userFolder, "ev");
  impl.user.tracksFolder = joinPath(impl.user.userFolder, "tr");
  for (const std::string* folder : {&impl.user.userFolder, &impl.user.eventsFolder, &impl.user.tracksFolder}) {
    if (!makePrivateFolder(*folder)) impl.logger->error("(Guest) Failed to create directory: '{}'!", *folder);
  }
  try {
    impl.store = std::make_shared<DataStore>(impl.logger, joinPath(impl.user.userFolder, "sqlite3.db"),
                                             static_cast<std::uint64_t>(impl.config.getInt(kStoreSizeLimit)));
    impl.eventStore = std::make_unique<EventStore>(impl.logger, *impl.dispatcher, impl.user.eventsFolder,
                                                   [raw] { return raw->state() == userState::Online; },
                                                   impl.timings.eventSenderWait);
    AssetStoreSettings settings;
    settings.folder = impl.user.tracksFolder;
    settings.cacheCapacity = 8;
    settings.lockerCapacity = 0;
    settings.maxOpenReaders = 8;
    settings.qualityIndex = 0;
    settings.fullTrack = false;
    try {
      impl.assets = AssetStore::create(impl, impl.store, settings);
    } catch (const std::exception& error) {
      impl.logger->error("Failed to initialize guest mode: {}. Write access required!", error.what());
      throw std::runtime_error("Failed to initialize guest mode.");
    }
    DeviceStrings device{impl.deviceId, impl.clientId, impl.config.getString(kClientVersion), kLibraryVersion};
    EventStore* sink = impl.eventStore.get();
    std::weak_ptr<AssetStore> assets = impl.assets;
    impl.playback = std::make_shared<PlaybackAnalytics>(
        impl.logger, [sink](const std::string& path, const std::string& body) { sink->post(path, body); },
        impl.user.eventsFolder, device,
        [assets](std::uint64_t reader) {
          auto store = assets.lock();
          return store ? store->getPlayEventData(reader) : PlayEventData{};
        },
        impl.config.getString(kDeviceName), impl.positions, impl.config.getInt(kAnalyticsSleepMs), impl.timings.sessionIdleTimeout);
    impl.playback->start();
    impl.startProactiveRefresh();
  } catch (const std::exception& error) {
    // The waiting caller hears the failure; the guest client is released by it.
    waiter->report(2, error.what());
    return;
  }
  waiter->report(0, "Guest mode enabled");
}

std::uint64_t guest_client::send(QueryCallback callback, void* user, std::unique_ptr<request> item) {
  const auto requestId = reinterpret_cast<std::uint64_t>(item.get());
  client_impl* impl = impl_.get();
  client* owner = &owner_;
  const std::string base = impl->config.getString(kApiUrl);
  std::lock_guard<ClientLock> guard(impl->lock);
  impl->dispatcher->send(std::move(item), [impl, owner, callback, user, requestId, base](request&, Response& response) {
    ClientGuard answer = impl->enter();
    if (!answer) return;
    deliverQueryAnswer(owner, callback, user, requestId, response, impl->state(), true, base);
  });
  return requestId;
}

std::uint64_t guest_client::getGenres(void* user, QueryCallback callback, const std::map<std::string, std::string>& extra,
                                      std::int32_t page, std::int32_t perPage) {
  auto item = std::make_unique<request>("/catalog/genres/");
  item->addQuery("page", std::to_string(page));
  item->addQuery("per_page", std::to_string(perPage));
  for (const auto& [key, value] : extra) item->addQuery(key, value);
  return send(callback, user, std::move(item));
}

std::uint64_t guest_client::getTopNTracksForGenre(std::int64_t genreId, void* user, QueryCallback callback, bool releases,
                                                  std::int32_t page, std::int32_t perPage, std::int32_t count) {
  auto item = std::make_unique<request>(fmt::format("/catalog/genres/{}/top/{}/", genreId, count));
  item->addQuery("page", std::to_string(page));
  item->addQuery("per_page", std::to_string(std::min(count, perPage)));
  if (releases) item->addQuery("type", "release");
  return send(callback, user, std::move(item));
}

std::uint64_t guest_client::query(QueryCallback callback, void* user, std::unique_ptr<request> item) {
  if (!item) return 0;
  checkQueryUrl(*impl_->dispatcher, item->url);
  return send(callback, user, std::move(item));
}

std::uint64_t guest_client::search(QueryCallback callback, void* user, std::int32_t type, const char* text, std::uint32_t count,
                                   const std::map<std::string, std::string>& extra) {
  return send(callback, user, makeSearchRequest(type, text != nullptr ? text : "", count, extra));
}

AssetReader* guest_client::openTrackReader(ReaderCallback callback, void* user, std::int64_t trackId) {
  ClientGuard guard = impl_->enter();
  if (!guard || !impl_->assets) return nullptr;
  AssetReader* reader = impl_->assets->openReader(trackId, ReaderCallbackRecord{&owner_, callback, user, trackId}, false, 0);
  if (reader != nullptr && impl_->playback) impl_->playback->readerOpened(reinterpret_cast<std::uint64_t>(reader), false);
  return reader;
}

void guest_client::closeReader(AssetReader* reader) {
  ClientGuard guard = impl_->enter();
  if (!guard || !impl_->assets || reader == nullptr) return;
  const bool closed = impl_->assets->closeReader(reader);
  if (impl_->playback) impl_->playback->readerClosed(reinterpret_cast<std::uint64_t>(reader));
  if (!closed) impl_->logger->warn("Failed to close reader {}", fmt::ptr(reader));
}

void guest_client::reportPosition(AssetReader* reader, std::int32_t position) noexcept {
  impl_->positions.record(reinterpret_cast<std::uint64_t>(reader), position);
}

void client::enableGuestMode(const char* credential, void* user, GuestCallback callback) {
  impl_->resume();
  ClientGuard guard = impl_->enter();
  if (!guard) return;
  if (guest_) {
    if (callback != nullptr) callback(0, "Already enabled", user);
    return;
  }
  auto waiter = std::make_shared<GuestWaiter>();
  std::int32_t code = 3;
  std::string text = "Request timed-out after 30s!";
  try {
    guest_ = std::make_unique<guest_client>(*this, *impl_);
    guest_->requestAnonymousToken(credential != nullptr ? credential : "", waiter);
    std::unique_lock<std::mutex> wait(waiter->mutex);
    if (waiter->wake.wait_for(wait, impl_->timings.guestTokenWait, [&] { return waiter->done; })) {
      code = waiter->code;
      text = waiter->text;
    }
  } catch (const std::exception& error) {
    code = 2;
    text = error.what();
  }
  if (code == 0) {
    guestEnabled_.store(true);
  } else {
    guest_.reset();
  }
  if (callback != nullptr) callback(code, text.c_str(), user);
}

}  // namespace beatport
