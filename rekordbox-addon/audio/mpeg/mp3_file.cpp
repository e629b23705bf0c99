/*
 * Works out which reader's samples a file corresponds to and trims supplied PCM to match. The
 * format probe comes first; only an MP3 is then loaded whole, scanned and given a reader kind from
 * the scan record. The trim is computed and applied to the four sample vectors only for the
 * coreAudio kind, so frame-map PCM keeps its samples.
 */
#include "rekordbox-addon/audio/mpeg/mp3_file.h"

#include "rekordbox-addon/audio/decoding/analysis_input.h"
#include "rekordbox-addon/audio/decoding/pcm_audio.h"
#include "rekordbox-addon/audio/mpeg/mp3_stream_scan.h"
#include "rekordbox-addon/files/file_access_error.h"
#include "rekordbox-addon/files/read_whole_file.h"

namespace tessaro::exporter::rekordbox {

bool readWholeFile(const std::string& path, Bytes& out) {
  out.clear();
  try {
    out = readWholeFile(path);
    return true;
  } catch (const FileAccessError&) {
    out.clear();
    return false;
  }
}

bool isMp3File(const std::string& path) {
  const auto input = openAnalysisInput(path, false);
  return input && isMp3Format(*input);
}

Mp3FileInfo readMp3FileInfo(const std::string& path) {
  Mp3FileInfo info;
  Bytes bytes;
  if (readWholeFile(path, bytes)) {
    info.stream = scanMp3Stream(bytes.data(), static_cast<std::int64_t>(bytes.size()));
    info.reader = readerKindOf(info.stream);
  }
  return info;
}

ReaderKind readerKindOf(const Mp3StreamInfo& stream) noexcept {
  // Version 0 means the scan found no header at all; such a file stays with frameMap, like an
  // unreadable one.
  return stream.frameMapFound || stream.firstHeader.version == 0 ? ReaderKind::frameMap : ReaderKind::coreAudio;
}

bool isSilentLayer1Map(const Mp3StreamInfo& stream) noexcept { return stream.frameMapFound && stream.mapLayer == 1; }

SampleTrim coreAudioTrim(const Mp3StreamInfo& stream, std::int64_t decodedSamples) noexcept {
  SampleTrim trim;
  trim.length = std::max<std::int64_t>(0, decodedSamples);
  const std::int32_t layer = stream.firstHeader.layer;
  if (layer == 1 || layer == 2) {
    trim.skip = 241;
  } else if (stream.encoder.size() >= 4 && stream.encoder.compare(0, 4, "LAME") == 0 && stream.encoderDelay >= 0) {
    // With 10000 decoded samples, delay 576 and padding 1000, the length is 8424 and the skip
    // 1105. An unknown padding of -1 counts as 0.
    trim.length = std::max<std::int64_t>(
        0, trim.length - std::max<std::int64_t>(0, stream.encoderPadding) - stream.encoderDelay);
    trim.skip = std::int64_t{stream.encoderDelay} + 529;
  } else {
    // The length stays at the decoded count, so applyTrim drops 529 samples in front and fills 529
    // zeros at the end.
    trim.skip = 529;
  }
  return trim;
}

void trimSuppliedPcm(const std::string& path, PcmAudio& pcm) {
  bool mp3 = false;
  if (auto input = openAnalysisInput(path, false)) mp3 = isMp3Format(*input);
  if (!mp3) {
    pcm.reader = ReaderKind::direct;
    return;
  }
  const Mp3FileInfo info = readMp3FileInfo(path);
  pcm.reader = info.reader;
  if (info.reader != ReaderKind::coreAudio) return;
  const SampleTrim trim = coreAudioTrim(info.stream, pcm.frames());
  applyTrim(pcm.left, trim);
  applyTrim(pcm.right, trim);
  applyTrim(pcm.leftFloat, trim);
  applyTrim(pcm.rightFloat, trim);
}

}  // namespace tessaro::exporter::rekordbox
