#pragma once
// A JavaScript string as a JUCE text, through the effects library's one conversion of outside bytes.
// Node hands strings over as UTF-8 of its own writing; a text ends at a null character, as JUCE's
// texts do.
#include <cstring>
#include <string>
#include <string_view>

#include <napi.h>

#include "effects/foundation/text/outside_text.h"

namespace tessaro {

inline juce::String jsText(const Napi::String& value) {
  const std::string bytes = value.Utf8Value();
  return requireUtf8Text(std::string_view(bytes.c_str(), std::strlen(bytes.c_str())), "A JavaScript string");
}

}  // namespace tessaro
