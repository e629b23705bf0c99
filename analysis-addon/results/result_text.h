#pragma once
// What the add-on reads out of the program's texts: the error code of a module error, and the views
// block named by an audio view result.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "analysis/ipc/shared_memory.h"

namespace tessaro::inference::results {

// The leading run of A-Z, 0-9 and "_" (after an optional "audio load failed: ") when it has at least
// 3 characters and ": " follows; else DECODE_FAILED after that prefix, ANALYSIS_FAILED without it.
std::string errorCodeFromMessage(std::string_view message);

// The quoted text after the quoted key's colon, as written; empty when any part is missing.
std::string jsonStringValue(std::string_view text, std::string_view key);
// The decimal digits after the quoted key's colon and spaces; 0 when there are none.
std::uint64_t jsonIntegerValue(std::string_view text, std::string_view key);

// An opened views block: 16-byte header, then `audioViewLength` float32 and `compressedViewLength`
// uint16 values.
struct AudioViews {
  ipc::SharedMemory block;
  std::uint32_t audioViewLength = 0;
  std::uint32_t compressedViewLength = 0;
};

// The lengths a views block header states (its first 16 bytes) when the magic is "TSOV" and a block
// of `size` bytes holds both views; empty otherwise.
std::optional<std::pair<std::uint32_t, std::uint32_t>> viewsLengths(const std::uint8_t* header, std::uint64_t size);

// The views block an "audioview" result names, when it exists, has the magic "TSOV" and is large
// enough for the lengths its header states.
std::optional<AudioViews> openViewsSharedMemory(std::string_view resultText);

}  // namespace tessaro::inference::results
