/*
 * Turns one stem request into segment files. The request is checked and its sizes are worked out
 * in 64 bits, the audio is read with its context into a shared segment, the worker separates it in
 * place, and the stems are cut into cache files. All offsets after the read count frames of one
 * plane, at half the source rate for the fast type. The segment lives until the function returns,
 * so the worker's output stays mapped while the files are written. Each step that fails ends the
 * job with a code and a message.
 */
#include "engine/stems/service/process_job.h"

#include <cstring>
#include <exception>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <utility>

#include "engine/core/system/exception_text.h"
#include "engine/core/system/files.h"
#include "engine/stems/file_type.h"
#include "engine/stems/half_rate_mono.h"
#include "engine/stems/service/helper/shared_segment.h"
#include "engine/stems/stem_segment.h"

namespace tessaro::audio_engine::stems {
namespace {

using nlohmann::json;

// Leaves ok false and the segments and result empty, so a failed outcome never lists files, even
// when some were written before the failure.
JobOutcome failure(std::string code, std::string message) {
  JobOutcome outcome;
  outcome.code = std::move(code);
  outcome.message = std::move(message);
  return outcome;
}

// Gives 0 for a member that is missing, not an integer (44100.0 is a float and counts as none) or
// above the signed range, where a plain conversion would turn it negative.
std::int64_t integerMember(const json& object, const char* name) {
  if (!object.is_object()) return 0;
  const auto found = object.find(name);
  if (found == object.end() || !found->is_number_integer()) return 0;
  return found->is_number_unsigned() && found->get<std::uint64_t>() > std::numeric_limits<std::int64_t>::max()
             ? 0
             : found->get<std::int64_t>();
}

// The planes the worker says it wrote, at the rate it says: its stems times its channels.
std::int64_t repliedPlanes(const json& result) {
  // A reply without a stems array gives 0 planes; four stems with "channels" 2 give 8.
  if (!result.is_object()) return 0;
  const auto stems = result.find("stems");
  if (stems == result.end() || !stems->is_array()) return 0;
  return static_cast<std::int64_t>(stems->size()) * integerMember(result, "channels");
}

JobOutcome process(const ProcessContext& context, const StemRequest& request, const StemSourceReader& reader,
                   const HelperProcess::EventCallback& onEvent, const std::atomic<bool>* cancelled) {
  const FileTypeInfo& layout = fileTypeInfo(request.fileType);
  const std::int64_t planes = layout.planes;
  const std::int64_t segmentFrames = layout.segmentFrames;
  const bool fast = request.fileType == FileType::stemsFast;

  // The overflow checks and divisions below count on a length of at least 1 and a start that is
  // not negative.
  if (request.length < 1 || request.start < 0) return failure("BAD_REQUEST", "a chunk needs a start and a length");
  if (fast != (request.model == StemModel::demucsFast)) {
    return failure("BAD_REQUEST", "the fast file type goes with the fast model only");
  }

  // Sizes in 64 bits, checked: the frames read, the segment's bytes, and the last segment's index.
  constexpr std::int64_t largest = std::numeric_limits<std::int64_t>::max();
  // The subtractions stand on the side of the limit so that the check cannot overflow itself. 2 *
  // 17640 = 35280 frames are kept free for context, whether or not the request asks for it.
  if (request.length > largest - 2 * kContextFrames ||
      request.start > largest - request.length - 2 * kContextFrames) {
    return failure("BAD_REQUEST", "a chunk of " + std::to_string(request.length) + " frames is too large");
  }
  // Context is added per side: a middle chunk of 441000 frames is read as 441000 + 17640 + 17640 =
  // 476280, while one that starts at frame 0 has nothing before it.
  std::int64_t pre = request.context && request.start > 0 ? kContextFrames : 0;
  const std::int64_t post = request.context && request.start + request.length < request.sourceFrames ? kContextFrames : 0;
  const std::int64_t frames = request.length + pre + post;
  const std::int64_t channelFrames = fast ? frames / 2 : frames;
  if (channelFrames > largest / (planes * 4)) {
    return failure("BAD_REQUEST", "a chunk of " + std::to_string(request.length) + " frames is too large");
  }
  // Sized for the stems that come back, not for the input, which fills one plane (fast) or two.
  // With 476280 frames and 8 planes of 4-byte floats this is 15240960 bytes.
  const auto bytes = static_cast<std::uint64_t>(channelFrames * planes * 4);
  const std::int64_t first = fast ? request.start / 2 : request.start;
  const std::int64_t length = fast ? request.length / 2 : request.length;
  // The first index rounds down and the count rounds up: with segments of 1000 frames, a first
  // frame of 3000 and a length of 2500 give index 3 and count 3, the last one holding 500 frames.
  // The count looks at the length alone, so it fits a first frame on a segment boundary.
  const std::int64_t firstIndex = first / segmentFrames;
  const std::int64_t count = (length + segmentFrames - 1) / segmentFrames;
  if (firstIndex + count - 1 > std::numeric_limits<std::int32_t>::max()) {
    return failure("BAD_REQUEST", "a chunk past segment " + std::to_string(std::numeric_limits<std::int32_t>::max()) +
                                      " has no segment file name");
  }

  std::unique_ptr<SharedSegment> segment;
  // Creation is put off so that the fast path takes shared memory only after its source was read
  // and converted.
  const auto createSegment = [&]() -> std::optional<JobOutcome> {
    try {
      segment = SharedSegment::create(bytes);
    } catch (const std::exception& error) {
      return failure("FAILED", std::string("shared memory: ") + error.what());
    }
    return std::nullopt;
  };
  const auto unreadable = [&] { return failure("FAILED", "the source of " + request.audioKey + " could not be read"); };
  if (fast) {
    // Both channels at 44100 Hz first, then the one half-rate channel the model takes.
    std::vector<float> left(static_cast<std::size_t>(frames), 0.0f);
    std::vector<float> right(static_cast<std::size_t>(frames), 0.0f);
    if (!reader(request.start - pre, frames, left.data(), right.data())) return unreadable();
    const std::vector<float> mono = halfRateMono(left.data(), right.data(), frames);
    // From here on pre counts half-rate frames, 17640 becoming 8820. The reader call above needs
    // it in source frames, so the halving must come after that call.
    pre /= 2;
    if (auto failed = createSegment()) return std::move(*failed);
    // Copies no more than the conversion gave and no more than one plane holds.
    std::memcpy(segment->samples(), mono.data(), std::min<std::size_t>(mono.size(), channelFrames) * sizeof(float));
  } else {
    // The source is read straight into the segment's input planes (a new segment holds zeros),
    // so the audio is held once.
    if (auto failed = createSegment()) return std::move(*failed);
    // The channels are planar: the right one starts a whole plane, channelFrames floats, after the
    // left.
    if (!reader(request.start - pre, frames, segment->samples(), segment->samples() + channelFrames)) {
      return unreadable();
    }
  }

  // "frames" is the length of one plane with its context, which is also the distance between
  // planes when the stems are read back.
  json command{{"cmd", "process"},
               {"model", modelProtocolName(request.model)},
               {"path", core::pathToUtf8(modelPath(context.models, request.model))},
               {"device", context.device},
               {"shm", {{"name", segment->name()}, {"size", segment->size()}, {"frames", channelFrames}}}};
  HelperProcess::Reply reply = context.helper->request(std::move(command), &onEvent, cancelled);
  if (!reply.ok) return failure(std::move(reply.code), std::move(reply.message));

  // The reply comes from another process: its layout must be the one asked for before the stems
  // are read back out of the segment.
  const std::int64_t gotPlanes = repliedPlanes(reply.result);
  const std::int64_t gotRate = integerMember(reply.result, "sampleRate");
  // Fields that were missing or malformed came back as 0 and are turned down here too.
  if (gotPlanes != planes || gotRate != layout.sampleRate) {
    return failure("FAILED", "the stem helper answered " + std::to_string(gotPlanes) + " planes at " +
                                 std::to_string(gotRate) + " Hz for a request of " + std::to_string(planes) +
                                 " planes at " + std::to_string(layout.sampleRate) + " Hz");
  }
  // The spans below start pre frames into a plane and cover length frames, so this bound keeps
  // them from running into the next plane or past the mapping.
  if (pre + length > channelFrames) {
    return failure("FAILED", "the stem helper's reply does not cover the chunk");
  }

  JobOutcome outcome;
  const float* samples = segment->samples();
  std::vector<std::span<const float>> segmentPlanes(static_cast<std::size_t>(planes));
  for (std::int64_t i = 0; i < count; ++i) {
    // The last segment may be short: it takes what is left of the length.
    const std::int64_t segmentLength = std::min(segmentFrames, length - i * segmentFrames);
    for (std::int64_t j = 0; j < planes; ++j) {
      // Skips j whole planes, then the leading context, then the earlier segments. With planes of
      // 476280 frames and pre 17640, plane 2 of segment 0 starts at float 952560 + 17640 = 970200.
      // The spans point into shared memory, so nothing is copied before the write.
      segmentPlanes[static_cast<std::size_t>(j)] = std::span<const float>(
          samples + j * channelFrames + pre + i * segmentFrames, static_cast<std::size_t>(segmentLength));
    }
    // The cast loses nothing, as the last index was checked against the 32-bit limit before the
    // source was read.
    const auto index = static_cast<std::int32_t>(firstIndex + i);
    try {
      writeSegmentFile(context.cacheDirectory, request.audioKey, request.fileType, index, segmentPlanes);
    } catch (const std::exception& error) {
      return failure("FAILED", std::string("writing the stem cache failed: ") + error.what());
    }
    outcome.segments.push_back(index);
  }
  outcome.ok = true;
  outcome.result = std::move(reply.result);
  return outcome;
}

}  // namespace

// Whatever process throws outside its own handlers, such as a failed allocation of the channel
// buffers, becomes a "FAILED" outcome here; unwinding has freed the shared segment by then.
JobOutcome processJob(const ProcessContext& context, const StemRequest& request, const StemSourceReader& reader,
                      const HelperProcess::EventCallback& onEvent, const std::atomic<bool>* cancelled) {
  try {
    return process(context, request, reader, onEvent, cancelled);
  } catch (...) {
    return failure("FAILED", core::exceptionText(std::current_exception()));
  }
}

}  // namespace tessaro::audio_engine::stems
