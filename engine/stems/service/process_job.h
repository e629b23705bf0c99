#pragma once
// The one step that turns a stem job into separated segment files: read the source with context,
// hand it to the worker in a shared segment with one "process" request, check the reply against
// the request, and write each separated segment into the stem cache.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/stems/service/helper/helper_process.h"
#include "engine/stems/service/stem_request.h"
#include "engine/stems/service/stem_source.h"

namespace tessaro::audio_engine::stems {

// What processing needs of the service, copied under its lock before the job runs.
struct ProcessContext {
  HelperProcess* helper = nullptr;
  std::filesystem::path cacheDirectory;
  std::filesystem::path models;
  std::string device;
};

struct JobOutcome {
  bool ok = false;
  std::string code;
  std::string message;
  std::vector<std::int32_t> segments;  // the segment files written, increasing
  nlohmann::json result;               // the worker's "result" on success
};

// Runs on the calling thread; onEvent runs on the worker's output reader for each event of the
// request. Never throws: every failure is an outcome with a code and a message.
JobOutcome processJob(const ProcessContext& context, const StemRequest& request, const StemSourceReader& reader,
                      const HelperProcess::EventCallback& onEvent, const std::atomic<bool>* cancelled);

}  // namespace tessaro::audio_engine::stems
