#pragma once
// Presets of the external multi-effect suite: zip archives holding a ".json" preset entry. The check
// reads only the archive's directory, and the name only that entry (for the DEBUG log); the archive
// itself goes to the suite unchanged.
#include <cstddef>
#include <optional>

#include <juce_core/juce_core.h>

inline constexpr std::size_t kMaxMultiEffectPresetBytes = 67108864;         // 64 MiB
inline constexpr juce::int64 kMaxMultiEffectPresetUnpackedBytes = 268435456;  // 256 MiB

// A size of 1 byte to 64 MiB, entry names in canonical UTF-8, a zip archive with at least one entry,
// a ".json" entry (the name's case as written), no negative entry size and at most 256 MiB unpacked;
// each refusal is logged, and its text goes to `rejection` when one is given.
bool isValidPresetData(const juce::MemoryBlock& data, juce::String* rejection = nullptr);

// The preset's name ("name" inside the object "preset", empty when missing), or none when an entry
// name is not canonical UTF-8 or its first ".json" entry cannot be read or is not a JSON object;
// each refusal is logged, and its text goes to `rejection` when one is given. An entry larger, or of
// objects wider, than JUCE's parser reads in a fraction of a second is not parsed: its name is empty,
// and why is logged at DEBUG.
std::optional<juce::String> readMultiEffectPresetName(const juce::MemoryBlock& data,
                                                      juce::String* rejection = nullptr);
