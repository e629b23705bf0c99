/*
 * Picks facts out of texts with plain searches instead of a JSON parser. Both value readers go
 * through valueStart, and openViewsSharedMemory chains them: name and size from the text, then the
 * mapping, then the header check. Whatever is missing or malformed ends in an empty value, 0 or a
 * fallback code.
 */
#include "analysis-addon/results/result_text.h"

#include <cstring>

namespace tessaro::inference::results {
namespace {

constexpr std::string_view kAudioLoadPrefix = "audio load failed: ";

// The quotes are part of the search, so the key viewsShm does not stop at "viewsShmSize". Nesting
// is not tracked: the first match in the text counts.
std::size_t valueStart(std::string_view text, std::string_view key) {
  const std::string quoted = "\"" + std::string(key) + "\"";
  const std::size_t at = text.find(quoted);
  if (at == std::string_view::npos) return std::string_view::npos;
  const std::size_t colon = text.find(':', at + quoted.size());
  return colon == std::string_view::npos ? colon : colon + 1;
}

// Copied because the bytes need not be aligned for a 32-bit read; the host's byte order applies.
std::uint32_t u32At(const std::uint8_t* bytes) {
  std::uint32_t value = 0;
  std::memcpy(&value, bytes, 4);
  return value;
}

}  // namespace

std::string errorCodeFromMessage(std::string_view message) {
  const std::size_t start = message.substr(0, kAudioLoadPrefix.size()) == kAudioLoadPrefix ? kAudioLoadPrefix.size() : 0;
  std::size_t end = start;
  while (end < message.size() && ((message[end] >= 'A' && message[end] <= 'Z') ||
                                  (message[end] >= '0' && message[end] <= '9') || message[end] == '_')) {
    ++end;
  }
  // For "AB: too short" the run is 2 long, so the fallback below applies. end never passes the
  // message's size, which substr needs.
  if (end - start >= 3 && message.substr(end, 2) == ": ") return std::string(message.substr(start, end - start));
  return start > 0 ? "DECODE_FAILED" : "ANALYSIS_FAILED";
}

std::string jsonStringValue(std::string_view text, std::string_view key) {
  const std::size_t from = valueStart(text, key);
  if (from == std::string_view::npos) return "";
  const std::size_t open = text.find('"', from);
  if (open == std::string_view::npos) return "";
  const std::size_t close = text.find('"', open + 1);
  if (close == std::string_view::npos) return "";
  return std::string(text.substr(open + 1, close - open - 1));
}

std::uint64_t jsonIntegerValue(std::string_view text, std::string_view key) {
  std::size_t at = valueStart(text, key);
  if (at == std::string_view::npos) return 0;
  while (at < text.size() && text[at] == ' ') ++at;
  std::uint64_t value = 0;
  for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) value = value * 10 + static_cast<std::uint64_t>(text[at] - '0');
  return value;
}

std::optional<std::pair<std::uint32_t, std::uint32_t>> viewsLengths(const std::uint8_t* header, std::uint64_t size) {
  if (size < 16 || std::memcmp(header, "TSOV", 4) != 0) return std::nullopt;
  const std::uint32_t floats = u32At(header + 4);
  const std::uint32_t values = u32At(header + 8);
  // Summed in 64 bits, so large lengths cannot wrap past the check. With 2 floats and 5 values the
  // block needs 16 + 8 + 10 = 34 bytes.
  if (size < 16 + 4ull * floats + 2ull * values) return std::nullopt;
  return std::pair{floats, values};
}

std::optional<AudioViews> openViewsSharedMemory(std::string_view resultText) {
  const std::string name = jsonStringValue(resultText, "viewsShm");
  const std::uint64_t size = jsonIntegerValue(resultText, "viewsShmSize");
  // A missing size reads as 0 and stops here too, before anything is opened.
  if (name.empty() || size <= 16) return std::nullopt;
  AudioViews views;
  try {
    views.block = ipc::SharedMemory::open(name, size);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  const auto lengths = viewsLengths(views.block.data(), size);
  if (!lengths) return std::nullopt;
  views.audioViewLength = lengths->first;
  views.compressedViewLength = lengths->second;
  return views;
}

}  // namespace tessaro::inference::results
