#pragma once
// While a scope exists on a thread, FFmpeg's log lines of that thread go to the logger as
// "ffmpeg: <line>"; other threads keep FFmpeg's own output. The callback is installed process-wide
// on first use.
namespace tessaro::inference::import {

class FfmpegLogScope {
 public:
  FfmpegLogScope();
  ~FfmpegLogScope();
  FfmpegLogScope(const FfmpegLogScope&) = delete;
  FfmpegLogScope& operator=(const FfmpegLogScope&) = delete;
};

// The scope object for the calling thread.
inline FfmpegLogScope installFfmpegLogHook() { return {}; }

}  // namespace tessaro::inference::import
