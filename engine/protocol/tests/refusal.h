#pragma once
// The text with which the reader refuses a message, or empty when it accepts it.
#include <string>
#include <string_view>

#include "engine/protocol/bad_message.h"
#include "engine/protocol/messages/message_reader.h"

namespace tessaro::audio_engine::host::testing {

inline std::string refusalOf(std::string_view text) {
  try {
    (void)parseMessage(text);
  } catch (const BadMessage& refusal) {
    return refusal.what();
  }
  return {};
}

}  // namespace tessaro::audio_engine::host::testing
