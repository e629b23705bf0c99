/*
 * Turns the "options" member of a message into a PlayOptions and back into JSON. One template
 * helper reads and one writes, carrying the presence of a key over to an optional and back. Both
 * functions name the same eight keys, so a new option needs a line in each to survive a round
 * trip.
 */
#include "engine/protocol/options/play_options.h"

namespace tessaro::audio_engine::host {
namespace {

template <typename T>
void readMember(const nlohmann::json& object, const char* key, std::optional<T>& member) {
  const auto found = object.find(key);
  // get throws when the value cannot convert to T, so the message must be validated before it
  // comes here.
  if (found != object.end()) member = found->template get<T>();
}

template <typename T>
void writeMember(nlohmann::json& object, const char* key, const std::optional<T>& member) {
  // Tests whether a value is held, not the value itself: a fastEq of false is still written.
  if (member) object[key] = *member;
}

}  // namespace

std::optional<PlayOptions> playOptionsFromJson(const nlohmann::json& message) {
  const auto found = message.find("options");
  // Differs from an empty "options" object, which gives a PlayOptions with no member set.
  if (found == message.end()) return std::nullopt;
  const nlohmann::json& object = *found;
  PlayOptions options;
  readMember(object, "automaticVolume", options.automaticVolume);
  readMember(object, "fastEq", options.fastEq);
  readMember(object, "startBeat", options.startBeat);
  readMember(object, "endBeat", options.endBeat);
  readMember(object, "elastique", options.elastique);
  readMember(object, "disableEqualizer", options.disableEqualizer);
  readMember(object, "disableVst", options.disableVst);
  readMember(object, "renderScope", options.renderScope);
  return options;
}

nlohmann::json playOptionsToJson(const PlayOptions& options) {
  // Starting from an object makes options with nothing set come out as {} and not as null.
  nlohmann::json object = nlohmann::json::object();
  writeMember(object, "automaticVolume", options.automaticVolume);
  writeMember(object, "fastEq", options.fastEq);
  writeMember(object, "startBeat", options.startBeat);
  writeMember(object, "endBeat", options.endBeat);
  writeMember(object, "elastique", options.elastique);
  writeMember(object, "disableEqualizer", options.disableEqualizer);
  writeMember(object, "disableVst", options.disableVst);
  writeMember(object, "renderScope", options.renderScope);
  return object;
}

}  // namespace tessaro::audio_engine::host
