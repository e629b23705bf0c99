#pragma once
// The supervisor of the stem worker program: starts it on demand with pipes on its standard
// handles, greets it and checks its protocol, sends one request at a time as a JSON line and waits
// for the matching reply, forwards the request's events, cancels on demand, ends a stalled worker,
// counts deaths and declares separation unavailable when the worker dies too often. It knows
// nothing of separation: callers build the commands and read their results.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace tessaro::audio_engine::stems {

class HelperProcess {
 public:
  struct Options {
    std::filesystem::path program;
    std::vector<std::string> arguments;
    // The longest a request may go without a sign of life, after its first event and before it.
    std::int64_t stallAfterProgressMs = 60000;
    std::int64_t stallBeforeProgressMs = 120000;
    // This many deaths within the window make the worker unavailable for good.
    std::int32_t maxDeaths = 3;
    std::int64_t deathWindowSeconds = 60;
    // How long the greeting may take, and the grace the destructor gives the worker to exit.
    std::int64_t helloTimeoutMs = 30000;
    std::int64_t shutdownGraceMs = 2000;
    // The supervisor's lines and the worker's standard error; may be empty.
    std::function<void(const std::string&)> log;
    // Set by the owner when it stops (may be null): whatever the worker does, a request in flight
    // ends "CANCELLED" within the shutdown grace, the worker killed when it has not answered by
    // then, and later requests answer "CANCELLED" at once.
    std::shared_ptr<const std::atomic<bool>> stopping;
  };

  struct Reply {
    bool ok = false;
    nlohmann::json result;  // the reply's "result" ({} when it had none); null on failure
    // Empty on success; "unavailable", "CANCELLED", "timeout", "crashed", or the worker's code
    // ("FAILED" when its reply named none).
    std::string code;
    std::string message;
  };

  using EventCallback = std::function<void(const nlohmann::json&)>;

  // Starts nothing: the worker starts with the first request.
  explicit HelperProcess(Options options);
  // Shuts the worker down with the options' grace. Called between requests only.
  ~HelperProcess();
  HelperProcess(const HelperProcess&) = delete;
  HelperProcess& operator=(const HelperProcess&) = delete;

  // Sends the request ("cmd" and its fields; "id" is set here) and blocks until it ends. onEvent
  // (may be null or empty) runs on the output reader thread for every event of the request;
  // cancelled (may be null) may be set from any thread and sends one cancel line.
  Reply request(nlohmann::json request, const EventCallback* onEvent = nullptr,
                const std::atomic<bool>* cancelled = nullptr);

  bool available() const;
  std::string unavailableReason() const;
  // A worker program runs and its output has not ended.
  bool running() const;
  // Asks the worker to exit, waits up to the grace (none at 0 or less), then ends it by force.
  void shutdown(std::int64_t graceMs);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tessaro::audio_engine::stems
