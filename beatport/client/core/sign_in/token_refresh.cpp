// Token refresh of client_impl: renewing the access token ahead of its expiry on a thread of the
// client, and on demand after a 401, with one refresh in flight however many requests wait for it.
#include <limits>

#include "beatport/client/core/impl/client_impl.h"

namespace beatport {

void client_impl::installRefreshHook(TokenRefresher hook) {
  {
    std::lock_guard<std::mutex> guard(refreshMutex);
    // The hook is kept twice: this copy serves the proactive loop, and the dispatcher gets its
    // own.
    refreshHook = hook;
  }
  dispatcher->setTokenRefresher(std::move(hook));
}

// Stores the new lifetime and wakes the proactive loop, which takes expiryUpdated as its sign that
// a refresh succeeded.
void client_impl::setTokenExpiry(std::int64_t seconds) {
  {
    std::lock_guard<std::mutex> guard(refreshMutex);
    // Clamped before narrowing to 32 bits: 3000000000 becomes 2147483647 instead of a negative
    // lifetime, which would stop the timed refreshes.
    if (seconds > std::numeric_limits<std::int32_t>::max()) seconds = std::numeric_limits<std::int32_t>::max();
    if (seconds < std::numeric_limits<std::int32_t>::min()) seconds = std::numeric_limits<std::int32_t>::min();
    expiresIn = static_cast<std::int32_t>(seconds);
    expiryUpdated = true;
  }
  refreshWake.notify_all();
}

void client_impl::startProactiveRefresh() {
  if (!config.getBool(kProactiveRefresh)) return;
  std::lock_guard<std::mutex> guard(refreshMutex);
  if (refreshRunning) return;
  if (refreshThread.joinable()) refreshThread.join();  // ended before, never joined
  refreshRunning = true;
  try {
    refreshThread = std::thread([this] { proactiveRefreshLoop(); });
  } catch (...) {
    // Without this a failed thread start would leave the flag set, and later calls would return
    // early with no thread running.
    refreshRunning = false;
    throw;
  }
}

void client_impl::stopProactiveRefresh() {
  {
    std::lock_guard<std::mutex> guard(refreshMutex);
    if (!refreshRunning) return;
    refreshRunning = false;
  }
  // Notified and joined with refreshMutex released, because the loop must take that mutex to see
  // the flag and end.
  refreshWake.notify_all();
  // The loop's own hook can lead here through requestAuthorization. A thread cannot join itself,
  // so it is left to end on its own and startProactiveRefresh joins it later.
  if (refreshThread.joinable() && refreshThread.get_id() != std::this_thread::get_id()) refreshThread.join();
}

// Sleeps until shortly before expiry, runs the hook, then waits for setTokenExpiry to report a new
// lifetime. The mutex is held except during waits and around the hook, so the lifetime is read and
// expiryUpdated cleared with no update lost in between.
void client_impl::proactiveRefreshLoop() {
  std::unique_lock<std::mutex> guard(refreshMutex);
  bool retry = false;
  const auto retryWait = timings.refreshRetryWait;
  while (refreshRunning) {
    const std::int32_t lifetime = expiresIn;
    std::chrono::milliseconds wait{0};
    if (retry) {
      wait = retryWait;
    } else if (lifetime < 1) {
      // With no usable lifetime there is no deadline, so the loop sleeps until one is set or it is
      // stopped.
      expiryUpdated = false;
      refreshWake.wait(guard, [this] { return !refreshRunning || expiryUpdated; });
      continue;
    } else if (lifetime >= 61) {
      // A lifetime of 3600 s waits 3570 s. Shorter ones wait half: 60 s gives 30 s, and 3 s gives
      // 1 s by integer division.
      wait = std::chrono::seconds(lifetime - 30);
    } else if (lifetime >= 2) {
      wait = std::chrono::seconds(lifetime / 2);
    } else {
      wait = std::chrono::seconds(1);
    }
    expiryUpdated = false;
    const auto deadline = std::chrono::steady_clock::now() + wait;
    refreshWake.wait_until(guard, deadline, [this] { return !refreshRunning || expiryUpdated; });
    if (!refreshRunning) break;
    // A new lifetime arrived during the wait, perhaps from a refresh on demand, so the delay is
    // worked out afresh without calling the hook.
    if (expiryUpdated) {
      retry = false;
      continue;
    }
    TokenRefresher hook = refreshHook;
    // The hook may call setTokenExpiry or stopProactiveRefresh before it returns, and both lock
    // refreshMutex.
    guard.unlock();
    logger->info("[proactive-refresh] access token near expiry ({}s) -> refreshing", lifetime);
    if (hook) hook([](bool) {});
    guard.lock();
    // The hook's waiter ignores the result; success shows as a new expiry within this time.
    // Otherwise the next pass waits once more, so with a retry wait of 10 s the hook runs again
    // about 20 s after the last attempt.
    refreshWake.wait_until(guard, std::chrono::steady_clock::now() + retryWait,
                           [this] { return !refreshRunning || expiryUpdated; });
    retry = refreshRunning && !expiryUpdated;
  }
}

void client_impl::userRefreshHook(std::function<void(bool)> waiter) {
  auto grant = makeTokenRequest();
  grant->addForm("client_id", clientId);
  {
    std::lock_guard<std::mutex> guard(tokenLock);
    // Read directly, since currentRefreshToken would lock the same non-recursive mutex again.
    grant->addForm("refresh_token", refreshToken);
    grant->addForm("grant_type", "refresh_token");
    if (!refreshSecret.empty()) grant->addForm("client_secret", refreshSecret);
  }
  refreshTokens(std::move(grant), false, std::move(waiter));
}

// Queues the waiter and sends the grant only when no other is in flight; a later caller's grant is
// dropped and its waiter shares the pending result. Whichever way the refresh ends, the waiters
// are swapped out and the flag cleared under one lock, so a new waiter joins either the old round
// or the next.
void client_impl::refreshTokens(std::unique_ptr<request> grant, bool guest, std::function<void(bool)> waiter) {
  {
    std::lock_guard<std::mutex> guard(coalesceMutex);
    refreshWaiters.push_back(std::move(waiter));
    if (refreshInFlight) return;
    refreshInFlight = true;
  }
  logger->info("[token-refresh] firing {} grant", guest ? "client_credentials (guest)" : "refresh_token");
  const std::uint64_t generation = signInGeneration.load();
  bool sent = false;
  try {
    sent = dispatcher->send(std::move(grant), [this, guest, generation](request& item, Response& response) {
      if (generation != signInGeneration.load()) {
        Response stale;  // the session that asked is gone: its waiters hear a failure, nothing changes
        stale.status = 401;
        std::vector<std::function<void(bool)>> waiters;
        {
          std::lock_guard<std::mutex> guard(coalesceMutex);
          waiters.swap(refreshWaiters);
          refreshInFlight = false;
        }
        for (auto& pending : waiters) pending(false);
        return;
      }
      onRefreshResponse(guest, item, response);
    });
  } catch (const std::exception& error) {
    logger->warn("[token-refresh] grant not sent: {}", error.what());
  }
  if (!sent) {
    // A dropped refresh must not leave every later 401 waiting for an answer that never comes.
    std::vector<std::function<void(bool)>> waiters;
    {
      std::lock_guard<std::mutex> guard(coalesceMutex);
      waiters.swap(refreshWaiters);
      refreshInFlight = false;
    }
    for (auto& pending : waiters) pending(false);
  }
}

// Applies the new tokens or sorts the failure, then tells the waiters. A guest grant does not
// touch the refresh token or send the user to authorization.
void client_impl::onRefreshResponse(bool guest, request& grant, Response& response) {
  bool refreshed = false;
  if (response.ok) {
    const JsonDocument document = parseJson(response.body);
    const JsonNode* access = document ? getStringMember(document.root(), "access_token") : nullptr;
    if (access != nullptr) {
      refreshed = true;
      dispatcher->setAuthorization("Bearer " + access->text);
      if (const JsonNode* expires = getIntegerMember(document.root(), "expires_in")) setTokenExpiry(expires->integer);
      const JsonNode* refresh = getStringMember(document.root(), "refresh_token");
      if (!guest && refresh != nullptr) {
        setRefreshToken(refresh->text);
        ClientGuard guard = enter();
        // Written to disk only while a user is signed in, and an empty token does not overwrite
        // the saved one.
        if (guard && user.userId != 0 && !refresh->text.empty()) saveRefreshToken(refresh->text);
      }
      logger->info("[token-refresh] success");
    }
  }
  if (!refreshed) {
    if (guest) {
      logger->warn("[token-refresh] guest refresh FAILED (status {})", response.status);
    } else if (isInvalidGrant(grant, response)) {
      logger->warn("[token-refresh] FAILED: invalid_grant \u2014 refresh token is dead, login required");
      ClientGuard guard = enter();
      if (guard) {
        forgetRefreshToken();
        requestAuthorization();
      }
    } else if (response.status == 401 || response.status == 403) {
      logger->warn("[token-refresh] FAILED (status {}) \u2014 hard auth failure, login required", response.status);
      ClientGuard guard = enter();
      if (guard) requestAuthorization();
    } else {
      logger->warn("[token-refresh] FAILED (status {}) \u2014 transient, keeping session & refresh token", response.status);
    }
  }
  std::vector<std::function<void(bool)>> waiters;
  {
    std::lock_guard<std::mutex> guard(coalesceMutex);
    waiters.swap(refreshWaiters);
    refreshInFlight = false;
  }
  // Comes last, so a waiter that repeats its request does so with the new authorization already
  // set.
  for (auto& pending : waiters) pending(refreshed);
}

}  // namespace beatport
