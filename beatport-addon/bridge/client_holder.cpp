#include "beatport-addon/bridge/client_holder.h"

#include <stdexcept>

#include "beatport/client/core/settings/service_settings.h"

ClientHolder::ClientHolder(std::int32_t kind, beatport::EventCallback callback, void* user)
    : kind_(kind), callback_(callback), user_(user) {}

ClientHolder::~ClientHolder() = default;

std::shared_ptr<beatport::client> ClientHolder::client() const {
  std::lock_guard<std::mutex> guard(pointerLock_);
  return client_;
}

void ClientHolder::createClient(bool staging, const std::string& dataFolder, const std::string& redirectUri) {
  std::lock_guard<std::mutex> checks(databaseCheckLock_);
  std::lock_guard<std::mutex> lifetime(lifetimeLock_);
  if (databaseChecks_ > 0) throw std::runtime_error("The local databases are being checked");
  if (created_) return;
  // The application's credentials come from the settings, and no extra key material is used, so
  // that the streaming library's clients read the logins that these clients save.
  const beatport::ServiceCredentials credentials = beatport::credentialsFromEnvironment();
  {
    std::lock_guard<std::mutex> guard(settingsLock_);
    staging_ = staging;
    dataFolder_ = dataFolder;
    redirectUri_ = redirectUri;
    clientId_ = credentials.clientId;
    clientSecret_ = credentials.clientSecret;
    guestSecret_ = credentials.guestSecret;
    queryTimings_ = bridge::queryTimingsFromEnvironment();
  }
  const std::int32_t environment = kind_ == 0 ? (staging ? 0 : 1) : (staging ? 2 : 3);
  auto made = std::make_shared<beatport::client>(environment, credentials.clientId.c_str(),
                                                 credentials.clientSecret.c_str(), nullptr, 0, callback_, user_,
                                                 redirectUri.c_str(), dataFolder.c_str());
  {
    std::lock_guard<std::mutex> guard(pointerLock_);
    client_ = std::move(made);
  }
  created_ = true;
}

void ClientHolder::destroyClient() {
  std::shared_ptr<beatport::client> taken;
  {
    std::lock_guard<std::mutex> lifetime(lifetimeLock_);
    {
      std::lock_guard<std::mutex> guard(pointerLock_);
      taken.swap(client_);
    }
    if (taken) created_ = false;
    // Freed here unless a lease still holds it; then the last lease frees it.
    taken.reset();
  }
}

TrackWorkLease ClientHolder::acquireTrackWork(bool wait) {
  if (isTearingDown()) return {};
  std::shared_lock<std::shared_timed_mutex> hold(trackWork_, std::defer_lock);
  if (wait) {
    hold.lock();
  } else if (!hold.try_lock()) {
    return {};
  }
  std::shared_ptr<beatport::client> current = client();
  if (isTearingDown() || !current) return {};
  return TrackWorkLease(std::move(hold), std::move(current));
}

bool ClientHolder::beginDatabaseCheck() {
  std::lock_guard<std::mutex> guard(databaseCheckLock_);
  if (client()) return false;
  ++databaseChecks_;
  return true;
}

void ClientHolder::endDatabaseCheck() {
  std::lock_guard<std::mutex> guard(databaseCheckLock_);
  --databaseChecks_;
}

bool ClientHolder::staging() const {
  std::lock_guard<std::mutex> guard(settingsLock_);
  return staging_;
}

std::string ClientHolder::dataFolder() const {
  std::lock_guard<std::mutex> guard(settingsLock_);
  return dataFolder_;
}

std::string ClientHolder::guestCredential() const {
  std::lock_guard<std::mutex> guard(settingsLock_);
  return guestSecret_;
}

bridge::QueryTimings ClientHolder::queryTimings() const {
  std::lock_guard<std::mutex> guard(settingsLock_);
  return queryTimings_;
}
