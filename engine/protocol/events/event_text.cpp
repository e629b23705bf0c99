/*
 * Dumps without line breaks; the replace handler avoids the exception nlohmann-json throws by
 * default on invalid UTF-8.
 */
#include "engine/protocol/events/event_text.h"

namespace tessaro::audio_engine::host {

std::string eventText(const nlohmann::json& event) {
  return event.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace tessaro::audio_engine::host
