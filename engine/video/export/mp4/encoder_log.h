#pragma once
// What the video encoders (libx264, libx265) say through FFmpeg's log goes to the engine's log, not
// to the process's standard error: their errors as errors, their statistics as info lines. FFmpeg's
// other messages keep FFmpeg's own handling.
namespace tessaro::audio_engine::video {

// Installs the routing once per process; later calls do nothing.
void routeEncoderLogs();

}  // namespace tessaro::audio_engine::video
