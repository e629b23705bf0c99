// The handler's own logic over a stretcher that is a plain delay line: whatever the lead-in,
// request sizes, block size and end point, the splices must put every frame back where it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <string>
#include <vector>

#include "engine/stretch/handlers/base_stretch_handler.h"
#include "engine/stretch/tests/stretch_test_audio.h"

namespace tessaro::audio_engine::stretch {
namespace {

using testing::orderProblems;
using testing::testSignal;
using testing::Transcript;

// Stands in for a stretcher with one queue per channel: process appends input, retrieve takes it
// out, and delay_ zeros queued up front make each frame come out delay_ frames late. Pitch and
// ratio leave the audio untouched, so output can be compared with input sample by sample.
class DelayLineHandler final : public BaseStretchHandler {
 public:
  DelayLineHandler(EventCallback onEvent, int delay, int blockSize)
      : BaseStretchHandler(std::move(onEvent)), delay_(delay), block_(blockSize) {}

  // Set before the first event to make create leave the handler without a stretcher, which
  // hasStretcher then reports.
  bool refuseCreation = false;
  // The time ratios handed to setPitchAndRatio, in call order, for checking the ratio look-up
  // without looking at audio.
  std::vector<double> ratios;

 protected:
  int retrieve(int maxFrames) override {
    // One call gives at most a block: with maxFrames 10000, a block of 8192 and 3000 frames
    // queued, it gives 3000. A negative maxFrames leaves the queues alone and ends as 0.
    const int n = std::min({maxFrames, blockSize_, static_cast<int>(fifoL_.size())});
    for (int i = 0; i < n; ++i) {
      outputL_[static_cast<std::size_t>(i)] = fifoL_.front();
      outputR_[static_cast<std::size_t>(i)] = fifoR_.front();
      fifoL_.pop_front();
      fifoR_.pop_front();
    }
    return std::max(n, 0);
  }
  int process(const float* const* channels, std::size_t frames, bool) override {
    fifoL_.insert(fifoL_.end(), channels[0], channels[0] + frames);
    fifoR_.insert(fifoR_.end(), channels[1], channels[1] + frames);
    return static_cast<int>(frames);
  }
  int latency() override { return delay_; }
  void setPitchAndRatio(double, double timeRatio) override { ratios.push_back(timeRatio); }
  void create(int) override {
    // Cleared first, so a refused creation also gives up a stretcher made earlier.
    made_ = false;
    if (refuseCreation) return;
    made_ = true;
    // allocateBuffers takes no argument, so the block size is put in place before the call.
    blockSize_ = block_;
    allocateBuffers();
    // The delay is queued as silence, and startDelay_ below keeps the same count so that prime can
    // have exactly that much discarded.
    fifoL_.assign(static_cast<std::size_t>(delay_), 0.0f);
    fifoR_.assign(static_cast<std::size_t>(delay_), 0.0f);
    startDelay_ = delay_;
    outputPos_ = 0;
    outputEnd_ = -1;
    discard_ = 0;
    ratio_ = 1.0;
  }
  void prime(const EventDataIn& event) override {
    // With a delay of 2048 the first 2048 frames out are the queued zeros; once they are
    // discarded, the next frame out is the request's first, placed at its output offset.
    discard_ = startDelay_;
    outputPos_ = event.outputOffset;
  }
  int preProcess(const float* const*, int, float* const*, int) override { return 0; }
  void release() override {
    made_ = false;
    fifoL_.clear();
    fifoR_.clear();
    BaseStretchHandler::release();
  }
  bool hasStretcher() const override { return made_; }

 private:
  const int delay_;
  const int block_;
  bool made_ = false;
  std::deque<float> fifoL_, fifoR_;
};

// Beat 0 covers the lead-in, beats 1 on the passage; all unstretched.
std::vector<StretchBeat> unstretchedPlan(int leadFrames) {
  std::vector<StretchBeat> beats;
  // The extra half frame absorbs floating-point error: a lead-in of 769 ends at 769.5 / 44100 s,
  // which still truncates to frame 769 when multiplied back.
  beats.push_back({0, 1, 0, (leadFrames + 0.5) / 44100.0, 0, 1, 1});
  // Twenty beats of half a second cover 441000 frames, well past the longest passage used here.
  for (int k = 0; k < 20; ++k) beats.push_back({0, 1, (leadFrames + 0.5) / 44100.0 + k * 0.5, 0.5, 0, 1, 1});
  return beats;
}

// Conversation 7 and tag 3 are the same as in requestEvent, so both kinds of event belong to one
// conversation.
EventDataIn setupEvent(std::vector<StretchBeat> beats) {
  EventDataIn event;
  event.name = kInitializeEvent;
  event.sampleRate = 44100;
  event.beats = std::move(beats);
  event.conversationId = 7;
  event.tag1 = 3;
  event.sequence = 2;
  return event;
}

// Copies frames [from, from + frames) of both channels. Nothing checks the range, so the caller
// must keep it inside both vectors.
EventDataIn requestEvent(const std::vector<float>& left, const std::vector<float>& right, std::size_t from,
                         std::size_t frames, std::uint32_t sequence) {
  EventDataIn event;
  event.name = kRequestEvent;
  event.conversationId = 7;
  event.tag1 = 3;
  event.sequence = sequence;
  event.beat = 1;
  event.inputLeft.assign(left.begin() + static_cast<std::ptrdiff_t>(from), left.begin() + static_cast<std::ptrdiff_t>(from + frames));
  event.inputRight.assign(right.begin() + static_cast<std::ptrdiff_t>(from), right.begin() + static_cast<std::ptrdiff_t>(from + frames));
  event.inputFrames = static_cast<std::int32_t>(frames);
  return event;
}

// The sizes of one run, all in frames; lead shapes the beat plan, while delay and blockSize
// configure the delay line.
struct Passage {
  int lead;
  int requestFrames;
  int end;
  int delay;
  int blockSize;
};

// One passage from frame 0 to `end`, in requests of requestFrames input frames, each bounded by
// the end point; the last one, which starts at least 6000 frames before the end, lands on it.
Transcript runPassage(const Passage& p, const std::vector<float>& left, const std::vector<float>& right,
                      std::vector<std::uint32_t>& sequences, std::vector<std::string>& warnings) {
  Transcript transcript;
  DelayLineHandler handler([&](EventDataOut answer) { transcript.answers.push_back(std::move(answer)); }, p.delay,
                           p.blockSize);
  handler.setWarningCallback([&](const std::string& warning) { warnings.push_back(warning); });
  handler.handleEvent(setupEvent(unstretchedPlan(p.lead)));
  // Input runs a little past the end point, as a stretcher's input does.
  const auto total = static_cast<std::size_t>(p.end + 3000);
  std::uint32_t sequence = 2;
  for (std::size_t from = 0; from < total; ++sequence) {
    // The request after which fewer than 6000 frames would remain takes all the rest instead. With
    // end 30000 and requests of 4096, the one at 16384 stays normal (26480) and the one at 20480
    // is last (30576): it carries 33000 - 20480 = 12520 frames, and framesToEnd is 9520, counted
    // from its own first frame.
    const bool last = from + static_cast<std::size_t>(p.requestFrames) + 6000 > static_cast<std::size_t>(p.end);
    const std::size_t frames = last ? total - from : static_cast<std::size_t>(p.requestFrames);
    EventDataIn event = requestEvent(left, right, from, frames, sequence);
    event.restart = from == 0;
    event.outputEnd = p.end;
    if (last) {
      event.last = true;
      event.framesToEnd = p.end - static_cast<int>(from);
    }
    sequences.push_back(sequence);
    handler.handleEvent(std::move(event));
    from += frames;
  }
  return transcript;
}

TEST(BaseStretchHandler, SplicesPutEveryFrameBackWhereItWas) {
  const std::vector<float> left = testSignal(80000, 1, 0.9);
  const std::vector<float> right = testSignal(80000, 2, 0.9);
  // The rows put lead-ins on both sides of 768, requests below and above the block size, and
  // delays from 50 to 4096 frames through the same check.
  for (const Passage& p : {Passage{0, 4096, 30000, 2048, 8192}, Passage{769, 4096, 30000, 2048, 8192},
                           Passage{768, 4096, 30000, 2048, 8192}, Passage{5000, 20000, 41000, 2048, 1000},
                           Passage{3000, 700, 25000, 50, 8192}, Passage{1500, 2500, 9000, 300, 512},
                           Passage{0, 30000, 60000, 4096, 8192}}) {
    SCOPED_TRACE("lead " + std::to_string(p.lead) + ", requests of " + std::to_string(p.requestFrames) + ", end " +
                 std::to_string(p.end) + ", delay " + std::to_string(p.delay) + ", block " + std::to_string(p.blockSize));
    std::vector<std::uint32_t> sequences;
    std::vector<std::string> warnings;
    const Transcript transcript = runPassage(p, left, right, sequences, warnings);
    EXPECT_EQ(orderProblems(transcript.answers, sequences, 0), "");
    // The streamed front() is evaluated only when the expectation fails, so it is not called on an
    // empty vector.
    EXPECT_TRUE(warnings.empty()) << warnings.front();
    const std::vector<float> outLeft = transcript.left();
    const std::vector<float> outRight = transcript.right();
    // A wrong length ends the test here, because the loop below indexes the input by output
    // position. It also shows that the 3000 input frames past the end point are not played.
    ASSERT_EQ(outLeft.size(), static_cast<std::size_t>(p.end));
    int wrong = 0;
    for (std::size_t i = 0; i < outLeft.size(); ++i) {
      const float expectedLeft = std::clamp(left[i], -1.0f, 1.0f);
      const float expectedRight = std::clamp(right[i], -1.0f, 1.0f);
      if (std::fabs(outLeft[i] - expectedLeft) > 1e-6f || std::fabs(outRight[i] - expectedRight) > 1e-6f) {
        // Only the first three wrong frames are printed; the total is still checked after the
        // loop.
        if (++wrong <= 3) ADD_FAILURE() << "frame " << i << ": " << outLeft[i] << " for " << expectedLeft;
      }
    }
    EXPECT_EQ(wrong, 0);
  }
}

TEST(BaseStretchHandler, ALeadInPassesThroughOnlyWhenLongerThan768Frames) {
  const std::vector<float> left = testSignal(40000, 3), right = testSignal(40000, 4);
  // A lead-in of 769 must give a first answer of 257 frames and one of 1000 a first answer of 488,
  // while at 768 the first answer already runs past the lead-in.
  for (const int lead : {768, 769, 1000}) {
    SCOPED_TRACE("lead-in of " + std::to_string(lead));
    std::vector<std::uint32_t> sequences;
    std::vector<std::string> warnings;
    const Transcript transcript = runPassage({lead, 8192, 20000, 2048, 8192}, left, right, sequences, warnings);
    const auto first = std::find_if(transcript.answers.begin(), transcript.answers.end(),
                                    [](const EventDataOut& answer) { return answer.frames > 0; });
    ASSERT_NE(first, transcript.answers.end());
    // The pass-through is one chunk of the lead-in less the 512 frames that go on to the stretcher.
    if (lead > 768) {
      EXPECT_EQ(first->frames, lead - 512);
      EXPECT_TRUE(std::equal(first->left.begin(), first->left.end(), left.begin()));
    } else {
      EXPECT_GT(first->frames, lead);
    }
  }
}

TEST(BaseStretchHandler, ARequestThatCannotBeServedGetsOneErrorAnswer) {
  std::vector<EventDataOut> answers;
  std::vector<std::string> warnings;
  DelayLineHandler handler([&](EventDataOut answer) { answers.push_back(std::move(answer)); }, 100, 8192);
  handler.setWarningCallback([&](const std::string& warning) { warnings.push_back(warning); });
  handler.refuseCreation = true;
  handler.handleEvent(setupEvent(unstretchedPlan(0)));
  const std::vector<float> audio = testSignal(5000, 5);
  EventDataIn request = requestEvent(audio, audio, 0, 5000, 9);
  // Different from the helper's beat 1, so the beat checked below can only come from this request.
  request.beat = 4;
  handler.handleEvent(std::move(request));
  // The set-up is acknowledged although creation is refused; the request alone gets the error.
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(answers[0].name, kInitializedAnswer);
  EXPECT_EQ(answers[0].sequence, 2u);
  EXPECT_EQ(answers[1].name, kErrorAnswer);
  EXPECT_EQ(answers[1].conversationId, 7);
  EXPECT_EQ(answers[1].tag1, 3u);
  EXPECT_EQ(answers[1].sequence, 9u);
  EXPECT_EQ(answers[1].beat, 4);
  EXPECT_EQ(answers[1].frames, 0);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0], "buffer allocation failed when the stretcher was re-initialized; the request was dropped");

  // Unknown event names are dropped without an answer.
  EventDataIn other;
  other.name = "audio-stretch-flush";
  handler.handleEvent(std::move(other));
  EXPECT_EQ(answers.size(), 2u);
}

TEST(BaseStretchHandler, RatiosBlendAcrossABeatBoundaryAndFollowTheEndPoint) {
  std::vector<EventDataOut> answers;
  DelayLineHandler handler([&](EventDataOut answer) { answers.push_back(std::move(answer)); }, 100, 8192);
  // Beat 1 at ratio 1.2 from 1 s, beat 2 at ratio 0.8 from 1.5 s.
  std::vector<StretchBeat> beats = {
      {0, 1, 0, 1.0, 0, 1.0, 1}, {0, 1, 1.0, 0.5, 0, 1.2, 1}, {0, 1, 1.5, 0.5, 0, 0.8, 1}};
  handler.handleEvent(setupEvent(beats));
  const std::vector<float> audio = testSignal(44100, 6);
  EventDataIn request = requestEvent(audio, audio, 0, 44100, 2);
  request.restart = true;
  request.beat = 1;
  // Starts the output at 1 s, the start of beat 1. Its 22050 output frames use about 18375 input
  // frames at 1.2, so the other 25725 reach beat 2 and, at 0.8, give about 20580 frames, which
  // still fit in its half second.
  request.outputOffset = 44100;
  handler.handleEvent(std::move(request));
  ASSERT_FALSE(handler.ratios.empty());
  // The first look-ups lie inside beat 1; the span that crosses into beat 2 blends the two.
  EXPECT_DOUBLE_EQ(handler.ratios.front(), 1.2);
  bool blended = false;
  for (const double ratio : handler.ratios) {
    EXPECT_GE(ratio, 0.8 - 1e-12);
    EXPECT_LE(ratio, 1.2 + 1e-12);
    // Strictly between the two ratios by more than rounding error, so neither beat's own ratio
    // counts as a blend.
    blended = blended || (ratio > 0.8 + 1e-9 && ratio < 1.2 - 1e-9);
  }
  EXPECT_TRUE(blended);
  EXPECT_DOUBLE_EQ(handler.ratios.back(), 0.8);
}

}  // namespace
}  // namespace tessaro::audio_engine::stretch
