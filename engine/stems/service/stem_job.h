#pragma once
// One unit of the stem service's work: a request with its id, priority and grouping. A plain
// value, copied freely.
#include <cstdint>
#include <string>

#include "engine/stems/service/stem_request.h"

namespace tessaro::audio_engine::stems {

struct StemJob {
  std::uint64_t id = 0;  // unique, from the service's counter (the first is 1)
  std::string audioKey;
  FileType fileType = FileType::stems;
  StemModel model = StemModel::demucs;
  std::int64_t start = 0;  // a multiple of the stem segment in the jobs the service makes
  std::int64_t length = 0;
  std::int64_t sourceFrames = 0;
  bool context = false;
  double sampleRate = 44100;
  double priority = 0;    // lower runs first
  bool blocking = false;  // a play waits for its segments
  // The id shared by the parts of one whole-track request, 0 otherwise; the part's index and the
  // number of parts (0 and 1 outside a group).
  std::uint64_t group = 0;
  std::int32_t part = 0;
  std::int32_t parts = 1;

  StemRequest request() const;
  static StemJob of(std::uint64_t id, const StemRequest& request);
};

}  // namespace tessaro::audio_engine::stems
