/*
 * Turns the helper's JSON texts into typed values. readHelperFrame shortens long strings, parses,
 * retries once with unreadable text replaced, and then sorts the frame by its type and id. The
 * frame it keeps for video progress is what readHelperVideoProgress reads its statistics from.
 * Both go through small lookups that give an empty or zero value for a field that is absent or of
 * another type.
 */
#include "engine/host/helper/helper_frame_reading.h"

#include "engine/export/helper/long_strings_cut.h"
#include "engine/protocol/events/readable_text.h"

namespace tessaro::audio_engine::host {
namespace {

std::string textOf(const nlohmann::json& frame, const char* key) {
  const auto found = frame.find(key);
  // The type is checked first because get would throw on a value that is not a string.
  return found != frame.end() && found->is_string() ? found->get<std::string>() : std::string();
}

std::int64_t integerOf(const nlohmann::json& frame, const char* key) {
  const auto found = frame.find(key);
  // A number written with a fraction is no integer here: 3 reads as 3, but 3.0 reads as 0.
  // numberOf takes both.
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
  // Only a JSON true counts; 1 or "true" reads as false.
  progress.ok = ok != frame.end() && ok->is_boolean() && ok->get<bool>();
  return progress;
}

HelperFrameReading readHelperFrame(const std::string& written, const std::string& renderId) {
  HelperFrameReading reading;
  // Cut before anything else, so that a huge text is not also copied and replaced whole.
  std::optional<std::string> replaced = withLongStringsCut(written, HelperFrameReading::kLongestText);
  const std::string& text = replaced ? *replaced : written;
  // The false turns exceptions off: a failed parse returns a discarded value, which is tested
  // next.
  nlohmann::json frame = nlohmann::json::parse(text, nullptr, false);
  if (frame.is_discarded()) {
    // A helper's text may carry bytes from the system (file names, library messages) that are not
    // UTF-8, or a C string's NUL; a final frame dropped for them would leave the render waiting.
    std::string readable = withUnreadableTextReplaced(text);
    // Parsing again makes sense only if something was replaced; the same text would fail the same
    // way.
    if (readable != text) {
      frame = nlohmann::json::parse(readable, nullptr, false);
      // text may refer to the string inside replaced, so it must not be used as the original after
      // this assignment.
      replaced = std::move(readable);
    }
  }
  if (frame.is_discarded() || !frame.is_object()) return reading;
  reading.replacedText = std::move(replaced);
  const std::string type = textOf(frame, "type");
  const std::string id = textOf(frame, "id");
  // Tested before the id check below, which would drop these frames. With renderId "r1", an error
  // with id "r1" goes on to become the final "failed", while an error with another id or none is a
  // refusal.
  if (type == "recordsRejected" || (type == "error" && id != renderId)) {
    reading.kind = HelperFrameReading::Kind::refusal;
    reading.refusal = textOf(frame, "message");
    if (reading.refusal.empty()) reading.refusal = textOf(frame, "reason");
    // A refusal thus never has an empty text.
    if (reading.refusal.empty()) reading.refusal = "refused";
    return reading;
  }
  // The kind is still drop here, so a frame of another render is ignored.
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
    // The status is read before the next line moves the frame away; the other way round it would
    // be lost.
    reading.status = type == "error" ? "failed" : textOf(frame, "status");
    reading.frame = std::move(frame);
  } else {
    reading.kind = HelperFrameReading::Kind::other;
  }
  return reading;
}

}  // namespace tessaro::audio_engine::host
