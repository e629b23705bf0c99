// The JobStart configuration text as the analysis program reads it: the keys it searches for and the
// jobs list. Values written by the add-on's writer must read back exactly, whatever bytes they hold.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "analysis/ipc/audio_block.h"
#include "analysis/ipc/job_config.h"

namespace ipc = tessaro::inference::ipc;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  for (const char* key : {"audioPath", "audioShm", "audioShmSize", "module", "device"}) {
    (void)ipc::extractJsonString(text, key);
  }
  (void)ipc::extractJsonJobs(text);
  try {
    (void)ipc::parseBlockSize(ipc::extractJsonString(text, "audioShmSize"));
  } catch (const std::invalid_argument&) {
  } catch (const std::out_of_range&) {
  }

  // The input's halves as a path and a module name, written and read back.
  const std::string path(text.substr(0, size / 2));
  const std::string module(text.substr(size / 2));
  const std::string config = ipc::writeJobConfig(path, "", 0, {{module, "onnx-cpu"}});
  if (ipc::extractJsonString(config, "audioPath") != path) std::abort();
  const auto jobs = ipc::extractJsonJobs(config);
  if (module.empty() ? !jobs.empty() : (jobs.size() != 1 || jobs[0].module != module || jobs[0].device != "onnx-cpu")) {
    std::abort();
  }
  return 0;
}
