#pragma once
// The client of one context with its locks. The holder owns the client from its creation to
// destroyClient; every lease (and every caller of client()) shares that ownership, so the client is
// freed by whichever lets go last and never under work that still uses it.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>

#include "beatport-addon/bridge/query_result.h"
#include "beatport-addon/bridge/track_work_lease.h"
#include "beatport/client/core/client.h"

class ClientHolder {
 public:
  // kind: 0 Beatport, 1 Beatsource. The callback and user value go to every client made.
  ClientHolder(std::int32_t kind, beatport::EventCallback callback, void* user);
  ~ClientHolder();
  ClientHolder(const ClientHolder&) = delete;
  ClientHolder& operator=(const ClientHolder&) = delete;

  std::shared_ptr<beatport::client> client() const;

  // Makes the client once; throws std::runtime_error when refused or when the client cannot be made.
  void createClient(bool staging, const std::string& dataFolder, const std::string& redirectUri);
  // Lets go of the client; it is freed now, or by the last lease that still holds it.
  void destroyClient();

  TrackWorkLease acquireTrackWork(bool wait);
  bool isTearingDown() const noexcept { return teardownCount_.load() > 0; }
  std::unique_lock<std::mutex> lockReaders() { return std::unique_lock<std::mutex>(readersLock_); }

  bool beginDatabaseCheck();
  void endDatabaseCheck();

  std::int32_t kind() const noexcept { return kind_; }
  bool staging() const;
  std::string dataFolder() const;
  std::string guestCredential() const;
  // The wait of the catalogue requests, taken from the environment when the client is made.
  bridge::QueryTimings queryTimings() const;

  // For ClientTeardown.
  std::shared_timed_mutex& trackWork() noexcept { return trackWork_; }
  void beginTeardown() noexcept { teardownCount_.fetch_add(1); }
  void endTeardown() noexcept { teardownCount_.fetch_sub(1); }

 private:
  const std::int32_t kind_;
  beatport::EventCallback callback_;
  void* user_;

  std::mutex lifetimeLock_;
  mutable std::mutex pointerLock_;
  std::shared_ptr<beatport::client> client_;
  bool created_ = false;

  std::shared_timed_mutex trackWork_;
  std::atomic<std::int32_t> teardownCount_{0};
  std::mutex readersLock_;
  std::mutex databaseCheckLock_;
  std::int32_t databaseChecks_ = 0;

  mutable std::mutex settingsLock_;
  bool staging_ = false;
  std::string dataFolder_;
  std::string redirectUri_;
  std::string clientId_;
  std::string clientSecret_;
  std::string guestSecret_;
  bridge::QueryTimings queryTimings_;
};
