#pragma once
// The implementation behind a client: its configuration, lock, log, request dispatcher, device
// identity, credentials, the signed-in user and account, and the per-user objects that a sign-in
// makes. Every method of the client and every completion of a request enters the client lock and
// does nothing while the client is stopping.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "beatport/client/analytics/position_ring.h"
#include "beatport/client/core/client_options.h"
#include "beatport/client/core/impl/client_lock.h"
#include "beatport/client/core/settings/config.h"
#include "beatport/client/core/sign_in/account_record.h"
#include "beatport/client/core/status_codes.h"
#include "beatport/client/core/support/client_logger.h"
#include "beatport/client/http/http_client.h"
#include "beatport/client/json/json_node.h"
#include "beatport/client/store/state_files.h"

namespace beatport {

class client;
class client_impl;
class AssetReader;
class AssetStore;
class DataStore;
class EventStore;
class Heartbeat;
class PlaybackAnalytics;
class PlaylistCache;
namespace analytics {
class history;
class historyWorker;
}  // namespace analytics

using EventCallback = void (*)(client* owner, void* user, std::int32_t event, const char* text);
using EventFunction = std::function<void(partnerEvent, const char*)>;

// Held while a caller works on the client; empty when the client is stopping.
class ClientGuard {
 public:
  ClientGuard() = default;
  explicit ClientGuard(client_impl* impl) noexcept : impl_(impl) {}
  ClientGuard(ClientGuard&& other) noexcept : impl_(other.impl_) { other.impl_ = nullptr; }
  ClientGuard& operator=(ClientGuard&&) = delete;
  ClientGuard(const ClientGuard&) = delete;
  ~ClientGuard();
  explicit operator bool() const noexcept { return impl_ != nullptr; }
  void release();

 private:
  client_impl* impl_ = nullptr;
};

// The user record of a sign-in.
struct UserRecord {
  std::uint64_t userId = 0;
  std::string username;
  JsonDocument profile;
  std::string userFolder;
  std::string eventsFolder;
  std::string playlistsFolder;
  std::string tracksFolder;
};

class client_impl {
 public:
  client_impl(client* owner, std::int32_t kind, std::string clientId, std::string clientSecret, std::string keyMaterial,
              EventCallback callback, void* user, std::string redirectUri, std::string dataFolder,
              const ClientOptions& options);
  ~client_impl();
  client_impl(const client_impl&) = delete;
  client_impl& operator=(const client_impl&) = delete;

  // --- lifecycle
  ClientGuard enter();
  void stop();
  void resume();
  // The client is being destroyed: nothing resumes it again.
  void markDying();
  userState state() const noexcept { return static_cast<userState>(state_.load()); }
  void setState(userState value) noexcept { state_.store(static_cast<std::int32_t>(value)); }
  void raise(partnerEvent event, const std::string& text) const;

  // --- sign-in, tokens and sign-out
  void loginWithCode(const std::string& code);
  void restoreSavedUser(bool offline);
  void requestAuthorization();
  void resetSignIn();
  void setTokens(const std::string& accessToken, const std::string& refresh);
  void forgetRefreshToken();
  void logout();
  std::string accountBaseUrl() const { return config.getString(kAuthApiUrl); }
  // Frees the per-user objects; the client lock is held and left while threads are joined.
  void releaseUserObjects();
  std::string currentRefreshToken() const;
  void setRefreshToken(const std::string& token);
  // The token request of a grant, on the account service's token path.
  std::unique_ptr<request> makeTokenRequest() const;

  // --- per-user state files
  std::string readLastUser() const;
  std::string readSavedVersion() const;
  std::string readRefreshToken(std::uint64_t userId) const;
  bool saveLastUser(std::uint64_t userId) const;
  bool saveVersion() const;
  bool saveRefreshToken(const std::string& token) const;
  bool saveAccountRecord() const;
  std::optional<AccountRecord> readAccountRecord(std::uint64_t userId) const;
  std::string userFolderOf(std::uint64_t userId) const;

  // --- token refresh
  void setTokenExpiry(std::int64_t seconds);
  void startProactiveRefresh();
  void stopProactiveRefresh();
  void installRefreshHook(TokenRefresher hook);
  void refreshTokens(std::unique_ptr<request> grant, bool guest, std::function<void(bool)> waiter);

  // --- members, in the order the design gives them
  ClientLock lock;
  bool stopping = false;
  std::atomic<bool> dying{false};
  client* owner;
  std::string deviceId;
  // The refresh thread reads the tokens without the client lock; they have a lock of their own.
  mutable std::mutex tokenLock;
  std::string refreshToken;
  std::string refreshSecret;
  // Counts sign-outs, so that an answer to a sign-in or refresh of an earlier session is dropped.
  std::atomic<std::uint64_t> signInGeneration{0};
  Config config;
  std::shared_ptr<ILogger> logger;
  ClientTimings timings;

  // Proactive refresh.
  std::mutex refreshMutex;
  std::condition_variable refreshWake;
  bool refreshRunning = false;
  bool expiryUpdated = false;
  std::int32_t expiresIn = 0;
  std::thread refreshThread;
  // Refresh coalescing.
  std::mutex coalesceMutex;
  bool refreshInFlight = false;
  std::vector<std::function<void(bool)>> refreshWaiters;
  TokenRefresher refreshHook;

  // Credentials.
  std::string clientId;
  std::string clientSecret;
  std::string keyMaterial;
  std::string redirectUri;
  std::string dataFolder;
  std::optional<StateKey> folderSecret;

  EventFunction events;
  UserRecord user;
  AccountRecord account;

  // Per-user objects, made at sign-in.
  std::shared_ptr<DataStore> store;
  std::shared_ptr<DataStore> etagStore;
  std::shared_ptr<AssetStore> assets;
  std::shared_ptr<PlaylistCache> playlists;
  std::unique_ptr<EventStore> eventStore;
  // The user the per-user objects were made for.
  std::uint64_t objectsUserId = 0;

  EventCallback rawCallback;
  void* rawUser;
  std::int32_t kind;
  PartnerValues partner;

  std::shared_ptr<PlaybackAnalytics> playback;
  std::unique_ptr<Heartbeat> heartbeat;
  std::shared_ptr<analytics::history> history;
  std::shared_ptr<analytics::historyWorker> historyWorker;
  // Play positions, written without a lock by reportPosition for as long as the client lives.
  PositionRing positions;
  // Readers closed while the client lives keep their memory, so that no handle is ever reused.
  std::mutex retiredLock;
  std::vector<std::unique_ptr<AssetReader>> retiredReaders;

  // Last, so that it goes first: every request thread is joined before any other member goes.
  std::unique_ptr<HttpClient> dispatcher;

 private:
  friend class client;
  void submitTokenRequest(std::unique_ptr<request> grant);
  void onTokenResponse(request& grant, Response& response);
  void onAccountResponse(Response& response);
  bool applyProfile(const std::string& text, const JsonNode* profile);
  void completeLogin(const AccountRecord& record, userState mode);
  void buildUserObjects(const AccountRecord& record, userState mode);
  void loginOffline();
  void reportLoginError(int number);
  // A failed sign-in with a text of its own.
  void reportLoginFailure(const std::string& text);
  void logoutLocal();
  void proactiveRefreshLoop();
  void userRefreshHook(std::function<void(bool)> waiter);
  void onRefreshResponse(bool guest, request& grant, Response& response);
  StateKey clientKey() const;
  StateKey userKey(std::uint64_t userId) const;
  void setUserFolders(std::uint64_t userId);

  std::atomic<std::int32_t> state_{0};
};

// The refresh_token grant's request named a dead refresh token.
bool isInvalidGrant(const request& grant, const Response& response);

// The authorize URL's PKCE parts.
std::string makeCodeVerifier(std::size_t length);
std::string codeChallengeS256(const std::string& verifier);

// The text of a sign-in error row.
const char* loginErrorText(int number) noexcept;

}  // namespace beatport
