#pragma once
// The device link's heartbeat: while the user is online and a track plays, the service hears every
// interval that this device plays; an answer 409 (another device plays) raises StopPlayback.
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace beatport {

class client_impl;

class Heartbeat {
 public:
  Heartbeat(client_impl& impl, std::function<bool()> isPlaying);
  ~Heartbeat();
  Heartbeat(const Heartbeat&) = delete;
  Heartbeat& operator=(const Heartbeat&) = delete;

  void start();
  // Ends the thread at once (it also ends by itself once the client is not online).
  void stopAndJoin();

 private:
  void run();

  client_impl& impl_;
  std::function<bool()> isPlaying_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace beatport
