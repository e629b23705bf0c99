/*
 * Covers the client's construction and teardown, its account getters, the switch between online
 * and offline, sign-in calls and small lookups in the track library. Most methods take a guard
 * from impl_->enter() and read the shared client_impl while it holds the client lock. An empty
 * guard means the client is stopping, and the method then returns its default. Logout and the
 * guest accessors work without that guard.
 */
#include "beatport/client/core/client.h"

#include <fmt/format.h>

#include "beatport/client/assets/asset_store.h"
#include "beatport/client/core/impl/client_impl.h"
#include "beatport/client/guest/guest_client.h"
#include "beatport/client/store/data_store.h"

namespace beatport {
namespace {

std::string textOf(const char* text) { return text != nullptr ? std::string(text) : std::string(); }

// The explicit length keeps zero bytes inside the key material. A negative length is caught first,
// since the cast to size_t would turn it into a huge one.
std::string bytesOf(const std::uint8_t* bytes, std::int32_t length) {
  if (bytes == nullptr || length <= 0) return {};
  return std::string(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(length));
}

}  // namespace

client::client(std::int32_t kind, const char* clientId, const char* clientSecret, const std::uint8_t* keyMaterial,
               std::int32_t keyLength, EventCallback callback, void* user, const char* redirectUri, const char* dataFolder)
    : client(kind, clientId, clientSecret, keyMaterial, keyLength, callback, user, redirectUri, dataFolder, ClientOptions{}) {}

client::client(std::int32_t kind, const char* clientId, const char* clientSecret, const std::uint8_t* keyMaterial,
               std::int32_t keyLength, EventCallback callback, void* user, const char* redirectUri, const char* dataFolder,
               const ClientOptions& options)
    : impl_(std::make_unique<client_impl>(this, kind, textOf(clientId), textOf(clientSecret), bytesOf(keyMaterial, keyLength),
                                          callback, user, textOf(redirectUri), textOf(dataFolder), options)) {}

// The impl is freed by its member's destructor, not by reset(), which would clear the pointer first:
// until the impl has joined its threads, a host callback on one of them may still ask the client,
// and is answered as by a stopped client.
client::~client() {
  // Marking comes first: from here on enter() hands out empty guards, so no guarded call starts
  // new work while the guest client is torn down. The flag is cleared before guest_ is freed, so
  // guest() throws instead of returning a reference to it.
  impl_->markDying();
  guestEnabled_.store(false);
  guest_.reset();
}

userState client::getState() {
  ClientGuard guard = impl_->enter();
  return guard ? impl_->state() : userState::SignedOut;
}

std::uint32_t client::getMaximumDecks() {
  ClientGuard guard = impl_->enter();
  return guard ? impl_->account.maxDecks : 0;
}

std::uint32_t client::getMaximumOfflineTracks() {
  ClientGuard guard = impl_->enter();
  return guard ? impl_->account.maxOfflineTracks : 0;
}

std::string client::getUsername() {
  ClientGuard guard = impl_->enter();
  return guard ? impl_->user.username : std::string();
}

// The pointer leads into the account record's own string and outlives the guard, so it is good
// only until that string changes. Callers should copy it at once.
const char* client::getSubscriptionStartDate() {
  ClientGuard guard = impl_->enter();
  return guard ? impl_->account.subscriptionStart.c_str() : "";
}

const char* client::getSubscriptionEndDate() {
  ClientGuard guard = impl_->enter();
  return guard ? impl_->account.subscriptionEnd.c_str() : "";
}

bool client::isOfflineSupported() {
  ClientGuard guard = impl_->enter();
  return guard && impl_->account.offlineAllowed;
}

// Only Online and Offline can switch; SignedOut and Updating are left as they are and give false.
// Calling it while already Offline gives true.
bool client::goOffline() {
  ClientGuard guard = impl_->enter();
  if (!guard) return false;
  const userState state = impl_->state();
  if (state == userState::Online || state == userState::Offline) {
    impl_->stopProactiveRefresh();
    impl_->setState(userState::Offline);
  }
  return impl_->state() == userState::Offline;
}

bool client::goOnline() {
  ClientGuard guard = impl_->enter();
  if (!guard) return false;
  const userState state = impl_->state();
  if (state == userState::Online || state == userState::Offline) {
    impl_->setState(userState::Online);
    TokenRefresher hook;
    {
      // The hook is copied under refreshMutex and called after the mutex is released, so the hook
      // may take that mutex itself.
      std::lock_guard<std::mutex> refresh(impl_->refreshMutex);
      hook = impl_->refreshHook;
    }
    // Without a refresh token there is nothing to renew. The empty waiter ignores the outcome, so
    // going online does not depend on it.
    if (hook && !impl_->currentRefreshToken().empty()) hook([](bool) {});
    impl_->startProactiveRefresh();
  }
  // The state is read again because the calls above may have changed it.
  return impl_->state() == userState::Online;
}

void client::loginWithCode(const char* code) {
  ClientGuard guard = impl_->enter();
  if (!guard) return;
  impl_->loginWithCode(textOf(code));
}

void client::loginWithSavedUser() {
  ClientGuard guard = impl_->enter();
  // A saved user is restored only from SignedOut, so a running sign-in or a signed-in user is not
  // disturbed.
  if (!guard || impl_->state() != userState::SignedOut) return;
  impl_->restoreSavedUser(false);
}

void client::logout() {
  // Tests dying instead of entering, so impl_->logout() is not called with the client lock taken
  // here.
  if (impl_->dying.load()) return;
  impl_->logout();
}

bool client::isGuestModeEnabled() const noexcept { return guestEnabled_.load(); }

guest_client& client::guest() {
  if (!guestEnabled_.load() || !guest_) throw std::runtime_error("Cannot call guest() method while Guest mode is disabled!");
  return *guest_;
}

std::uint8_t client::trackStreamQuality(std::int64_t trackId) {
  ClientGuard guard = impl_->enter();
  if (!guard || !impl_->store) return 0;
  std::string quality;
  {
    // SQLite's text pointer is valid only while the statement stays on its row, so the value is
    // copied before the block ends the statement.
    Statement statement = impl_->store->prepare(fmt::format("SELECT stream_quality from {} WHERE id = {}", "tracks", trackId));
    if (sqlite3_step(statement.get()) == SQLITE_ROW) {
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement.get(), 0));
      if (text != nullptr) quality = text;
    }
  }
  // The quality is read from markers in the stored text: one containing ".256k." gives 2. A
  // missing row, a null column or an unknown marker gives 0.
  if (quality.find(".128k.") != std::string::npos) return 1;
  if (quality.find(".256k.") != std::string::npos) return 2;
  if (quality.find(".flac") != std::string::npos) return 3;
  return 0;
}

std::string client::readerStatusText(AssetReader* reader) {
  ClientGuard guard = impl_->enter();
  if (!guard || !impl_->assets) return {};
  return impl_->assets->statusTextOf(reader);
}

bool client::accountFlag() {
  ClientGuard guard = impl_->enter();
  return guard && impl_->account.fullTrack;
}

}  // namespace beatport
