#pragma once
// The scripted HTTPS stand-in for the streaming services (server.js), as a child process of a
// test: routes are scripted per test, every request is logged, and the server's throw-away CA lets
// the client verify it. See README.md.
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/os/processes/child_process.h"
#include "platform/os/descriptors/unique_fd.h"

namespace tessaro::testing {

class BeatportService {
 public:
  // Starts the server in a fresh folder under the system's temporary folder; throws when it does not
  // come up within 20 s.
  BeatportService();
  ~BeatportService();
  BeatportService(const BeatportService&) = delete;
  BeatportService& operator=(const BeatportService&) = delete;

  int port() const noexcept { return port_; }
  // "https://127.0.0.1:<port>"
  std::string origin() const;
  // The API base URL the client is pointed at: origin() + "/v4".
  std::string apiUrl() const { return origin() + "/v4"; }
  const std::string& caBundle() const noexcept { return caBundle_; }
  // The server's own folder (removed with it), for fixtures that tests want beside it.
  const std::string& folder() const noexcept { return folder_; }

  // Points every client made afterwards in this process at the server (TSO_BEATPORT_API_URL,
  // TSO_BEATPORT_AUTH_URL, TSO_BEATPORT_CA_BUNDLE) and gives it test credentials
  // (TSO_BEATPORT_CLIENT_ID "test-client", secrets "test-secret" and "guest-secret").
  void pointClientsHere() const;

  // Answers to method + path (the path without query, "/v4" included for the API): each response
  // is served once in order and the last one repeats. A response is an object with "status",
  // "headers", "json" | "body" | "bodyBase64" | "bytes": {"size", "seed"}, "delayMs", "chunkBytes",
  // "chunkDelayMs", "abortAfterBytes", "stallAfterBytes", "announcedLength", "noLength",
  // "endAfterBytes", "location" (README.md).
  void route(const std::string& method, const std::string& path, const nlohmann::json& responses);
  // Every request so far: {"method","path","query","rawQuery","headers","body"}.
  std::vector<nlohmann::json> requests();
  std::vector<nlohmann::json> requestsTo(const std::string& method, const std::string& path);
  void clearLog();

  // The bytes a {"bytes": {size, seed}} response serves.
  static std::string generatedBytes(std::size_t size, std::uint32_t seed);

 private:
  nlohmann::json order(nlohmann::json command);
  std::string readLine();

  std::string folder_;
  platform::os::ChildProcess process_;
  platform::os::UniqueFd input_;
  platform::os::UniqueFd output_;
  std::string pending_;
  int nextId_ = 1;
  int port_ = 0;
  std::string caBundle_;
};

}  // namespace tessaro::testing
