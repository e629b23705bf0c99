#pragma once
// One thing a render reads: an audio key with a channel number.
#include <cstdint>
#include <optional>
#include <string>

namespace tessaro::audio_engine::schedule {

struct SourceFile {
  enum Kind : std::int32_t { audioKind = 0, stemKind = 1, stretchedKind = 2, scratchKind = 3 };

  std::string key;
  // 0 the decoded audio, a stem number, a stretched channel or a scratch channel.
  std::int32_t number = 0;
  std::int32_t kind = audioKind;
  // Stretched channels: index in the schedule's conversations.
  std::optional<std::uint64_t> conversation;
  // Scratch channels: index in the schedule's scratches.
  std::optional<std::uint64_t> scratch;

  bool operator==(const SourceFile&) const = default;
};

}  // namespace tessaro::audio_engine::schedule
