/*
 * Reads a steady clock and times whole ffmpeg runs with it, process start included; a nonzero exit
 * status throws, so a failed run never yields a time.
 */
#include "cli_timing.h"

#include <chrono>
#include <stdexcept>

#include "engine/codec/tests/audio_fixtures.h"

double now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

double timeFfmpeg(const std::vector<std::string>& arguments) {
  std::vector<std::string> all = {"-nostdin", "-hide_banner", "-loglevel", "error", "-y"};
  all.insert(all.end(), arguments.begin(), arguments.end());
  const double start = now();
  if (tessaro::audio_engine::codec::testing::runProgram("/usr/bin/ffmpeg", all) != 0) {
    throw std::runtime_error("ffmpeg failed");
  }
  return now() - start;
}
