#pragma once
// The ETag last received for a resource ("etags": id, resource name, ETag). Storing replaces any
// row of the id; lookups and deletions match the id and the resource name.
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "beatport/client/store/data_store.h"

namespace beatport {

class EtagTable {
 public:
  explicit EtagTable(DataStore& store);
  EtagTable(const EtagTable&) = delete;
  EtagTable& operator=(const EtagTable&) = delete;

  std::optional<std::string> find(std::int64_t id, const std::string& resource);
  bool store(std::int64_t id, const std::string& resource, const std::string& etag);
  bool forget(std::int64_t id, const std::string& resource);

 private:
  std::mutex lock_;
  Statement find_;
  Statement store_;
  Statement forget_;
};

}  // namespace beatport
