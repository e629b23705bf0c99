#pragma once
// What the stem service reports about its jobs and its worker.
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/stems/file_type.h"
#include "engine/stems/service/stem_job.h"

namespace tessaro::audio_engine::stems {

// Called from the thread of the operation that causes the event: the caller's for cancellations
// and blocking changes, the service thread or the worker's output reader otherwise. Only
// availability comes with the service's lock held; no operation may call back into the service.
class StemEvents {
 public:
  virtual ~StemEvents() = default;

  // The worker's event object: "progress", "speed", "device". A job starts with progress 0.
  virtual void progress(const StemJob& job, const nlohmann::json& event) = 0;
  // The segment files written, in increasing order, and the worker's "result" object.
  virtual void separated(const StemJob& job, const std::vector<std::int32_t>& segments,
                         const nlohmann::json& result) = 0;
  virtual void failed(const StemJob& job, const std::string& code, const std::string& message) = 0;
  // Sent just before separated, for the readers that wait for the files.
  virtual void segmentsReady(const std::string& audioKey, FileType type, const std::vector<std::int32_t>& segments) = 0;
  // The reason is empty when available.
  virtual void availability(bool available, const std::string& reason) = 0;
};

}  // namespace tessaro::audio_engine::stems
