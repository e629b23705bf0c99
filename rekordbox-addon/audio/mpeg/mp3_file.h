#pragma once
// The MP3 file as rekordbox reads it: the frame-map record of a file, its reader kind, and the
// platform decoder's trim of the decoder delay.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "rekordbox-addon/anlz/bytes/bytes.h"
#include "rekordbox-addon/audio/mpeg/mp3_stream_info.h"

namespace tessaro::exporter::rekordbox {

struct PcmAudio;

// Reads the whole file at the UTF-8 path; false (and no bytes) on any failure.
bool readWholeFile(const std::string& path, Bytes& out);

// FFmpeg's probe names the file's format "mp3".
bool isMp3File(const std::string& path);

// The reader kind and stream record of the file; an unreadable file gives `frameMap` and the
// initial record.
Mp3FileInfo readMp3FileInfo(const std::string& path);

ReaderKind readerKindOf(const Mp3StreamInfo& stream) noexcept;

// A frame map whose first frame is Layer I: rekordbox hears it as silence.
bool isSilentLayer1Map(const Mp3StreamInfo& stream) noexcept;

struct SampleTrim {
  std::int64_t skip = 0;
  std::int64_t length = 0;
};

// How the platform decoder trims `decodedSamples` samples of this stream.
SampleTrim coreAudioTrim(const Mp3StreamInfo& stream, std::int64_t decodedSamples) noexcept;

// Removes the first `skip` samples, then cuts or zero-pads to exactly `length`; empty stays empty.
template <typename Sample>
void applyTrim(std::vector<Sample>& samples, SampleTrim trim) {
  if (samples.empty()) return;
  const std::int64_t skip = std::min<std::int64_t>(trim.skip, static_cast<std::int64_t>(samples.size()));
  samples.erase(samples.begin(), samples.begin() + skip);
  samples.resize(static_cast<std::size_t>(trim.length), Sample{});
}

// Sets the reader kind of supplied PCM from the file at the path and, for the platform decoder's
// reading, trims it as that decoder does; a path that is not an MP3 file gives `direct`.
void trimSuppliedPcm(const std::string& path, PcmAudio& pcm);

}  // namespace tessaro::exporter::rekordbox
