#pragma once
// Where a sample of a file's audio packets lies: its first packets, a few from within and its last
// ones, as FFmpeg's demuxer finds them. These are bytes that every reader of the file's audio
// depends on, and that a tag written beside the audio leaves alone: a held file relies on them
// (media::HeldFile::relyOn), so that a later change is taken only while they hold what they held.
#include <memory>
#include <vector>

#include "common/media-input/held_file.h"

namespace tessaro::audio_engine::codec {

// Empty when FFmpeg finds no audio stream in the file. Never throws.
std::vector<media::HeldFile::Range> sampledAudioPackets(const std::shared_ptr<const media::HeldFile>& file) noexcept;

}  // namespace tessaro::audio_engine::codec
