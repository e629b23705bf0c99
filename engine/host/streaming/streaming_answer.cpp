#include "engine/host/streaming/streaming_answer.h"

#include <cmath>
#include <limits>

namespace tessaro::audio_engine::host {
namespace {

// JavaScript numbers truncated toward zero; what is no number, or NaN, gives 0 and values past
// the range give its nearest end.
template <typename Integer>
Integer truncated(const std::optional<double>& number) {
  if (!number || std::isnan(*number)) return 0;
  const double value = std::trunc(*number);
  if (value <= static_cast<double>(std::numeric_limits<Integer>::min())) return std::numeric_limits<Integer>::min();
  if (value >= static_cast<double>(std::numeric_limits<Integer>::max())) return std::numeric_limits<Integer>::max();
  return static_cast<Integer>(value);
}

std::string messageOf(StreamingAnswerReader& answer) { return answer.textOf("message").value_or(std::string()); }

}  // namespace

void applyStreamingAnswer(StreamingAnswerReader& answer, streaming::StreamBridge& bridge) {
  const std::string kind = answer.stringOf("answer");
  if (kind == "signedIn") {
    const std::string message = messageOf(answer);
    const auto decks = truncated<std::int32_t>(answer.numberOf("maximumDecks"));
    const bool signedIn = answer.truthy("signedIn");
    bridge.answerSignedIn(signedIn, decks, message);
  } else if (kind == "event") {
    const std::string message = messageOf(answer);
    const auto code = truncated<std::int32_t>(answer.numberOf("event"));
    bridge.answerEvent(code, message);
  } else if (kind == "load") {
    const std::string message = messageOf(answer);
    const auto downloaded = truncated<std::int64_t>(answer.numberOf("downloaded"));
    const auto total = truncated<std::int64_t>(answer.numberOf("total"));
    const auto status = truncated<std::int32_t>(answer.numberOf("status"));
    const auto track = truncated<std::int64_t>(answer.numberOf("track"));
    bridge.answerLoad(track, status, total, downloaded, message);
  } else if (kind == "preview") {
    const std::string message = messageOf(answer);
    const auto size = truncated<std::int64_t>(answer.numberOf("size"));
    const auto track = truncated<std::int64_t>(answer.numberOf("track"));
    bridge.answerPreview(track, size, message);
  } else if (kind == "bytes") {
    // The bytes are read first and used in place: no later read may run JavaScript that could
    // detach or resize their buffer, so they are copied before the other properties are read.
    const auto view = answer.bytesOf("bytes");
    const std::string bytes(static_cast<const char*>(view.data), view.data != nullptr ? view.length : 0);
    const bool given = view.data != nullptr;
    const bool eof = answer.truthy("eof");
    const auto result = truncated<std::int64_t>(answer.numberOf("result"));
    const auto id = truncated<std::int64_t>(answer.numberOf("id"));
    bridge.answerBytes(id, result, given ? bytes.data() : nullptr, given ? bytes.size() : 0, eof);
  } else {
    throw UnknownStreamingAnswer("streamingAnswer: unknown type " + kind);
  }
}

}  // namespace tessaro::audio_engine::host
