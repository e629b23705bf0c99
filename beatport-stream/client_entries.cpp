// The client entries of the table: clients, their events and their sign-in thread.
#include <algorithm>
#include <exception>
#include <functional>

#include "beatport-addon/sign-in/vendor_sign_in.h"
#include "beatport-stream/stream_entries.h"
#include "beatport-stream/tso_bps_client.h"
#include "beatport/client/core/settings/service_settings.h"
#include "platform/os/threads/thread_identity.h"

namespace beatport_stream {
namespace {

constexpr const char* kArgumentsRequired = "a data folder and a redirect URI are required";
constexpr const char* kClientNotMade = "the Beatport client could not be made";
constexpr const char* kSignInFailed = "the Beatport sign-in failed";

// The client library's events: the sign-in listener first, then the caller.
void onClientEvent(beatport::client*, void* user, std::int32_t event, const char* text) {
  auto* owner = static_cast<TsoBpsClient*>(user);
  if (owner->closing.load()) return;
  const std::string message = text != nullptr ? text : "";
  if (owner->events.offer(event, message)) return;
  if (owner->onEvent != nullptr) owner->onEvent(owner->user, event, message.c_str());
}

void deliver(TsoBpsClient& owner, std::int32_t event, const char* text) {
  if (owner.onEvent != nullptr && !owner.closing.load()) owner.onEvent(owner.user, event, text);
}

// The sign-in thread: every outcome reaches the caller as an event on the way.
void login(TsoBpsClient* owner) {
  try {
    tessaro::platform::os::setCurrentThreadName("tso.beatport.signin");
  } catch (const std::exception&) {
    // An unnamed thread signs in all the same.
  }
  const VendorSignIn::Forward forward = [owner](std::int32_t event, const std::string& text) { deliver(*owner, event, text.c_str()); };
  const std::function<bool()> cancel = [owner] { return owner->closing.load(); };
  try {
    VendorSignIn::savedUser(*owner->client, owner->events, owner->dataFolder, forward, cancel, SignInTimeouts{20000, 5000});
  } catch (...) {
    deliver(*owner, 3, kSignInFailed);
  }
  owner->signingIn = false;
}

}  // namespace

void copyText(const std::string& text, char* buffer, std::size_t size) noexcept {
  if (buffer == nullptr || size == 0) return;
  const std::size_t length = std::min(size - 1, text.size());
  text.copy(buffer, length);
  buffer[length] = '\0';
}

const char* version() noexcept {
  static const std::string text = []() noexcept {
    try {
      const char* library = beatport::client::getVersion();
      return std::string(library != nullptr ? library : "unknown");
    } catch (...) {
      return std::string();
    }
  }();
  return text.empty() ? "unknown" : text.c_str();
}

TsoBpsClient* createClient(std::int32_t production, const char* dataFolder, const char* redirectUri, BpsEventCallback onEvent,
                           void* user, char* error, std::size_t errorSize) noexcept {
  if (dataFolder == nullptr || redirectUri == nullptr) {
    copyText(kArgumentsRequired, error, errorSize);
    return nullptr;
  }
  try {
    auto owner = std::make_unique<TsoBpsClient>();
    owner->onEvent = onEvent;
    owner->user = user;
    owner->dataFolder = dataFolder;
    // The application's credentials come from the settings; nothing is built in. A client of this
    // table always talks to the Beatport service, and uses no extra key material, as the add-on's
    // clients do, so that both read the same saved logins.
    const beatport::ServiceCredentials credentials = beatport::credentialsFromEnvironment();
    owner->client = std::make_unique<beatport::client>(production != 0 ? 1 : 0, credentials.clientId.c_str(),
                                                       credentials.clientSecret.c_str(), nullptr, 0, &onClientEvent,
                                                       owner.get(), redirectUri, dataFolder);
    return owner.release();
  } catch (const std::exception& failure) {
    copyText(failure.what()[0] != '\0' ? failure.what() : kClientNotMade, error, errorSize);
  } catch (...) {
    copyText(kClientNotMade, error, errorSize);
  }
  return nullptr;
}

void destroyClient(TsoBpsClient* owner) noexcept {
  if (owner == nullptr) return;
  try {
    {
      std::lock_guard<std::mutex> guard(owner->streamsLock);
      for (const auto& stream : owner->streams) closeStreamLocked(*owner, *stream);
      owner->closing = true;
    }
    {
      // A running sign-in sees closing at its next cancel test.
      std::lock_guard<std::mutex> guard(owner->signInLock);
      if (owner->signInThread.joinable()) owner->signInThread.join();
    }
    owner->client.reset();
  } catch (...) {
    // The client is freed whatever failed on the way.
  }
  {
    std::lock_guard<std::mutex> guard(owner->events.lock);
    owner->events.handler = nullptr;
  }
  delete owner;
}

void signIn(TsoBpsClient* owner) noexcept {
  try {
    std::lock_guard<std::mutex> guard(owner->signInLock);
    if (owner->closing.load() || owner->signingIn.load()) return;
    if (owner->signInThread.joinable()) owner->signInThread.join();
    owner->signingIn = true;
    owner->signInThread = std::thread(&login, owner);
    return;
  } catch (...) {
    owner->signingIn = false;
  }
  deliver(*owner, 3, kSignInFailed);
}

std::int32_t userState(TsoBpsClient* owner) noexcept {
  try {
    return static_cast<std::int32_t>(owner->client->getState());
  } catch (...) {
    return 0;
  }
}

std::int32_t maximumDecks(TsoBpsClient* owner) noexcept {
  try {
    const std::uint32_t decks = owner->client->getMaximumDecks();
    return decks > 2147483647u ? 2147483647 : static_cast<std::int32_t>(decks);
  } catch (...) {
    return 0;
  }
}

std::uint8_t clientFlag(TsoBpsClient* owner) noexcept {
  try {
    return owner->client->accountFlag() ? 1 : 0;
  } catch (...) {
    return 0;
  }
}

std::int32_t trackStreamQuality(TsoBpsClient* owner, std::int64_t trackId) noexcept {
  try {
    return owner->client->trackStreamQuality(trackId);
  } catch (...) {
    return 0;
  }
}

}  // namespace beatport_stream
