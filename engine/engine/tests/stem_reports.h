#pragma once
// An event sink that keeps, beside what the recording sink keeps, what the stems controller reports
// of its jobs: the failure texts (each once, in order) and the stem segments made.
#include <algorithm>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "engine/engine/tests/recording_event_sink.h"
#include "engine/stems/file_type.h"

namespace tessaro::audio_engine::engine::testing {

class StemReports final : public RecordingEventSink {
 public:
  struct Segment {
    std::string audioKey;
    stems::FileType type;
    std::int32_t index;
  };

  void stemsFailed(const StemJobInfo& job, const std::string& code, const std::string& message) override {
    RecordingEventSink::stemsFailed(job, code, message);
    std::lock_guard<std::mutex> lock(mutex_);
    if (std::find(failures_.begin(), failures_.end(), message) == failures_.end()) failures_.push_back(message);
  }
  void stemSegmentsReady(const std::string& audioKey, stems::FileType type,
                         const std::vector<std::int32_t>& segments) override {
    RecordingEventSink::stemSegmentsReady(audioKey, type, segments);
    std::lock_guard<std::mutex> lock(mutex_);
    for (const std::int32_t segment : segments) ready_.push_back({audioKey, type, segment});
  }

  std::vector<std::string> failures() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return failures_;
  }
  std::vector<Segment> ready() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return ready_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> failures_;
  std::vector<Segment> ready_;
};

}  // namespace tessaro::audio_engine::engine::testing
