#pragma once
// What the feeds tell the trace about their stretch conversations: the label of a conversation's
// trace name and the flows that follow one request from its stretcher into the cache.
#include <cstdint>
#include <string>

#include "engine/core/trace/trace_recorder.h"
#include "engine/model/project/project.h"
#include "engine/schedule/trace_names.h"

namespace tessaro::audio_engine::render::detail {

// While tracing: "conversation <id>", the key under which the stretcher's thread and taps are
// traced, shows the clip's title (the audio record's name, else its key) and notes the
// schedule's name of the conversation.
inline void labelConversation(std::int32_t id, const model::Project& project, const std::string& audioKey,
                              std::uint64_t lane) {
  if (!core::trace::recording()) return;
  const auto record = project.audio.find(audioKey);
  const std::string title = record != project.audio.end() && !record->second.name.empty() ? record->second.name : audioKey;
  const std::string key = "conversation " + std::to_string(id);
  core::trace::setKeyLabel(key, title);
  core::trace::setKeyNotes(key, schedule::conversationName(lane));
}

// The id of the flows of one request: the one the stretcher starts when it takes the request
// ("stretch reply") and the one from its last reply to the put of its output ("stretch block").
inline std::uint64_t requestFlowId(std::int32_t conversation, std::int32_t number) {
  return (static_cast<std::uint64_t>(static_cast<std::uint32_t>(conversation)) << 32) |
         static_cast<std::uint32_t>(number);
}

}  // namespace tessaro::audio_engine::render::detail
