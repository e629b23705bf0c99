/*
 * Holds what the client's methods share: configuration, the HTTP dispatcher, the device id, the
 * lock with its stop flags, and the small state files. Calls come in through enter(), and the
 * returned guard keeps the lock until it is released or destroyed. stop() can be undone by
 * resume(), while markDying() is final. State files in the data folder use the client key and
 * those in a user's folder use that user's key; without the folder secret they are neither read
 * nor written.
 */
#include "beatport/client/core/impl/client_impl.h"

#include <stdexcept>

#include "beatport/client/analytics/heartbeat.h"
#include "beatport/client/analytics/listing_history.h"
#include "beatport/client/analytics/playback_analytics.h"
#include "beatport/client/assets/asset_reader.h"
#include "beatport/client/assets/asset_store.h"
#include "beatport/client/catalog/playlist_cache.h"
#include "beatport/client/core/sign_in/random_text.h"
#include "beatport/client/core/support/deferred_callbacks.h"
#include "beatport/client/core/support/file_system.h"
#include "beatport/client/store/data_store.h"
#include "beatport/client/store/event_store.h"

namespace beatport {

ClientGuard::~ClientGuard() { release(); }

// Clearing impl_ makes a second call harmless, so the destructor may follow an explicit release
// without unlocking twice.
void ClientGuard::release() {
  if (impl_ != nullptr) impl_->lock.unlock();
  impl_ = nullptr;
}

client_impl::client_impl(client* owner, std::int32_t kind, std::string clientId, std::string clientSecret,
                         std::string keyMaterial, EventCallback callback, void* user, std::string redirectUri,
                         std::string dataFolder, const ClientOptions& options)
    : owner(owner),
      config(kind, options.partner),
      timings(options.timings),
      clientId(std::move(clientId)),
      clientSecret(std::move(clientSecret)),
      keyMaterial(std::move(keyMaterial)),
      redirectUri(std::move(redirectUri)),
      dataFolder(std::move(dataFolder)),
      rawCallback(callback),
      rawUser(user),
      kind(kind),
      partner(options.partner) {
  // The parameters of the same names were moved from in the initializer list, so the members must
  // be read through this.
  if (this->clientId.empty()) {
    throw std::invalid_argument("No Beatport client id is configured (TSO_BEATPORT_CLIENT_ID).");
  }
  if (this->dataFolder.empty()) throw std::invalid_argument("A data folder is required.");
  logger = obtainLogger("beatport", config);
  dispatcher = std::make_unique<HttpClient>(config.getString(kApiUrl), config.getInt(kHttpTimeout));
  if (config.getBool(kDebugNetworking)) {
    // The debug callback gets its own shared pointer, so the logger lives as long as the
    // dispatcher may write to it.
    std::shared_ptr<ILogger> log = logger;
    dispatcher->enableDebug([log](std::string_view text) { log->debug("CURL - {}", text); });
  }
  // The bearer token goes to the API and to the account service, nowhere else.
  dispatcher->setAuthorizedOrigins({config.getString(kApiUrl), config.getString(kAuthApiUrl)});

  client* self = owner;
  // The text is copied because delivery may be put off until after the caller's buffer is gone.
  // hasText keeps null apart from an empty text, which the copy alone could not do.
  events = [self, callback, user](partnerEvent event, const char* text) {
    if (callback == nullptr) return;
    const bool hasText = text != nullptr;
    DeferredCallbacks::deliver([self, callback, user, event, hasText, copy = std::string(hasText ? text : "")] {
      callback(self, user, static_cast<std::int32_t>(event), hasText ? copy.c_str() : nullptr);
    });
  };

  // The folder has to exist before the device id and the folder secret are read from it or written
  // to it.
  makePrivateFolder(this->dataFolder);
  const std::string devicePath = joinPath(this->dataFolder, "d.txt");
  // The first run makes a random id and later runs read it back. The id goes out as a header and
  // also feeds the state-file keys, so replacing d.txt changes those keys as well.
  if (auto stored = readWholeFile(devicePath)) {
    deviceId = *stored;
  } else {
    deviceId = randomUuid();
    writePrivateFile(devicePath, deviceId);
  }
  folderSecret = loadFolderSecret(this->dataFolder);
  if (!folderSecret) logger->warn("The data folder's secret cannot be read or made; saved sign-ins are not kept.");

  dispatcher->setLowSpeedLimit(config.getInt(kHttpLowSpeedRate));
  dispatcher->setLowSpeedTime(config.getInt(kHttpLowSpeedTimeout));
  dispatcher->setMaxAnswerBytes(config.getInt(kHttpMaxAnswerBytes));
  dispatcher->addDefaultHeader(std::string("User-Agent: libbeatport/") + kLibraryVersion);
  dispatcher->addDefaultHeader("X-LINK-DEVICE-ID: " + deviceId);
  dispatcher->setCaBundlePath(config.getString(kCaBundlePath));
  // Installed last, when the dispatcher is fully set up, because the hook works on this object.
  installRefreshHook([this](std::function<void(bool)> waiter) { userRefreshHook(std::move(waiter)); });
}

client_impl::~client_impl() {
  // stopping is set under the lock, so a thread waiting in enter() gets an empty guard once it has
  // the lock. The proactive refresh is stopped after the unlock, so that whatever it waits for can
  // still take the lock and leave.
  lock.lock();
  stopping = true;
  dying.store(true);
  resetSignIn();
  dispatcher->close();
  lock.unlock();
  stopProactiveRefresh();
}

ClientGuard client_impl::enter() {
  lock.lock();
  // Checked after locking, so a stop made while this thread was waiting is seen. Otherwise the
  // lock stays held and passes to the returned guard.
  if (stopping) {
    lock.unlock();
    return ClientGuard();
  }
  return ClientGuard(this);
}

void client_impl::stop() {
  std::lock_guard<ClientLock> guard(lock);
  stopping = true;
}

void client_impl::resume() {
  std::lock_guard<ClientLock> guard(lock);
  // Once markDying() has run, a late resume must not reopen the client during its destruction.
  if (!dying.load()) stopping = false;
}

void client_impl::markDying() {
  std::lock_guard<ClientLock> guard(lock);
  // Both flags change under one hold of the lock, so resume() cannot run between them.
  dying.store(true);
  stopping = true;
}

void client_impl::raise(partnerEvent event, const std::string& text) const {
  // Passes a non-null pointer even for an empty text, so listeners get "" from here and not null.
  if (events) events(event, text.c_str());
}

std::string client_impl::userFolderOf(std::uint64_t userId) const { return joinPath(dataFolder, std::to_string(userId)); }

// User 42 gets the folder "42" inside the data folder, with "ev", "pl" and "tr" below it. This
// sets only the paths; it neither creates the folders nor sets user.userId.
void client_impl::setUserFolders(std::uint64_t userId) {
  user.userFolder = userFolderOf(userId);
  user.eventsFolder = joinPath(user.userFolder, "ev");
  user.playlistsFolder = joinPath(user.userFolder, "pl");
  user.tracksFolder = joinPath(user.userFolder, "tr");
}

// Dereferences folderSecret, so callers must check first that it is present; the same holds for
// userKey.
StateKey client_impl::clientKey() const { return deriveClientKey(*folderSecret, keyMaterial, clientId, deviceId); }

// The user id is part of the derivation, which ties r.txt and l.txt to their user.
StateKey client_impl::userKey(std::uint64_t userId) const {
  return deriveUserKey(*folderSecret, keyMaterial, clientId, deviceId, userId);
}

std::string client_impl::readLastUser() const {
  if (!folderSecret) return {};
  return readStateFile(clientKey(), joinPath(dataFolder, "u.txt"));
}

std::string client_impl::readSavedVersion() const {
  if (!folderSecret) return {};
  return readStateFile(clientKey(), joinPath(dataFolder, "v.txt"));
}

// Takes the id as an argument and not from user, so a token can be read before that user's record
// is filled in.
std::string client_impl::readRefreshToken(std::uint64_t userId) const {
  if (!folderSecret) return {};
  return readStateFile(userKey(userId), joinPath(userFolderOf(userId), "r.txt"));
}

bool client_impl::saveLastUser(std::uint64_t userId) const {
  // The secret is tested first, and the short circuit keeps clientKey() from running without it.
  return folderSecret && writeStateFile(clientKey(), joinPath(dataFolder, "u.txt"), std::to_string(userId));
}

bool client_impl::saveVersion() const {
  return folderSecret && writeStateFile(clientKey(), joinPath(dataFolder, "v.txt"), kLibraryVersion);
}

bool client_impl::saveRefreshToken(const std::string& token) const {
  // User id 0 stands for no user. Otherwise user.userFolder must already be set by
  // setUserFolders(), because the path is built from it.
  if (!folderSecret || user.userId == 0) return false;
  return writeStateFile(userKey(user.userId), joinPath(user.userFolder, "r.txt"), token);
}

bool client_impl::saveAccountRecord() const {
  if (!folderSecret || user.userId == 0) return false;
  return writeStateFile(userKey(user.userId), joinPath(user.userFolder, "l.txt"), accountRecordText(account));
}

std::optional<AccountRecord> client_impl::readAccountRecord(std::uint64_t userId) const {
  if (!folderSecret) return std::nullopt;
  const std::string text = readStateFile(userKey(userId), joinPath(userFolderOf(userId), "l.txt"));
  // An empty text means there is no usable record, so the parser is not asked and the caller gets
  // nullopt.
  if (text.empty()) return std::nullopt;
  return accountRecordFromText(text);
}

}  // namespace beatport
