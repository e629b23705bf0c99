#pragma once
// A signed-in client whose tracks the scripted service serves: metadata under
// "/v4/catalog/tracks/<id>/download/" (or "/v4/catalog/tracks/<id>/" for previews) and the file
// under "/files/<id>".
#include <cstdint>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "beatport/client/core/client.h"
#include "beatport/client/tests/client_harness.h"

namespace beatport::testing {

class SignedInClient {
 public:
  explicit SignedInClient(ServiceHarness& harness, nlohmann::json account = ServiceHarness::account(42, 2, true, true, 3),
                          std::int64_t cacheCapacity = 20);

  client& owner() { return *client_; }
  EventLog& events() { return events_; }
  std::unique_ptr<client>& pointer() { return client_; }
  std::string tracksFolder() const { return harness_.userFolder(42) + "/tr"; }
  std::string database() const { return harness_.userFolder(42) + "/sqlite3.db"; }
  // Signs the same user in again with a new client (the start-up reconciliation runs anew).
  void restart(std::int64_t cacheCapacity = 20);

  // The metadata of a full track and its file; extra members are merged into the metadata.
  static nlohmann::json metadata(std::int64_t id, const std::string& origin, nlohmann::json extra = nlohmann::json::object());
  void serveTrack(std::int64_t id, std::size_t size, nlohmann::json extra = nlohmann::json::object(),
                  nlohmann::json file = nlohmann::json::object());
  static std::string bytesOf(std::int64_t id, std::size_t size) {
    return tessaro::testing::BeatportService::generatedBytes(size, static_cast<std::uint32_t>(id));
  }

  // Reads the whole track through the reader, waiting while bytes are not there yet.
  std::string readAll(AssetReader* reader, std::int32_t piece = 777);

 private:
  ServiceHarness& harness_;
  EventLog events_;
  std::unique_ptr<client> client_;
};

}  // namespace beatport::testing
