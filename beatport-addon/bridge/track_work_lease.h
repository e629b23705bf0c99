#pragma once
// A shared hold of a context's track work together with a reference to its client: while any lease
// lives, a teardown waits for it (up to its limit), and the client stays alive even after the holder
// let go of it. An empty lease holds nothing and has no client.
#include <memory>
#include <shared_mutex>

namespace beatport {
class client;
}

class TrackWorkLease {
 public:
  TrackWorkLease() = default;
  TrackWorkLease(std::shared_lock<std::shared_timed_mutex> hold, std::shared_ptr<beatport::client> client)
      : hold_(std::move(hold)), client_(std::move(client)) {}

  explicit operator bool() const noexcept { return client_ != nullptr; }
  beatport::client* client() const noexcept { return client_.get(); }
  const std::shared_ptr<beatport::client>& sharedClient() const noexcept { return client_; }

 private:
  std::shared_lock<std::shared_timed_mutex> hold_;
  std::shared_ptr<beatport::client> client_;
};
