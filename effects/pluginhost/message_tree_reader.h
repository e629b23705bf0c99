#pragma once
// Reads a juce::ValueTree in JUCE's binary stream form (what juce::ValueTree::writeToStream writes)
// strictly within the given bytes. A frame comes from another process, so nothing here trusts a
// length or a count: every value, string, list and child must lie inside the bytes that hold it,
// nothing is allocated ahead of the bytes that fill it, and nesting is bounded. Anything else makes
// the whole tree invalid (empty result).
#include <cstddef>
#include <optional>

#include <juce_data_structures/juce_data_structures.h>

namespace tessaro {

// Trees and value lists nest at most this deep.
inline constexpr int kMaxTreeDepth = 32;

// The tree that the bytes begin with; bytes after it are not read.
std::optional<juce::ValueTree> readValueTree(const void* data, std::size_t size);

}  // namespace tessaro
