// MPEG files of any bytes through the frame scans (rekordbox's frame map and the standard decoder's
// view) and the checks that line a decode up with the map, as the MP3 timeline report runs them.
// The scans promise an ascending map inside the data, frame chains that count the same both ways,
// and a timeline whose audio window is ordered.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "rekordbox-addon/audio/decoding/frame_map_check.h"
#include "rekordbox-addon/audio/mpeg/mp3_file.h"
#include "rekordbox-addon/audio/mpeg/mp3_stream_scan.h"

namespace rb = tessaro::exporter::rekordbox;

namespace {

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "MPEG frame scan: %s\n", what);
  std::abort();
}

void checkTimeline(const rb::AnalysisTimeline& timeline) {
  if (timeline.lengthSamples < 0 || timeline.lastPosition < 0) fail("a negative timeline length");
  if (timeline.audioEnd < timeline.audioBegin) fail("audio that ends before it begins");
  if (timeline.warnings.size() > 1) fail("more than one warning from the checks");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto length = static_cast<std::int64_t>(size);
  const rb::Mp3StreamInfo stream = rb::scanMp3Stream(data, length);
  if (stream.frameMapFound == stream.frameOffsets.empty()) fail("a found map without entries, or the reverse");
  for (std::size_t i = 0; i < stream.frameOffsets.size(); ++i) {
    const std::int64_t offset = stream.frameOffsets[i];
    if (offset < 0 || offset > length - 4) fail("a map entry outside the data");
    if (i > 0 && offset <= stream.frameOffsets[i - 1]) fail("a map that does not ascend");
  }
  if (stream.frameCount > 0 &&
      (stream.firstFrameOffset < 0 || stream.lastFrameOffset < stream.firstFrameOffset || stream.lastFrameOffset >= length)) {
    fail("decodable frames outside the data");
  }
  if (stream.frameMapFound && stream.firstAudioFrameOffset >= 0 && stream.firstAudioFrameOffset < stream.frameOffsets.front()) {
    fail("a first audio frame before the map");
  }

  const std::int64_t forward = rb::countFramesBetween(data, length, stream.firstFrameOffset, stream.lastFrameOffset);
  const std::int64_t backward = rb::countFramesBetween(data, length, stream.lastFrameOffset, stream.firstFrameOffset);
  if ((forward == rb::kFramesDoNotChain) != (backward == rb::kFramesDoNotChain) ||
      (forward != rb::kFramesDoNotChain && forward != -backward)) {
    fail("a frame chain that counts differently backwards");
  }

  checkTimeline(rb::checkAgainstFrameMap(stream, data, length, rb::estimatedDecodeFacts(stream)));
  // A decode that ends a frame early, and one that starts at rekordbox's first audio frame.
  rb::DecodeFacts shorter = rb::estimatedDecodeFacts(stream);
  shorter.decodedSamples -= stream.firstHeader.samplesPerFrame;
  checkTimeline(rb::checkAgainstFrameMap(stream, data, length, shorter));
  if (stream.frameMapFound) {
    rb::DecodeFacts fromMap = rb::estimatedDecodeFacts(stream);
    fromMap.firstFrameOffset = stream.firstAudioFrameOffset;
    fromMap.lastFrameOffset = stream.frameOffsets.back();
    fromMap.sampleRate = stream.mapSampleRate;
    checkTimeline(rb::checkAgainstFrameMap(stream, data, length, fromMap));
  }
  const rb::SampleTrim trim = rb::coreAudioTrim(stream, rb::estimatedDecodeFacts(stream).decodedSamples);
  if (trim.skip < 0 || trim.length < 0) fail("a negative trim");
  return 0;
}
