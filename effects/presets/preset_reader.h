#pragma once
// Reading a tsofx preset document ("format" "tsofx.preset", "formatVersion" 1) into a PresetSpec.
// The text is parsed with JUCE's JSON reader; every check after that is this reader's own, and the
// first fault throws one error whose text is "path: message".
#include <cstddef>
#include <string>
#include <vector>

#include "effects/presets/json_text_guard.h"
#include "effects/presets/preset_spec.h"

namespace tso {

inline constexpr std::size_t kMaxPresetNodes = 256;
inline constexpr std::size_t kMaxPresetMappings = 1024;
inline constexpr std::size_t kMaxPresetModulators = 64;
inline constexpr std::size_t kMaxPresetTags = 64;
// JUCE's reader takes time that grows with the square of an object's members and of the different
// member names, so a text is refused beyond the guard's bounds before it is parsed.
inline constexpr std::size_t kMaxPresetObjectMembers = kBoundedJsonMembers.perObject;
inline constexpr std::size_t kMaxPresetMemberNames = kBoundedJsonMembers.names;

// Throws detail::PresetError or detail::ParseError (both std::runtime_error) at the first fault.
PresetSpec parsePresetSpec(const char* data, std::size_t size);

// Reads one modulator object given as JSON text, at document path `path`, against the preset's
// control ids. Throws detail::ParseError.
ModulatorSpec parseModulatorSpec(const std::string& text, const std::string& path,
                                 const std::vector<std::string>& controlIds);

}  // namespace tso
