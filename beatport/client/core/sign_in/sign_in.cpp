// Sign-in, tokens and sign-out of client_impl: the authorization-code flow with PKCE (S256), the
// saved sign-in (online with the refresh token, offline from the saved account record), the
// per-user objects a sign-in makes and the sign-out reset that frees them.
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <charconv>
#include <thread>

#include <fmt/format.h>

#include "beatport/client/analytics/heartbeat.h"
#include "beatport/client/analytics/listing_history.h"
#include "beatport/client/analytics/playback_analytics.h"
#include "beatport/client/assets/asset_store.h"
#include "beatport/client/catalog/playlist_cache.h"
#include "beatport/client/core/impl/client_impl.h"
#include "beatport/client/core/sign_in/code_verifier_slot.h"
#include "beatport/client/core/sign_in/random_text.h"
#include "beatport/client/core/support/file_system.h"
#include "beatport/client/store/data_store.h"
#include "beatport/client/store/event_store.h"
#include "beatport/client/store/store_upkeep.h"

namespace beatport {
namespace {

constexpr const char* kVerifierAlphabet = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz-._~";
constexpr std::size_t kVerifierLength = 64;

// A saved user id: a whole decimal number above 0.
std::optional<std::uint64_t> parseUserId(const std::string& text) {
  std::int64_t value = 0;
  const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be consumed: "12a" stops at the "a" and is refused, as are empty text, 0
  // and a number too large for 64 signed bits.
  if (result.ec != std::errc() || result.ptr != text.data() + text.size() || value <= 0) return std::nullopt;
  return static_cast<std::uint64_t>(value);
}

}  // namespace

const char* loginErrorText(int number) noexcept {
  switch (number) {
    case 1: return "Offline mode not supported.";
    case 2: return "User has no decks.";
    case 3: return "Token response invalid.";
    case 4: return "Token response parse failed.";
    case 12: return "Profile update failed.";
    case 13: return "Profile parse failed.";
    case 14: return "Failed to login, check your credentials or user subscription plan!";
    case 15: return "Failed to migrate database.";
    case 16: return "Failed to login due to unknown error, please report this issue!";
    default: return "Unknown login error";
  }
}

// The length counts only when the slot is empty; a kept verifier is returned at whatever length it
// has.
std::string makeCodeVerifier(std::size_t length) {
  // The authorize URLs made before one code exchange all carry the verifier in the slot; the
  // exchange takes it from there.
  std::string kept = codeVerifierSlot::read();
  if (!kept.empty()) return kept;
  std::string verifier = randomText(length, kVerifierAlphabet);
  codeVerifierSlot::write(verifier);
  return verifier;
}

std::string codeChallengeS256(const std::string& verifier) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), digest);
  unsigned char encoded[64] = {0};
  // The 32 digest bytes become 44 Base64 characters, the last one "=" padding. The loop below
  // swaps in the URL-safe characters and drops the padding, which leaves a challenge of 43
  // characters.
  const int length = EVP_EncodeBlock(encoded, digest, SHA256_DIGEST_LENGTH);
  std::string challenge;
  for (int i = 0; i < length; ++i) {
    const char c = static_cast<char>(encoded[i]);
    if (c == '+') {
      challenge.push_back('-');
    } else if (c == '/') {
      challenge.push_back('_');
    } else if (c != '=') {
      challenge.push_back(c);
    }
  }
  return challenge;
}

bool isInvalidGrant(const request& grant, const Response& response) {
  // Limits the answer to refresh grants. A code exchange refused with the same error text gives
  // false here, so onTokenResponse reports it as error 14 instead of asking for authorization
  // again.
  if (grant.formValue("grant_type") != std::optional<std::string>("refresh_token")) return false;
  const JsonDocument document = parseJson(response.body);
  if (!document || document.root()->type != JsonType::Object) return false;
  const JsonNode* error = getStringMember(document.root(), "error");
  return error != nullptr && error->text == "invalid_grant";
}

std::string client_impl::currentRefreshToken() const {
  std::lock_guard<std::mutex> guard(tokenLock);
  return refreshToken;
}

void client_impl::setRefreshToken(const std::string& token) {
  std::lock_guard<std::mutex> guard(tokenLock);
  refreshToken = token;
}

// kUseIds picks the path here, in requestAuthorization and in logout, so the three must change
// together for a sign-in to stay on one set of endpoints.
std::unique_ptr<request> client_impl::makeTokenRequest() const {
  const bool useIds = config.getBool(kUseIds);
  auto grant = std::make_unique<request>(accountBaseUrl() + (useIds ? "/o/token/" : "/auth/o/token/"));
  grant->method = HttpMethod::Post;
  grant->noRefresh = true;
  grant->stayOnOrigin = true;
  return grant;
}

// Leaves the client in SignedOut, the one state from which loginWithCode goes on. The refresh
// thread is stopped first, so it does not go on renewing tokens while the user is asked to sign
// in.
void client_impl::requestAuthorization() {
  stopProactiveRefresh();
  setState(userState::SignedOut);
  std::string base = accountBaseUrl();
  std::string suffix;
  if (config.getBool(kUseIds)) {
    suffix = "&code_challenge=" + codeChallengeS256(makeCodeVerifier(kVerifierLength)) + "&code_challenge_method=S256";
  } else {
    base += "/auth";
  }
  const std::string url = fmt::format("{}/o/authorize/?client_id={}&response_type=code&redirect_uri={}{}", base,
                                      percentEncode(clientId), percentEncode(redirectUri), suffix);
  raise(partnerEvent::AuthorizationRequired, url);
}

void client_impl::loginWithCode(const std::string& code) {
  // The state moves to Updating below, so a second code that arrives during an exchange is
  // ignored.
  if (state() != userState::SignedOut) return;
  {
    std::lock_guard<std::mutex> guard(tokenLock);
    refreshSecret.clear();
  }
  setState(userState::Updating);
  resume();
  // The user is unknown until the account answer arrives and applyProfile sets the id.
  user.userId = 0;
  auto grant = makeTokenRequest();
  grant->addForm("code", code);
  grant->addForm("client_id", clientId);
  grant->addForm("grant_type", "authorization_code");
  grant->addForm("redirect_uri", redirectUri);
  if (config.getBool(kUseIds)) {
    // Taking the verifier empties the slot, so the next authorize URL gets a new one.
    std::string verifier = codeVerifierSlot::take();
    if (verifier.empty()) verifier = randomText(kVerifierLength, kVerifierAlphabet);
    grant->addForm("code_verifier", verifier);
  }
  submitTokenRequest(std::move(grant));
}

// Both the code exchange and the saved sign-in pass through here. Before sending, it compares the
// saved library version with the running one and clears the last user's sign-in files when the
// major and minor parts differ. The grant was built beforehand, so a refresh token read from those
// files still goes out, and applyProfile writes the profile and token files again after a good
// answer.
void client_impl::submitTokenRequest(std::unique_ptr<request> grant) {
  const std::string saved = readSavedVersion();
  if (saved != kLibraryVersion) {
    const std::string library(kLibraryVersion);
    // Cuts at the second dot: "3.4.5" gives "3.4". A saved "3.4.1" therefore keeps its files, and
    // v.txt is not rewritten.
    const std::string majorMinor = library.substr(0, library.find('.', library.find('.') + 1));
    if (saved.find(majorMinor) == std::string::npos) {
      if (auto lastUser = parseUserId(readLastUser())) {
        const std::string folder = userFolderOf(*lastUser);
        removeFile(joinPath(folder, "u.txt"));
        removeFile(joinPath(folder, "r.txt"));
        removeFile(joinPath(folder, "l.txt"));
      }
      if (!saveVersion()) logger->warn("Failed to save latest version {} to v.txt", kLibraryVersion);
    }
  }
  // resetSignIn raises this number, so an answer that arrives after a sign-out or a failed sign-in
  // no longer matches and is dropped. The comparison is made after enter(), under the client
  // guard.
  const std::uint64_t generation = signInGeneration.load();
  dispatcher->send(std::move(grant), [this, generation](request& item, Response& response) {
    ClientGuard guard = enter();
    if (!guard || generation != signInGeneration.load()) return;
    onTokenResponse(item, response);
  });
}

// First of two answers in an online sign-in: it stores the tokens, then asks for the account,
// which onAccountResponse handles. Failures go through the report functions, which reset the
// sign-in, except for a dead refresh token, which leads back to authorization.
void client_impl::onTokenResponse(request& grant, Response& response) {
  if (response.status == kAnswerTooLargeStatus) {
    reportLoginFailure(response.statusText);
    return;
  }
  if (!response.ok) {
    if (response.status == 400 && isInvalidGrant(grant, response)) {
      // The saved token is removed before authorization is requested, so the next start does not
      // try it again.
      forgetRefreshToken();
      requestAuthorization();
      return;
    }
    if (response.status == 400) {
      reportLoginError(14);
      return;
    }
    logger->warn("Error while trying to fetch tokens, code: {}, message: {}", response.status, response.body);
    reportLoginError(16);
    return;
  }
  const JsonDocument document = parseJson(response.body);
  if (!document) {
    reportLoginError(4);
    return;
  }
  const JsonNode* access = getStringMember(document.root(), "access_token");
  const JsonNode* refresh = getStringMember(document.root(), "refresh_token");
  // Both tokens are required here, unlike in onRefreshResponse, where a missing refresh token
  // leaves the current one in use.
  if (access == nullptr || refresh == nullptr) {
    reportLoginError(3);
    return;
  }
  // The tokens are stored before the account request is sent, and applyProfile later saves the
  // refresh token set here.
  if (!access->text.empty()) dispatcher->setAuthorization("Bearer " + access->text);
  setRefreshToken(refresh->text);
  if (const JsonNode* expires = getIntegerMember(document.root(), "expires_in")) setTokenExpiry(expires->integer);

  auto accountRequest = std::make_unique<request>("/my/account/");
  accountRequest->noRefresh = true;
  const std::uint64_t generation = signInGeneration.load();
  dispatcher->send(std::move(accountRequest), [this, generation](request&, Response& answer) {
    ClientGuard guard = enter();
    if (!guard || generation != signInGeneration.load()) return;
    onAccountResponse(answer);
  });
}

void client_impl::onAccountResponse(Response& response) {
  if (response.status == kAnswerTooLargeStatus) {
    reportLoginFailure(response.statusText);
    return;
  }
  if (!response.ok) {
    reportLoginError(12);
    return;
  }
  const JsonDocument document = parseJson(response.body);
  const auto record = document ? accountRecordFromAnswer(document.root()) : std::nullopt;
  // The record is tested first, so an answer without a valid id changes nothing on disk.
  // applyProfile must succeed before the steps below, because it sets the user id and folders they
  // rely on.
  if (!record || !applyProfile(response.body, document.root())) {
    reportLoginError(13);
    return;
  }
  // Together with the next check this lets 1 to 1024 decks through. No decks is raised as its own
  // event, too many as a plain login failure.
  if (record->maxDecks == 0) {
    reportLoginError(2);
    return;
  }
  if (record->maxDecks > kMaxAccountDecks) {
    reportLoginFailure(kDecksOutOfRange);
    return;
  }
  account = *record;
  // A failed save costs a later offline login but does not stop this one.
  if (!saveAccountRecord()) logger->warn("Failed to save the account of user {} for offline login", user.userId);
  completeLogin(*record, userState::Online);
}

// Fills the user record from an account answer, either fresh or read back from u.txt. The refresh
// token must be set before the call, because it is saved here with the profile. A missing username
// leaves the present one, while a missing or non-positive id returns false before anything is
// changed.
bool client_impl::applyProfile(const std::string& text, const JsonNode* profile) {
  const JsonNode* id = getIntegerMember(profile, "id");
  if (id == nullptr || id->integer <= 0) return false;
  user.userId = static_cast<std::uint64_t>(id->integer);
  if (const JsonNode* name = getStringMember(profile, "username")) user.username = name->text;
  // The caller's document ends with the caller, so the user record keeps its own copy of the tree.
  user.profile = JsonDocument(copyJsonNode(*profile));
  setUserFolders(user.userId);
  makePrivateFolder(user.userFolder);
  makePrivateFolder(user.eventsFolder);
  makePrivateFolder(user.playlistsFolder);
  makePrivateFolder(user.tracksFolder);
  writePrivateFile(joinPath(user.userFolder, "u.txt"), text);
  saveRefreshToken(currentRefreshToken());
  return true;
}

void client_impl::completeLogin(const AccountRecord& record, userState mode) {
  try {
    buildUserObjects(record, mode);
  } catch (const std::exception& error) {
    // A failure while the user's objects are made ends this sign-in, not the process.
    logger->error("Sign-in of user {} failed: {}", user.userId, error.what());
    const std::string text = error.what();
    // The reset comes before the event, so a handler of LoginFailed meets a client that is already
    // signed out.
    resetSignIn();
    raise(partnerEvent::LoginFailed, text);
    return;
  }
  raise(partnerEvent::LoginSucceeded, "Login success.");
  logger->debug("{} mode: {}", "Login success.", mode == userState::Offline ? "offline" : "online");
}

// Makes the per-user objects in order of need: the store, the assets and playlists on top of it,
// then events, playback, history and heartbeat. Each step is skipped when its object already
// exists, so a repeated sign-in of the same user reuses what is there. An exception ends up in
// completeLogin, which tears down the partly built set.
void client_impl::buildUserObjects(const AccountRecord& record, userState mode) {
  setState(mode);
  account = record;
  if (!saveLastUser(user.userId)) logger->warn("Failed to save last user {}", user.userId);
  if (objectsUserId != 0 && objectsUserId != user.userId) releaseUserObjects();  // another user's, left by a refusal
  objectsUserId = user.userId;
  const auto sizeLimit = static_cast<std::uint64_t>(config.getInt(kStoreSizeLimit));
  if (!store) store = std::make_shared<DataStore>(logger, joinPath(user.userFolder, "sqlite3.db"), sizeLimit);
  // A store that a newer client wrote is left as it is, and this client cannot use it.
  if (const std::int32_t version = store->schemaVersion(); version > kSchemaVersion) {
    throw std::runtime_error(fmt::format(
        "The local store of user {} is newer than this client (schema {}; this client reads schema {}).", user.userId, version,
        kSchemaVersion));
  }
  // Tracks stored before schema 2 have no size yet. If filling them in fails, the sign-in ends
  // with the text of error 15.
  if (store->hasMigrated(2)) {
    logger->debug("Adding size attribute to existing tracks");
    if (!fillSizes(*store, user.tracksFolder)) {
      logger->warn("Failed to add size attribute to existing tracks during migration to schema 2");
      throw std::runtime_error(loginErrorText(15));
    }
  }
  if (!assets) {
    AssetStoreSettings settings;
    settings.userId = user.userId;
    settings.folder = user.tracksFolder;
    settings.cacheCapacity = static_cast<std::uint64_t>(config.getInt(kCacheCapacity));
    settings.lockerCapacity = account.maxOfflineTracks;
    // Both sign-in paths have checked this count against kMaxAccountDecks before getting here.
    settings.maxOpenReaders = account.maxDecks;
    settings.qualityIndex = account.qualityIndex;
    settings.fullTrack = account.fullTrack;
    try {
      assets = AssetStore::create(*this, store, settings);
    } catch (const std::exception& error) {
      logger->error("Failed to initialize Client: {}. Write access required!", error.what());
      throw std::runtime_error("Failed to initialize Client.");
    }
  }
  if (!etagStore) {
    // With a single connection the two pointers share one DataStore; otherwise a second one opens
    // the same file.
    etagStore = config.getBool(kSingleDbConnection)
                    ? store
                    : std::make_shared<DataStore>(logger, joinPath(user.userFolder, "sqlite3.db"), sizeLimit);
  }
  if (!playlists) playlists = PlaylistCache::create(*this, etagStore, user.playlistsFolder);
  stopping = true;  // callers see the client as stopping while the rest is made
  // Covers the exception path: if a step below throws, the destructor still clears the flag,
  // unless the client is being destroyed. On the normal path the flag is cleared further down,
  // before the workers start.
  struct Resume {
    client_impl& impl;
    ~Resume() {
      if (!impl.dying.load()) impl.stopping = false;
    }
  } resumeAfterwards{*this};
  if (!eventStore) {
    eventStore = std::make_unique<EventStore>(logger, *dispatcher, user.eventsFolder,
                                              [this] { return state() == userState::Online; }, timings.eventSenderWait);
  }
  if (!playback) {
    DeviceStrings device{deviceId, clientId, config.getString(kClientVersion), kLibraryVersion};
    // A raw pointer, so playback must be gone before the event store is. releaseUserObjects keeps
    // that order.
    EventStore* sink = eventStore.get();
    // A weak pointer, so playback does not keep the asset store alive; once that is released, the
    // lookup returns empty event data.
    std::weak_ptr<AssetStore> assetStore = assets;
    playback = std::make_shared<PlaybackAnalytics>(
        logger, [sink](const std::string& path, const std::string& body) { sink->post(path, body); }, user.eventsFolder,
        device,
        [assetStore](std::uint64_t reader) {
          auto store = assetStore.lock();
          return store ? store->getPlayEventData(reader) : PlayEventData{};
        },
        config.getString(kDeviceName), positions, config.getInt(kAnalyticsSleepMs), timings.sessionIdleTimeout);
  }
  // releaseUserObjects leaves the history and its worker in place, so the next sign-in finds them
  // here and starts the same worker again.
  if (!history) {
    history = std::make_shared<analytics::history>();
    historyWorker = std::make_shared<analytics::historyWorker>(history);
    dispatcher->setResponseSink(historyWorker);
  }
  if (!heartbeat) {
    std::weak_ptr<PlaybackAnalytics> analytics = playback;
    heartbeat = std::make_unique<Heartbeat>(*this, [analytics] {
      auto playing = analytics.lock();
      return playing && playing->isPlaying();
    });
    heartbeat->start();
  }
  if (!dying.load()) stopping = false;
  playback->start();
  historyWorker->start();
  // An offline session made no token request, so there is no expiry to act on.
  if (mode == userState::Online) startProactiveRefresh();
}

// Needs three saved things: the last user's id, a u.txt that parses and a refresh token. If one is
// missing, the user is sent to authorization, and the state stays out of Updating until the checks
// have passed.
void client_impl::restoreSavedUser(bool offline) {
  const auto lastUser = parseUserId(readLastUser());
  if (!lastUser) {
    requestAuthorization();
    return;
  }
  const auto answer = readWholeFile(joinPath(userFolderOf(*lastUser), "u.txt"));
  if (!answer || answer->empty() || !parseJson(*answer)) {
    requestAuthorization();
    return;
  }
  const std::string token = readRefreshToken(*lastUser);
  if (token.empty()) {
    requestAuthorization();
    return;
  }
  setState(userState::Updating);
  resume();
  user.userId = *lastUser;
  setRefreshToken(token);
  // Offline, the token is loaded but no grant is sent; the saved account record decides.
  if (offline) {
    loginOffline();
    return;
  }
  auto grant = makeTokenRequest();
  grant->addForm("client_id", clientId);
  grant->addForm("refresh_token", token);
  grant->addForm("grant_type", "refresh_token");
  {
    std::lock_guard<std::mutex> guard(tokenLock);
    if (!refreshSecret.empty()) grant->addForm("client_secret", refreshSecret);
  }
  submitTokenRequest(std::move(grant));
}

// Signs in from files alone. The profile in u.txt fills in the user if it can be used, but the
// saved account record is what grants or refuses access. The deck limits are the same as online,
// with the offline entitlement checked first.
void client_impl::loginOffline() {
  ClientGuard guard = enter();
  if (!guard) return;
  setUserFolders(user.userId);
  if (auto answer = readWholeFile(joinPath(user.userFolder, "u.txt"))) {
    const JsonDocument document = parseJson(*answer);
    if (document && document.root()->type == JsonType::Object) applyProfile(*answer, document.root());
  }
  const auto record = readAccountRecord(user.userId);
  // forgetRefreshToken and logoutLocal delete the saved record, so an offline login after either
  // of them ends here.
  if (!record) {
    resetSignIn();
    raise(partnerEvent::LoginFailed, "No saved account for an offline login.");
    return;
  }
  if (!record->offlineAllowed) {
    resetSignIn();
    raise(partnerEvent::LoginFailed, loginErrorText(1));
    return;
  }
  if (record->maxDecks == 0) {
    resetSignIn();
    raise(partnerEvent::NoDecks, loginErrorText(2));
    return;
  }
  if (record->maxDecks > kMaxAccountDecks) {
    reportLoginFailure(kDecksOutOfRange);
    return;
  }
  completeLogin(*record, userState::Offline);
}

void client_impl::reportLoginError(int number) {
  // Resets before raising, so the handler can start a new sign-in from SignedOut.
  resetSignIn();
  raise(number == 2 ? partnerEvent::NoDecks : partnerEvent::LoginFailed, loginErrorText(number));
}

void client_impl::reportLoginFailure(const std::string& text) {
  resetSignIn();
  raise(partnerEvent::LoginFailed, text);
}

// Moves the objects out of the members while the lock is held, then destroys them with it left.
// Other threads that get the lock meanwhile find null pointers, not objects halfway through
// destruction.
void client_impl::releaseUserObjects() {
  // Threads of these objects are joined with the client lock left, so that a completion waiting for
  // the lock can end first.
  std::shared_ptr<PlaybackAnalytics> analytics = std::move(playback);
  std::shared_ptr<AssetStore> assetStore = std::move(assets);
  std::shared_ptr<PlaylistCache> pages = std::move(playlists);
  std::unique_ptr<EventStore> sender = std::move(eventStore);
  std::shared_ptr<DataStore> first = std::move(store);
  std::shared_ptr<DataStore> second = std::move(etagStore);
  objectsUserId = 0;
  // The lock may be held several levels deep; the count is kept so that reacquire restores the
  // same depth for the callers.
  const int levels = lock.releaseAll();
  // Playback goes first because its callback points into the event store, and the stores go last
  // because the asset store and playlists were built on them.
  analytics.reset();
  assetStore.reset();
  pages.reset();
  sender.reset();
  second.reset();
  first.reset();
  lock.reacquire(levels);
}

// Ends a session in a fixed order: no new refreshes, no new work, old answers made stale, network
// closed, waiters released, objects freed, tokens cleared, network reopened. The client lock is
// left and retaken along the way, so callers must not rely on state they read before the call.
void client_impl::resetSignIn() {
  stopProactiveRefresh();
  stopping = true;
  // Raised before the dispatcher closes, so a completion that still runs sees a different number
  // and leaves without touching the state.
  signInGeneration.fetch_add(1);
  int levels = lock.releaseAll();
  dispatcher->close();
  // Closing gave up a refresh in flight, whose answer never comes: its waiters hear a failure now,
  // and the next session's refreshes are not held up behind it.
  std::vector<std::function<void(bool)>> waiters;
  {
    std::lock_guard<std::mutex> guard(coalesceMutex);
    waiters.swap(refreshWaiters);
    refreshInFlight = false;
  }
  // Called with coalesceMutex released, because a waiter that asks for another refresh would lock
  // it again.
  for (auto& waiter : waiters) waiter(false);
  std::this_thread::sleep_for(timings.signOutPause);
  lock.reacquire(levels);
  if (heartbeat) {
    // Moved out of the member first, then joined with the client lock left, since the thread may
    // need that lock to finish.
    std::unique_ptr<Heartbeat> beat = std::move(heartbeat);
    levels = lock.releaseAll();
    beat->stopAndJoin();
    beat.reset();
    lock.reacquire(levels);
  }
  setState(userState::SignedOut);
  releaseUserObjects();
  // From here user.userFolder is empty, so files of the user must be removed before the reset, as
  // logoutLocal does.
  user = UserRecord{};
  account = AccountRecord{};
  dispatcher->clearAuthorization();
  {
    std::lock_guard<std::mutex> guard(tokenLock);
    refreshSecret.clear();
    refreshToken.clear();
  }
  // Reopened after the tokens are cleared, so requests of the next session do not start with the
  // old ones.
  dispatcher->reopen();
  // A signed-out client answers its callers again (LoginRequired) instead of staying silent.
  if (!dying.load()) stopping = false;
}

void client_impl::setTokens(const std::string& accessToken, const std::string& refresh) {
  // An empty access token leaves the current authorization in place, while the refresh token is
  // replaced even by an empty one.
  if (!accessToken.empty()) dispatcher->setAuthorization("Bearer " + accessToken);
  setRefreshToken(refresh);
}

void client_impl::forgetRefreshToken() {
  std::string folder = user.userFolder;
  // A saved sign-in refused before its profile was applied has no folder set yet, so the folder of
  // the last user is used.
  if (folder.empty()) {
    if (auto lastUser = parseUserId(readLastUser())) folder = userFolderOf(*lastUser);
  }
  if (folder.empty()) return;
  removeFile(joinPath(folder, "r.txt"));
  removeFile(joinPath(folder, "l.txt"));
}

// Removes the token and the account record, which ends both online and offline restoring, and
// leaves the profile in the user's own u.txt.
void client_impl::logoutLocal() {
  if (playback) playback->stopForLogout();
  if (!user.userFolder.empty()) {
    removeFile(joinPath(dataFolder, "u.txt"));
    removeFile(joinPath(user.userFolder, "r.txt"));
    removeFile(joinPath(user.userFolder, "l.txt"));
  }
  resetSignIn();
}

void client_impl::logout() {
  {
    // The lock covers the local sign-out only and is left before the event is raised. LoggedOut is
    // raised even when the client was already stopping.
    std::lock_guard<ClientLock> guard(lock);
    if (!stopping) logoutLocal();
  }
  const std::string url = accountBaseUrl() + (config.getBool(kUseIds) ? "/identity/v1/logout/" : "/auth/logout/");
  raise(partnerEvent::LoggedOut, url);
}

}  // namespace beatport
