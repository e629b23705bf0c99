#pragma once
// One streamed track of the streaming sources, guarded by their mutex.
#include <cstdint>
#include <limits>
#include <string>

#include "beatport-stream/beatport_stream_abi.h"

namespace tessaro::audio_engine::streaming {

struct StreamedTrack {
  static constexpr double kNever = std::numeric_limits<double>::infinity();

  void* owner = nullptr;  // the sources' Impl
  std::string url;
  std::int64_t trackId = 0;
  BpsStream* stream = nullptr;
  bool opening = false;     // a bpsOpenStream call is under way
  bool readable = false;    // the open stream reported fully loaded
  bool finished = false;    // the open stream reported a state after which it must be closed
  bool downloaded = false;  // downloaded completely once
  std::int32_t state = 0;
  std::int64_t downloadedBytes = 0;
  std::int64_t totalBytes = 0;
  std::string message;
  bool wanted = false;
  double priority = kNever;
  double needAt = kNever;
  std::int64_t needStamp = 0;
  std::int32_t readers = 0;  // reads inside bpsReadStream
  bool inPlay = false;
  std::int64_t lastUse = 0;
  std::int64_t retryAt = 0;
  std::int32_t connectFailures = 0;
  std::int32_t downloadErrors = 0;
  std::int32_t lastPercent = -1;
};

}  // namespace tessaro::audio_engine::streaming
