// The export helper's frames as the session's relay reads them during a render: the first byte
// picks the render's id, the rest is the frame's JSON text. Nothing may escape, a text that does not
// parse is a refusal in its own words, a final error always fails, video progress is read whatever
// its fields hold, and a text read with what could not be read replaced is a JSON object.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "engine/host/helper/helper_frame_reading.h"

using tessaro::audio_engine::host::HelperFrameReading;
using tessaro::audio_engine::host::readHelperFrame;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string renderId = data[0] % 2 == 0 ? "r" : "";
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  const HelperFrameReading reading = readHelperFrame(text, renderId);
  if (reading.kind == HelperFrameReading::Kind::refusal && reading.refusal.empty() && !text.empty()) std::abort();
  if (reading.kind == HelperFrameReading::Kind::video) {
    const auto progress = tessaro::audio_engine::host::readHelperVideoProgress(reading.frame);
    if (progress.id != renderId) std::abort();
  }
  if (reading.replacedText && !nlohmann::json::parse(*reading.replacedText, nullptr, false).is_object()) std::abort();
  if (reading.kind == HelperFrameReading::Kind::final) {
    if (!reading.frame.is_object()) std::abort();
    if (reading.frame.value("type", "") == "error" && reading.status != "failed") std::abort();
  }
  return 0;
}
