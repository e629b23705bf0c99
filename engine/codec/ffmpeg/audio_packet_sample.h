#pragma once
// Where a sample of a file's audio packets lies: its first packets, a few from within and its last
// ones, as FFmpeg's demuxer finds them. These are bytes that every reader of the file's audio
// depends on, and that a tag written beside the audio leaves alone: a held file relies on them
// (media::HeldFile::relyOn), so that a later change is taken only while they hold what they held.
// From the first packet to the end of the last lies the file's audio, and no tag or header.
#include <memory>
#include <optional>
#include <vector>

#include "common/media-input/held_file.h"

namespace tessaro::audio_engine::codec {

struct AudioPacketSample {
  std::vector<media::HeldFile::Range> packets;
  // From the first packet's start to the last packet's end; none unless the sample read on to the
  // end of the stream and so found its last packets.
  std::optional<media::HeldFile::Range> audio;
};

// No packets when FFmpeg finds no audio stream in the file. Never throws.
AudioPacketSample sampleAudioPackets(const std::shared_ptr<const media::HeldFile>& file) noexcept;

}  // namespace tessaro::audio_engine::codec
