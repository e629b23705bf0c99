#include "engine/host/helper/helper_frame_reading.h"

#include <charconv>
#include <string_view>

namespace tessaro::audio_engine::host {
namespace {

constexpr std::string_view kReplacementEscape = "\\ufffd";

// The code unit of a "\uXXXX" escape at the place, or none.
std::optional<std::uint32_t> unicodeEscapeAt(std::string_view text, std::size_t at) {
  if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u') return std::nullopt;
  std::uint32_t unit = 0;
  const char* digits = text.data() + at + 2;
  const auto [end, error] = std::from_chars(digits, digits + 4, unit, 16);
  if (error != std::errc() || end != digits + 4) return std::nullopt;
  return unit;
}

bool isHighSurrogate(std::uint32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool isLowSurrogate(std::uint32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// The text with what the parser refuses replaced: each ill-formed UTF-8 sequence by U+FFFD, and
// inside strings each escape of a surrogate that is not half of a pair by the escape of U+FFFD.
std::string withUnreadableTextReplaced(const std::string& raw) {
  using nlohmann::json;
  // The bytes are replaced as every event text replaces them, and read back as text.
  const std::string text =
      json::parse(json(raw).dump(-1, ' ', false, json::error_handler_t::replace)).get<std::string>();
  std::string readable;
  readable.reserve(text.size());
  bool inString = false;
  std::size_t at = 0;
  while (at < text.size()) {
    const char c = text[at];
    if (c == '"') {
      inString = !inString;
      readable.push_back(c);
      ++at;
    } else if (!inString || c != '\\') {
      readable.push_back(c);
      ++at;
    } else if (const std::optional<std::uint32_t> unit = unicodeEscapeAt(text, at)) {
      const std::optional<std::uint32_t> next = unicodeEscapeAt(text, at + 6);
      if (isHighSurrogate(*unit) && next && isLowSurrogate(*next)) {
        readable.append(text, at, 12);
        at += 12;
      } else {
        readable.append(isHighSurrogate(*unit) || isLowSurrogate(*unit) ? kReplacementEscape
                                                                        : std::string_view(text).substr(at, 6));
        at += 6;
      }
    } else {
      // Any other escape: the backslash and the character it escapes.
      readable.append(text, at, 2);
      at += 2;
    }
  }
  return readable;
}

std::string textOf(const nlohmann::json& frame, const char* key) {
  const auto found = frame.find(key);
  return found != frame.end() && found->is_string() ? found->get<std::string>() : std::string();
}

std::int64_t integerOf(const nlohmann::json& frame, const char* key) {
  const auto found = frame.find(key);
  return found != frame.end() && found->is_number_integer() ? found->get<std::int64_t>() : 0;
}

double numberOf(const nlohmann::json& frame, const char* key) {
  const auto found = frame.find(key);
  return found != frame.end() && found->is_number() ? found->get<double>() : 0.0;
}

}  // namespace

HelperVideoProgress readHelperVideoProgress(const nlohmann::json& frame) {
  HelperVideoProgress progress;
  if (!frame.is_object()) return progress;
  progress.id = textOf(frame, "id");
  progress.statistics.framesDrawn = integerOf(frame, "framesDrawn");
  progress.statistics.blocksDone = integerOf(frame, "blocksDone");
  progress.statistics.drawMs = numberOf(frame, "drawMs");
  progress.statistics.composeMs = numberOf(frame, "composeMs");
  progress.statistics.readbackMs = numberOf(frame, "readbackMs");
  progress.statistics.encodeMs = numberOf(frame, "encodeMs");
  progress.statistics.planMs = numberOf(frame, "planMs");
  progress.statistics.planWaitMs = numberOf(frame, "planWaitMs");
  const auto ok = frame.find("ok");
  progress.ok = ok != frame.end() && ok->is_boolean() && ok->get<bool>();
  return progress;
}

HelperFrameReading readHelperFrame(const std::string& text, const std::string& renderId) {
  HelperFrameReading reading;
  nlohmann::json frame = nlohmann::json::parse(text, nullptr, false);
  std::optional<std::string> replaced;
  if (frame.is_discarded()) {
    // A helper's text may carry bytes from the system (file names, library messages) that are not
    // UTF-8; a final frame dropped for them would leave the render waiting.
    std::string readable = withUnreadableTextReplaced(text);
    if (readable != text) {
      frame = nlohmann::json::parse(readable, nullptr, false);
      replaced = std::move(readable);
    }
  }
  if (frame.is_discarded() || !frame.is_object()) return reading;
  reading.replacedText = std::move(replaced);
  const std::string type = textOf(frame, "type");
  const std::string id = textOf(frame, "id");
  if (type == "recordsRejected" || (type == "error" && id != renderId)) {
    reading.kind = HelperFrameReading::Kind::refusal;
    reading.refusal = textOf(frame, "message");
    if (reading.refusal.empty()) reading.refusal = textOf(frame, "reason");
    if (reading.refusal.empty()) reading.refusal = "refused";
    return reading;
  }
  if (id != renderId) return reading;
  if (type == "videoProgress") {
    reading.kind = HelperFrameReading::Kind::video;
    reading.frame = std::move(frame);
  } else if (type == "renderBlock") {
    reading.kind = HelperFrameReading::Kind::block;
    const auto seq = frame.find("seq");
    if (seq != frame.end() && seq->is_number_integer()) reading.seq = seq->get<std::int64_t>();
  } else if (type == "renderResult" || type == "error") {
    reading.kind = HelperFrameReading::Kind::final;
    reading.status = type == "error" ? "failed" : textOf(frame, "status");
    reading.frame = std::move(frame);
  } else {
    reading.kind = HelperFrameReading::Kind::other;
  }
  return reading;
}

}  // namespace tessaro::audio_engine::host
