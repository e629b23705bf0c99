/*
 * Builds the temporary name from the target's file name, shortened and tagged with a hash where it
 * would grow too long.
 */
#include "engine/export/sinks/partial_path.h"

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "engine/core/system/files.h"

namespace tessaro::audio_engine::exporter {
namespace {

// File names of the common file systems hold at most this many bytes.
constexpr std::size_t kLongestName = 255;
// A dot, 229 bytes, a dot, 16 hex digits and the 8 bytes of ".partial" make exactly 255.
constexpr std::size_t kLongestCut = 229;

std::uint64_t fnv1a64(std::string_view bytes) {
  std::uint64_t hash = 0xcbf29ce484222325ull;
  for (const unsigned char byte : bytes) {
    hash ^= byte;
    hash *= 0x100000001b3ull;
  }
  return hash;
}

bool isContinuationByte(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) == 0x80; }

}  // namespace

std::filesystem::path partialPath(const std::filesystem::path& target) {
  const std::string name = core::pathToUtf8(target.filename());
  std::string candidate = "." + name + ".partial";
  if (candidate.size() > kLongestName) {
    char tag[17];
    // The hash covers the whole name, so long names that differ only after the cut still get
    // different tags, barring a collision.
    std::snprintf(tag, sizeof tag, "%016" PRIx64, fnv1a64(name));
    // Names get here from 247 bytes on, so the cut starts at 229 and then moves back to the start
    // of a character.
    std::size_t cut = std::min(name.size(), kLongestCut);
    while (cut > 0 && cut < name.size() && isContinuationByte(name[cut])) --cut;
    candidate = "." + name.substr(0, cut) + "." + tag + ".partial";
  }
  return target.parent_path() / std::filesystem::path(candidate);
}

}  // namespace tessaro::audio_engine::exporter
