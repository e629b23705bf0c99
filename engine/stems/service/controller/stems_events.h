#pragma once
// The engine's stem reports: what the stems controller tells the engine, which updates its audio
// cache and passes each report on to the application as a message.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/stems/file_type.h"

namespace tessaro::audio_engine::engine {

// What a report says about one stem job.
struct StemJobInfo {
  std::string audioKey;
  std::string stemType;  // the file type's name: "stems", "stems-fast", "mdx-vocals", "mdx-instrumental"
  std::int64_t startSample = 0;
  std::int64_t length = 0;
  bool blocking = false;
  bool wholeTrack = false;  // a part of a whole-track separation
  std::int32_t part = 0;
  std::int32_t parts = 1;
  std::optional<std::int32_t> mixBeat;  // the beat at which a plan or a read first needs it

  bool operator==(const StemJobInfo&) const = default;
};

// The end of one "stemsPrepare".
struct PreparedReport {
  std::string id;
  std::int32_t fromBeat = 0;
  std::int32_t toBeat = 0;
  std::int32_t jobs = 0;
  std::int32_t failed = 0;

  bool operator==(const PreparedReport&) const = default;
};

// The end of one "stemsSeparate".
struct SeparatedReport {
  std::string audioKey;
  std::string stemType;
  std::int32_t jobs = 0;
  std::int32_t failed = 0;
  bool complete = false;

  bool operator==(const SeparatedReport&) const = default;
};

// Implemented by the engine's relay and the session's event sink. Called from the stem service's
// threads and the engine's callers without any lock of the controller held; an implementation
// must not call back into the controller from stemsState, which the service sends under its lock.
class StemsEvents {
 public:
  virtual ~StemsEvents() = default;
  virtual void stemsProgress(const StemJobInfo& job, double progress, double speed, const std::string& device) = 0;
  virtual void stemsDone(const StemJobInfo& job, const std::string& device) = 0;
  virtual void stemsFailed(const StemJobInfo& job, const std::string& code, const std::string& message) = 0;
  virtual void stemsState(bool available, const std::string& reason) = 0;
  virtual void stemsPrepared(const PreparedReport& report) = 0;
  virtual void stemsSeparated(const SeparatedReport& report) = 0;
  // New segment files of a source, just before the stemsDone of their job.
  virtual void stemSegmentsReady(const std::string& audioKey, stems::FileType type,
                                 const std::vector<std::int32_t>& segments) = 0;
};

}  // namespace tessaro::audio_engine::engine
