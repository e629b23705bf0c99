// The analysis decode of a whole audio file held in memory (rekordbox's waveform input: FFmpeg's
// decoders with the delay kept, the stereo mix, the rounding rules, the platform decoder's trim),
// then, for MPEG input, the checks of that decode against the file's frame map.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <stdexcept>

#include "rekordbox-addon/audio/decoding/analysis_decoder.h"
#include "rekordbox-addon/audio/decoding/frame_map_check.h"
#include "rekordbox-addon/audio/mpeg/mp3_stream_scan.h"

namespace rb = tessaro::exporter::rekordbox;

namespace {

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "analysis decode: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  rb::PcmAudio pcm;
  try {
    pcm = rb::decodeAudioBytes(std::span<const std::uint8_t>(data, size));
  } catch (const std::invalid_argument&) {
    return 0;  // a stated rate that no waveform is computed at, refused before decoding
  }
  if (pcm.left.size() != pcm.right.size()) fail("channels of different lengths");
  if (!pcm.leftFloat.empty() && (pcm.leftFloat.size() != pcm.left.size() || pcm.rightFloat.size() != pcm.left.size())) {
    fail("float copies that do not match the samples");
  }
  if (pcm.left.empty() || pcm.reader != rb::ReaderKind::frameMap) return 0;
  const auto length = static_cast<std::int64_t>(size);
  const rb::Mp3StreamInfo stream = rb::scanMp3Stream(data, length);
  rb::DecodeFacts facts;
  facts.firstFrameOffset = pcm.firstPacketOffset >= 0 ? pcm.firstPacketOffset : stream.firstFrameOffset;
  facts.lastFrameOffset = pcm.lastPacketOffset >= 0 ? pcm.lastPacketOffset : stream.lastFrameOffset;
  facts.decodedSamples = pcm.frames();
  facts.sampleRate = pcm.sampleRate;
  const rb::AnalysisTimeline timeline = rb::checkAgainstFrameMap(stream, data, length, facts);
  if (timeline.audioEnd < timeline.audioBegin || timeline.lengthSamples < 0) fail("a disordered timeline");
  return 0;
}
