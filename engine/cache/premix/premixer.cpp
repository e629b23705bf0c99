/*
 * Builds the input audio for each stretch request of one lane of an export schedule. Every request
 * goes through State::render, which mixes the main read, crossfades to a second read where there
 * is a jump, drops skipped frames and adds an optional lead-in. Audio comes in through
 * PremixInputs, either as the full mix or as stems weighted by their level controls, with the
 * source filling what the stems leave. The working blocks belong to the State and are reused from
 * one request to the next, so they are cleared before each mix, and one Premixer must not render
 * on two threads at once.
 */
#include "engine/cache/premix/premixer.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <stdexcept>
#include <string>

#include "engine/core/math/js_number_conversions.h"
#include "engine/render/inputs/fade_table.h"

namespace tessaro::audio_engine::render {
namespace {

const schedule::ConversationPlan& laneAt(const schedule::ExportSchedule& schedule, std::uint64_t index) {
  if (index >= schedule.conversations.size()) throw std::out_of_range("no lane " + std::to_string(index));
  return schedule.conversations[index];
}

const schedule::ClipSource& clipOf(const schedule::ExportSchedule& schedule, const schedule::ConversationPlan& lane) {
  if (lane.clipSource >= schedule.clipSources.size() || schedule.clipSources[lane.clipSource].clip == nullptr) {
    throw std::out_of_range("lane of " + lane.audioKey + " names no clip of the schedule (" +
                            std::to_string(lane.clipSource) + ")");
  }
  return schedule.clipSources[lane.clipSource];
}

// Gains are evaluated at the start of each block of this many frames and ramp in between.
constexpr std::int64_t kRampFrames = 2048;
constexpr std::int64_t kBlockStep = 1024;

constexpr std::int32_t kStemsOn = 1008;
// These must match the controls that stemLevelControl returns. If one were absent here,
// sourceRemainderGain would overlook that stem's level and add too much of the source beneath it.
constexpr std::int32_t kStemLevels[] = {1009, 1012, 1011, 1010, 1016, 1017};

// A negative high is raised to 0, because std::clamp requires its lower bound not to exceed its
// upper one.
std::int64_t clampFrames(std::int64_t value, std::int64_t high) { return std::clamp<std::int64_t>(value, 0, std::max<std::int64_t>(high, 0)); }

void clearFrames(detail::Block& block, std::int64_t frames) {
  const auto n = static_cast<std::ptrdiff_t>(clampFrames(frames, static_cast<std::int64_t>(block.left.size())));
  std::fill(block.left.begin(), block.left.begin() + n, 0.0f);
  std::fill(block.right.begin(), block.right.begin() + std::min<std::ptrdiff_t>(n, static_cast<std::ptrdiff_t>(block.right.size())), 0.0f);
}

}  // namespace

// Blocks only grow, and existing samples are kept, so callers must clear what they reuse. Sizes
// are rounded up to a multiple of kBlockStep to save on resizing: 1500 frames give 2048.
void detail::Block::reserveFrames(std::int64_t frames) {
  if (frames <= static_cast<std::int64_t>(left.size())) {
    if (right.size() < left.size()) right.resize(left.size(), 0.0f);
    return;
  }
  const std::int64_t rounded = (frames + kBlockStep - 1) / kBlockStep * kBlockStep;
  left.resize(static_cast<std::size_t>(rounded), 0.0f);
  right.resize(static_cast<std::size_t>(rounded), 0.0f);
}

std::int32_t stemLevelControl(std::int32_t stem) {
  switch (stem) {
    case 1: return 1009;
    case 2: return 1012;
    case 3: return 1011;
    case 4: return 1010;
    case 9: return 1016;
    // Any other stem number shares this control instead of failing.
    default: return 1017;
  }
}

// The source gets what the loudest stem leaves: levels of 0.25 and 0.75 leave 0.25. The levels are
// not added up, so several stems at full level still count as 1.
double sourceRemainderGain(const schedule::detail::StemsClip& clip, double beat) {
  double top = 0;
  for (const std::int32_t control : kStemLevels) top = jsmath::max(top, clip.value(beat, control));
  const double remainder = 1 - top;
  if (!(remainder > 0)) return remainder;
  if (clip.value(beat, kStemsOn) > 0) return 0;
  const bool inside = beat >= clip.offBeatOffset + clip.beginBeat &&
                      beat < clip.offBeatOffset + clip.startBeat + clip.lengthBeats;
  return inside ? remainder : 0;
}

// Blends incoming, read from its own index 0, into the block starting at index from. The fade
// value is the weight of the old audio: 0.75 keeps three quarters of it and adds one quarter of
// the new. With a fade of 256 entries and a span of 1000, 256 frames are blended and the other 744
// replaced.
void crossfadeInto(detail::Block& to, std::int64_t from, std::int64_t end, const detail::Block& incoming,
                   const std::vector<float>& fade) {
  // The span is limited by all three lengths; if incoming runs out early, the old audio remains
  // after it.
  const std::int64_t span = std::min({end - from, static_cast<std::int64_t>(incoming.left.size()),
                                      static_cast<std::int64_t>(to.left.size()) - from});
  const std::int64_t faded = std::min(span, static_cast<std::int64_t>(fade.size()));
  for (std::int64_t j = 0; j < span; ++j) {
    const auto at = static_cast<std::size_t>(from + j);
    const auto k = static_cast<std::size_t>(j);
    if (j < faded) {
      const double w = fade[k];
      to.left[at] = static_cast<float>(to.left[at] * w + incoming.left[k] * (1 - w));
      to.right[at] = static_cast<float>(to.right[at] * w + incoming.right[k] * (1 - w));
    } else {
      to.left[at] = incoming.left[k];
      to.right[at] = incoming.right[k];
    }
  }
}

// Hashes the raw bytes of the floats, so planes that compare equal can still differ in digest, as
// 0.0 and -0.0 do. The text is eight hex digits, and the ninth char of the buffer is the
// terminator.
std::string planeDigest(const float* plane, std::size_t count) {
  std::uint32_t hash = 2166136261u;
  const auto* bytes = reinterpret_cast<const unsigned char*>(plane);
  for (std::size_t i = 0; i < count * sizeof(float); ++i) {
    hash ^= bytes[i];
    hash *= 16777619u;
  }
  char text[9];
  std::snprintf(text, sizeof text, "%08x", hash);
  return text;
}

Premixer::State::State(PremixInputs& premixInputs, const schedule::ExportSchedule& exportSchedule,
                       std::uint64_t index, const schedule::ControlSource& controlSource)
    : inputs(premixInputs),
      schedule(exportSchedule),
      laneIndex(index),
      lane(laneAt(exportSchedule, index)),
      clip(clipOf(exportSchedule, lane)),
      controls(controlSource),
      sampleRate(static_cast<double>(lane.sampleRate)),
      fade(makeFadeTable(sampleRate)),
      stemsClip(schedule::detail::stemsClip(*clip.clip, controlSource)),
      tempoMap(lane.segments),
      readBlock([this](std::int32_t channel, std::int64_t first, std::int64_t frames, detail::Block& block) {
        // The capacity passed to read is the size of the left plane, so the right one must be at
        // least as long. This lambda captures this, so the State must stay at one address;
        // Premixer keeps it behind a unique_ptr.
        if (block.right.size() < block.left.size()) block.right.resize(block.left.size(), 0.0f);
        if (inputs.read(clip.audioKey, channel, first, frames, block.left.data(), block.right.data(),
                        block.left.size())) {
          return true;
        }
        // Any miss marks the whole result incomplete, even a stem miss that is then accepted as
        // silence. A miss on channel 0 is not accepted.
        complete = false;
        return channel != 0 && inputs.stemMissIsSilence();
      }),
      account(core::memory::Category::stretchInputs, core::memory::Kind::heap, 0, 0) {}

void Premixer::State::addRamped(detail::Block& out, const detail::Block& in, std::int64_t frames, double startBeat,
                                std::int32_t segment, const std::function<double(double beat)>& gainAt) {
  if (segment < 0 || static_cast<std::size_t>(segment) >= tempoMap.size()) {
    throw std::out_of_range("premix read of " + clip.audioKey + " names segment " + std::to_string(segment) +
                            " of a lane of " + std::to_string(tempoMap.size()));
  }
  // A segment without a usable beat length keeps its first beat's gains.
  const double secondsPerBeat = tempoMap[static_cast<std::size_t>(segment)].sourceLength;
  // At 48000 frames a second and 0.5 seconds a beat, one frame is 1/24000 of a beat and a full
  // ramp block about 0.085 beats.
  const double beatsPerFrame =
      std::isfinite(secondsPerBeat) && secondsPerBeat > 0 ? 1 / sampleRate / secondsPerBeat : 0.0;
  const std::int64_t n = std::min({frames, static_cast<std::int64_t>(out.left.size()),
                                   static_cast<std::int64_t>(in.left.size())});
  double beat = startBeat;
  // Each block's last gain is evaluated at the beat where the next block starts, so the ramps join
  // without a step. 5000 frames are split into 2048, 2048 and 904.
  for (std::int64_t first = 0; first < n; first += kRampFrames) {
    const std::int64_t block = std::min(kRampFrames, n - first);
    const double next = beat + static_cast<double>(block) * beatsPerFrame;
    const double g0 = gainAt(beat);
    const double g1 = gainAt(next);
    const double step = (g1 - g0) / static_cast<double>(block);
    for (std::int64_t i = 0; i < block; ++i) {
      const auto at = static_cast<std::size_t>(first + i);
      const double gain = g0 + static_cast<double>(i) * step;
      out.left[at] = static_cast<float>(out.left[at] + static_cast<double>(in.left[at]) * gain);
      out.right[at] = static_cast<float>(out.right[at] + static_cast<double>(in.right[at]) * gain);
    }
    beat = next;
  }
}

void Premixer::State::addStemWithControl(detail::Block& out, const detail::Block& in, std::int64_t frames,
                                         double startBeat, std::int32_t control, std::int32_t segment) {
  addRamped(out, in, frames, startBeat, segment,
            [&](double beat) { return jsmath::max(stemsClip.value(beat, control), 0); });
}

void Premixer::State::addSourceRemainder(detail::Block& out, const detail::Block& in, std::int64_t frames,
                                         double startBeat, std::int32_t segment) {
  addRamped(out, in, frames, startBeat, segment, [&](double beat) { return sourceRemainderGain(stemsClip, beat); });
}

// Fills out with one read. The caller must have reserved room in out, as only the scratch block
// stem is grown here.
void Premixer::State::mixInput(detail::Block& out, const schedule::SourceRead& read) {
  const std::int64_t frames = std::max<std::int32_t>(read.count, 0);
  // The inputs leave frames they do not deliver (past the source's end) as they were: blocks
  // reused from an earlier premix are cleared first, so that such frames read as silence.
  std::fill(out.left.begin(), out.left.end(), 0.0f);
  std::fill(out.right.begin(), out.right.end(), 0.0f);
  if (read.fullMix) {
    // The result is not needed: out is already silent where nothing arrives, and readBlock has
    // recorded the miss in complete.
    readBlock(0, read.first, frames, out);
    return;
  }
  stem.reserveFrames(frames);
  if (read.stemsFallback) {
    clearFrames(stem, frames);
    // The source's own audio goes in at the gain the stem levels leave over, and the stems are
    // added on top.
    if (readBlock(0, read.first, frames, stem)) addSourceRemainder(out, stem, frames, read.startBeat, read.segment);
  }
  for (const std::int32_t channel : read.stems) {
    // The same scratch block serves every stem, so without this a short read would let the
    // previous stem sound through.
    clearFrames(stem, frames);
    if (readBlock(channel, read.first, frames, stem)) {
      addStemWithControl(out, stem, frames, read.startBeat, stemLevelControl(channel), read.segment);
    }
  }
}

PremixResult Premixer::State::render(const schedule::StretchRequest& request) {
  // Reset for each request, as readBlock only ever sets it to false.
  complete = true;
  const std::int64_t mainFrames = std::max<std::int32_t>(request.read.count, 0);
  main.reserveFrames(mainFrames);
  mixInput(main, request.read);
  if (request.jump) {
    // A jump read longer than the main read gets room for all of it.
    crossfade.reserveFrames(std::max<std::int64_t>(mainFrames, request.jump->read.count));
    mixInput(crossfade, request.jump->read);
    // The jump point is clamped to the main read, so a jump beyond its end changes nothing.
    crossfadeInto(main, clampFrames(request.jump->jumpAfter, mainFrames), mainFrames, crossfade, fade);
  }
  std::int64_t n = mainFrames;
  const std::int64_t drop = clampFrames(request.skipFrames, mainFrames);
  if (drop > 0) {
    // The ranges overlap, which a forward std::copy allows because the destination starts before
    // the source.
    std::copy(main.left.begin() + drop, main.left.begin() + n, main.left.begin());
    std::copy(main.right.begin() + drop, main.right.begin() + n, main.right.begin());
    n -= drop;
  }
  PremixResult result;
  const auto frames = static_cast<std::size_t>(std::max<std::int32_t>(request.frameCount, 0));
  // With 5000 frames read, 200 skipped and a frameCount of 6000, 4800 are copied and the last 1200
  // stay zero. With a frameCount of 4096 the surplus is left out.
  const auto kept = static_cast<std::ptrdiff_t>(std::min<std::int64_t>(n, static_cast<std::int64_t>(frames)));
  result.left.assign(frames, 0.0f);
  result.right.assign(frames, 0.0f);
  std::copy(main.left.begin(), main.left.begin() + kept, result.left.begin());
  std::copy(main.right.begin(), main.right.begin() + kept, result.right.begin());
  if (request.leadIn) {
    const std::int64_t prerollFrames = std::max<std::int32_t>(request.leadIn->count, 0);
    preroll.reserveFrames(prerollFrames);
    mixInput(preroll, *request.leadIn);
    result.prerollLeft.assign(preroll.left.begin(), preroll.left.begin() + prerollFrames);
    result.prerollRight.assign(preroll.right.begin(), preroll.right.begin() + prerollFrames);
  }
  // Taken after the lead-in has been mixed, so a miss there counts as well.
  result.complete = complete;
  std::uint64_t floats = 0;
  for (const detail::Block* block : {&main, &crossfade, &preroll, &stem}) {
    floats += block->left.capacity() + block->right.capacity();
  }
  // Four bytes a float, counted by capacity and not size, since that is the memory the blocks
  // really hold.
  account.resize(4 * floats);
  return result;
}

Premixer::Premixer(PremixInputs& inputs, const schedule::ExportSchedule& schedule, std::uint64_t laneIndex,
                   const schedule::ControlSource& controls)
    : state_(std::make_unique<State>(inputs, schedule, laneIndex, controls)) {}

Premixer::~Premixer() = default;

PremixResult Premixer::premix(const schedule::StretchRequest& request) { return state_->render(request); }

// Renders any request of the lane without moving the counter or releasing anything, so it can be
// called again for the same index.
PremixResult Premixer::premixAt(std::size_t index) {
  const std::vector<schedule::StretchRequest>& requests = state_->lane.requests;
  if (index >= requests.size()) {
    throw std::out_of_range("premix of request " + std::to_string(index) + " of a lane of " +
                            std::to_string(requests.size()));
  }
  return state_->render(requests[index]);
}

PremixResult Premixer::premixNext() {
  const std::uint64_t index = state_->requestCounter;
  if (index >= state_->lane.requests.size()) {
    throw std::out_of_range("premix of request " + std::to_string(index) + " of a lane of " +
                            std::to_string(state_->lane.requests.size()));
  }
  // The counter moves on before rendering, so a premix that throws is not repeated by the next
  // call.
  ++state_->requestCounter;
  PremixResult result = premixAt(static_cast<std::size_t>(index));
  // Reached only when the premix has succeeded, and after its audio was copied into the result,
  // because the inputs may now let go of what this item needed.
  state_->inputs.releaseItem(state_->laneIndex, index);
  return result;
}

}  // namespace tessaro::audio_engine::render
