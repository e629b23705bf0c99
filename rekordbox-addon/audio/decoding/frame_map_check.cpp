/*
 * Decides where decoded PCM lies on rekordbox's timeline by comparing what the decoder delivered
 * with the frame map scanned from the file's bytes. The checks run from the coarsest to the
 * finest: whether a map exists, whether its frames are supported, whether the rates agree, and
 * whether frame counts and sample counts match. Where a check on the map fails, the result is a
 * timeline that follows the decode and carries a warning. The final arithmetic relies on every
 * earlier check having passed.
 */
#include "rekordbox-addon/audio/decoding/frame_map_check.h"

#include <algorithm>
#include <stdexcept>

#include "rekordbox-addon/audio/decoding/pcm_audio.h"
#include "rekordbox-addon/audio/mpeg/mp3_file.h"
#include "rekordbox-addon/audio/mpeg/mp3_stream_scan.h"

namespace tessaro::exporter::rekordbox {
namespace {

constexpr const char* kFollowsDecode = "; the waveforms follow the decoded audio instead";

std::string issueText(FrameMapIssue issue) {
  switch (issue) {
    case FrameMapIssue::MPEG25:
      return "MPEG-2.5 audio among frames rekordbox maps: its frame scan never syncs on MPEG-2.5";
    case FrameMapIssue::LAYER1:
      return "MPEG Layer I audio among frames rekordbox maps: it sizes those frames as Layer III";
    case FrameMapIssue::MPEG2_LAYER2:
      return "MPEG-2 Layer II audio among frames rekordbox maps: it sizes those frames as Layer III";
    default:
      return "no three matching MPEG frame headers in a row: rekordbox builds no frame map";
  }
}

// Leaves the last 1152 samples out of the audio: 5000 decoded samples give an audio end of 3848
// and a last position of 4999. With fewer than 1152 samples the audio range is empty.
AnalysisTimeline fallback(const DecodeFacts& facts, const char* code, const std::string& text) {
  const std::int64_t d = facts.decodedSamples;
  AnalysisTimeline timeline;
  timeline.sampleRate = facts.sampleRate;
  timeline.lengthSamples = std::max<std::int64_t>(0, d);
  timeline.lastPosition = d <= 0 ? 0 : d - 1;
  timeline.audioEnd = d < 1152 ? 0 : d - 1152;
  timeline.warnings.push_back({code, text + kFollowsDecode});
  return timeline;
}

AnalysisTimeline mismatch(const DecodeFacts& facts, const std::string& detail) {
  return fallback(facts, "MP3_DECODE_MISMATCH", "the decode does not line up with rekordbox's frame map: " + detail);
}

}  // namespace

AnalysisTimeline checkAgainstFrameMap(const Mp3StreamInfo& stream, const std::uint8_t* bytes, std::int64_t length,
                                      const DecodeFacts& facts) {
  const std::int64_t d = facts.decodedSamples;
  if (!stream.frameMapFound && stream.firstHeader.version != 0) {
    // The platform decoder reads the file: its own trim of the decoder delay.
    const SampleTrim trim = coreAudioTrim(stream, d);
    AnalysisTimeline timeline;
    timeline.sampleRate = facts.sampleRate;
    timeline.lengthSamples = trim.length;
    timeline.lastPosition = std::max<std::int64_t>(0, trim.length - 1);
    // Skipped samples fall before position 0: with a skip of 1000, PCM sample 1000 lies at
    // position 0.
    timeline.decodeOffsetSamples = -trim.skip;
    timeline.audioBegin = trim.skip;
    timeline.audioEnd = std::max(trim.skip, std::min(d, trim.skip + timeline.lastPosition));
    return timeline;
  }
  // Worked out before the issue check, because a silent map must get past it to reach its own
  // timeline below.
  const bool silent = isSilentLayer1Map(stream);
  if (stream.issue != FrameMapIssue::NONE && !silent) {
    return fallback(facts, "MP3_UNSUPPORTED", issueText(stream.issue));
  }
  // From here on, decoded samples and map samples are compared one to one, which needs equal
  // rates.
  if (stream.mapSampleRate != facts.sampleRate) {
    return mismatch(facts, "decoded at " + std::to_string(facts.sampleRate) + " Hz, the map runs at " +
                               std::to_string(stream.mapSampleRate) + " Hz");
  }
  const std::int64_t entries = static_cast<std::int64_t>(stream.frameOffsets.size());
  const std::int64_t s = stream.samplesPerFrame;
  // Leading tag frames count with tagSamples instead of a full frame each: 100 entries, one of
  // them a tag frame, at 1152 samples with 500 tag samples make 99 * 1152 + 500 = 114548.
  const std::int64_t mappedLength = (entries - stream.leadingTagFrames) * s + stream.tagSamples;
  if (silent) {
    // The audio range stays at its default of 0 to 0, so nothing counts as heard although the
    // timeline has its full length.
    AnalysisTimeline timeline;
    timeline.sampleRate = stream.mapSampleRate;
    timeline.frameMapped = true;
    timeline.samplesPerFrame = stream.samplesPerFrame;
    timeline.leadSamples = stream.tagSamples;
    timeline.lengthSamples = mappedLength;
    timeline.lastPosition = std::max<std::int64_t>(0, mappedLength - 1);
    timeline.warnings.push_back(
        {"MP3_SILENT",
         "rekordbox maps the MPEG Layer I frames by Layer III sizes, then drops every frame its decoder hands back as "
         "short of " +
             std::to_string(stream.samplesPerFrame) +
             " samples: it analyses the file as silence, and so do the waveforms"});
    return timeline;
  }
  if (facts.firstFrameOffset < 0 || facts.lastFrameOffset < 0 || stream.firstAudioFrameOffset < 0) {
    return mismatch(facts, "no audio frame");
  }
  // Frame distances from the first decoded frame: a to rekordbox's first audio frame, b to its
  // last mapped frame, c to the last decoded frame.
  const std::int64_t a = countFramesBetween(bytes, length, facts.firstFrameOffset, stream.firstAudioFrameOffset);
  const std::int64_t b = countFramesBetween(bytes, length, facts.firstFrameOffset, stream.frameOffsets.back());
  const std::int64_t c = countFramesBetween(bytes, length, facts.firstFrameOffset, facts.lastFrameOffset);
  if (a == kFramesDoNotChain || b == kFramesDoNotChain || c == kFramesDoNotChain) {
    return mismatch(facts, "the frames do not chain from byte " + std::to_string(facts.firstFrameOffset));
  }
  if (a > c) return mismatch(facts, "rekordbox's first audio frame lies past the decode");
  // A distance of c spans c + 1 frames: with c = 99 and 1152 samples per frame, exactly 115200
  // samples must have been decoded. One frame dropped or added by the decoder would shift all that
  // follows.
  if (d != s * (c + 1)) {
    return mismatch(facts, std::to_string(d) + " samples from " + std::to_string(c + 1) + " frames of " +
                               std::to_string(s));
  }
  AnalysisTimeline timeline;
  timeline.sampleRate = stream.mapSampleRate;
  timeline.lengthSamples = mappedLength;
  // Puts the first audio frame, at PCM index s * a, at position tagSamples. With a = 2, s = 1152
  // and no tag samples the offset is -2304, so PCM sample 2304 lies at position 0.
  timeline.decodeOffsetSamples = stream.tagSamples - s * a;
  // A negative a means that the map's audio starts before the decode; hearing then begins at the
  // first decoded sample.
  timeline.audioBegin = std::max<std::int64_t>(a, 0) * s;
  // rekordbox does not hear its last mapped frame.
  const std::int64_t e = b * s;
  // e is the PCM index at which the last mapped frame starts. A shorter decode ends the audio
  // sooner; since a <= c, d is never below audioBegin, while e can be and is raised to it, leaving
  // an empty range.
  timeline.audioEnd = d < e ? d : std::max(timeline.audioBegin, e);
  timeline.lastPosition = std::max<std::int64_t>(0, mappedLength - 1);
  timeline.frameMapped = true;
  timeline.samplesPerFrame = stream.samplesPerFrame;
  timeline.leadSamples = stream.tagSamples;
  return timeline;
}

DecodeFacts estimatedDecodeFacts(const Mp3StreamInfo& stream) noexcept {
  DecodeFacts facts;
  facts.firstFrameOffset = stream.firstFrameOffset;
  facts.lastFrameOffset = stream.lastFrameOffset;
  // Takes every frame to be as long as the first. Widening before the multiplication keeps a long
  // stream's product from overflowing an int.
  facts.decodedSamples = std::int64_t{stream.firstHeader.samplesPerFrame} * stream.frameCount;
  facts.sampleRate = stream.firstHeader.sampleRate;
  return facts;
}

AnalysisTimeline timelineForFile(const std::string& path, const PcmAudio& pcm) {
  const std::int64_t n = pcm.frames();
  // PCM from the other readers has no frame map to compare with, so its timeline follows the PCM
  // and leaves out one sample at the end.
  if (pcm.reader != ReaderKind::frameMap) return plainTimeline(n, pcm.sampleRate, 1);
  Bytes bytes;
  if (!readWholeFile(path, bytes)) throw std::runtime_error("could not read audio: " + path);
  const auto length = static_cast<std::int64_t>(bytes.size());
  const Mp3StreamInfo stream = scanMp3Stream(bytes.data(), length);
  DecodeFacts facts;
  // A negative offset means that the decode recorded no packet position; the scan's own frame
  // offset stands in for it.
  facts.firstFrameOffset = pcm.firstPacketOffset >= 0 ? pcm.firstPacketOffset : stream.firstFrameOffset;
  facts.lastFrameOffset = pcm.lastPacketOffset >= 0 ? pcm.lastPacketOffset : stream.lastFrameOffset;
  facts.decodedSamples = n;
  facts.sampleRate = pcm.sampleRate;
  return checkAgainstFrameMap(stream, bytes.data(), length, facts);
}

}  // namespace tessaro::exporter::rekordbox
