#pragma once
// The message reader: one posted text to one typed message, or BadMessage. Record messages with
// many records take a path that cuts each record body out as text for the project model to parse
// later, off the posting thread; every other text is parsed whole. Both give the same result.
#include <optional>
#include <string_view>

#include "engine/protocol/messages/message.h"

namespace tessaro::audio_engine::host {

// Throws BadMessage when the text is not JSON (a number too large for a double included), nests
// deeper than 1024 levels, or does not pass its kind's schema.
Message parseMessage(std::string_view text);

// The record path: a message only when it served the text; empty tells the caller to parse the
// text whole. Throws only what the schema check throws.
std::optional<Message> parseRecordMessage(std::string_view text);

}  // namespace tessaro::audio_engine::host
