#pragma once
// The text an event is sent as: compact JSON, members in key order, text beyond ASCII as UTF-8.
// Events carry outside text (an export helper's standard error, device and plug-in names, file
// names, library messages) that need not be UTF-8; its invalid bytes are sent as U+FFFD, so that
// such a text never costs the event that carries it (a render's one result, say).
#include <string>

#include <nlohmann/json.hpp>

namespace tessaro::audio_engine::host {

std::string eventText(const nlohmann::json& event);

}  // namespace tessaro::audio_engine::host
