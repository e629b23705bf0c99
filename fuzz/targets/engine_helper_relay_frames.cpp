// The export helper's frames as the session's relay reads them during a render: the first byte
// picks the render's id (its lowest bit) and a length for strings (the rest, plus 3), the rest is
// the frame's JSON text. Nothing may escape, a text that does not parse is a refusal in its own
// words, a final error always fails, video progress is read whatever its fields hold, a text read
// with what could not be read replaced is a JSON object, and no string read from a frame is longer
// than its cut allows (3 bytes of U+FFFD for each byte kept). Cut to the first byte's length, a
// text is shorter and holds no string longer than that, so cutting it again changes nothing; cut as
// a plain text (a line of the helper's standard error), it is itself when no longer than that, else
// its start and an ellipsis within that length.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "engine/host/helper/helper_frame_reading.h"
#include "engine/export/helper/long_strings_cut.h"

using tessaro::audio_engine::host::HelperFrameReading;
using tessaro::audio_engine::host::readHelperFrame;
using tessaro::audio_engine::host::withLengthCut;
using tessaro::audio_engine::host::withLongStringsCut;

namespace {

bool stringsWithin(const nlohmann::json& value, std::size_t longest) {
  if (value.is_string()) return value.get_ref<const std::string&>().size() <= longest;
  // items() of a number, a boolean or null is that value itself again.
  if (!value.is_structured()) return true;
  for (const auto& [key, element] : value.items()) {
    if (key.size() > longest || !stringsWithin(element, longest)) return false;
  }
  return true;
}

}  // namespace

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
    if (!stringsWithin(reading.frame, 3 * HelperFrameReading::kLongestText)) std::abort();
  }

  const std::size_t longest = static_cast<std::size_t>(data[0] >> 1) + 3;
  if (const auto cut = withLongStringsCut(text, longest)) {
    if (cut->size() >= text.size() || withLongStringsCut(*cut, longest)) std::abort();
  }
  const std::string line = withLengthCut(text, longest);
  if (text.size() <= longest) {
    if (line != text) std::abort();
  } else {
    constexpr std::string_view kEllipsis = "\xE2\x80\xA6";
    const std::string_view kept =
        std::string_view(line).substr(0, line.size() - std::min(line.size(), kEllipsis.size()));
    if (line.size() > longest || !line.ends_with(kEllipsis) || !text.starts_with(kept)) std::abort();
  }
  return 0;
}
