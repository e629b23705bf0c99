/*
 * Runs the handler over Rubber Band itself and checks which options it picks, how much memory it
 * books and how it answers a rate it cannot use. Each test sends a set-up event with the beat
 * plan, then requests of generated noise, and collects the answers through the handler's callback.
 * Memory is read from a shared report, so it is compared with a value taken beforehand.
 */
#include <gtest/gtest.h>

#include <rubberband/RubberBandStretcher.h>

#include <string>
#include <vector>

#include "engine/core/memory/memory_report.h"
#include "engine/stretch/handlers/rubberband_stretch_handler.h"
#include "engine/stretch/tests/stretch_test_audio.h"

namespace tessaro::audio_engine::stretch {
namespace {

using RubberBand::RubberBandStretcher;
using testing::orderProblems;
using testing::testSignal;

std::int64_t stretcherBytes() {
  return core::memory::report({}).categories[static_cast<int>(core::memory::Category::stretcherState)].heap.current;
}

EventDataIn setup(std::vector<StretchBeat> beats, std::uint32_t rate = 44100) {
  EventDataIn event;
  event.name = kInitializeEvent;
  event.sampleRate = rate;
  event.beats = std::move(beats);
  return event;
}

// The sequence number is also the noise seed, with 100 added for the right side, so the two sides
// and successive requests carry different audio.
EventDataIn request(std::int32_t outputOffset, std::size_t frames, bool last, std::uint32_t sequence) {
  EventDataIn event;
  event.name = kRequestEvent;
  event.sequence = sequence;
  event.beat = -1;
  event.outputOffset = outputOffset;
  event.inputLeft = testSignal(frames, sequence);
  event.inputRight = testSignal(frames, sequence + 100);
  event.inputFrames = static_cast<std::int32_t>(frames);
  event.last = last;
  return event;
}

// A beat counts only if it starts strictly after the output second. Offset 44100 is 1 s, so the
// beat at 1.5 s supplies the word; offset 0 passes over the beat at 0. At 3 s no later beat is
// left and the defaults apply, as they do for a word of 0.
TEST(RubberbandStretchHandler, TheBeatAfterTheOutputSecondChoosesTheOptions) {
  // Expected in each case, even where the chosen word lacks these flags, as kWindowShort does.
  constexpr std::uint32_t kForced = RubberBandStretcher::OptionProcessRealTime | RubberBandStretcher::OptionThreadingNever;
  constexpr std::uint32_t kWindowShort = RubberBandStretcher::OptionWindowShort;
  struct Case {
    std::vector<std::int32_t> words;
    std::int32_t outputOffset;
    std::uint32_t expected;
  };
  // Beats start at 0, 1.5 and 3 s.
  for (const Case& c : {Case{{0, 0, 0}, 0, kDefaultRubberBandOptions | kForced},
                        Case{{0, static_cast<std::int32_t>(kWindowShort), 0}, 44100, kWindowShort | kForced},
                        Case{{static_cast<std::int32_t>(kWindowShort), 0, 0}, 0, kDefaultRubberBandOptions | kForced},
                        Case{{0, 0, static_cast<std::int32_t>(kWindowShort)}, 2 * 44100, kWindowShort | kForced},
                        Case{{0, 0, static_cast<std::int32_t>(kWindowShort)}, 3 * 44100, kDefaultRubberBandOptions | kForced}}) {
    SCOPED_TRACE("output offset " + std::to_string(c.outputOffset));
    std::vector<StretchBeat> beats;
    for (std::size_t k = 0; k < c.words.size(); ++k) beats.push_back({0, 1, 1.5 * k, 1.5, c.words[k], 1.0, 1.0});
    std::vector<EventDataOut> answers;
    RubberbandStretchHandler handler([&](EventDataOut answer) { answers.push_back(std::move(answer)); });
    handler.handleEvent(setup(beats));
    handler.handleEvent(request(c.outputOffset, 4096, false, 2));
    EXPECT_EQ(handler.optionWord(), c.expected);
  }
  // 0x10001 joins the real-time flag (0x1) and the threading-never flag (0x10000), so the defaults
  // already hold both.
  EXPECT_EQ(kDefaultRubberBandOptions & 0x10001u, 0x10001u);
}

TEST(RubberbandStretchHandler, BooksItsStateUntilALastRequestReleasesIt) {
  const std::int64_t before = stretcherBytes();
  const std::int32_t faster = static_cast<std::int32_t>(kDefaultRubberBandOptions & ~RubberBandStretcher::OptionEngineFiner);
  for (const auto& [word, engineBytes] : {std::pair{0, 4900000}, std::pair{faster, 6550000}}) {
    std::vector<EventDataOut> answers;
    RubberbandStretchHandler handler([&](EventDataOut answer) { answers.push_back(std::move(answer)); });
    // The beat starts at 1 s, after output second 0, so its word is the one used.
    handler.handleEvent(setup({{0, 1, 1, 10, word, 1.1, 1.0}}));
    handler.handleEvent(request(0, 8192, false, 2));
    // Six work buffers of 4 x 8192 frames.
    EXPECT_EQ(stretcherBytes() - before, 6 * 4 * 32768 + engineBytes);
    handler.handleEvent(request(0, 8192, true, 3));
    EXPECT_EQ(stretcherBytes(), before);
    // Request 3 also carries output offset 0, yet its chunks must follow on from the end of
    // request 2's.
    EXPECT_EQ(orderProblems(answers, {2, 3}, 0), "");
  }
}

TEST(RubberbandStretchHandler, ARateThatCannotBeStretchedIsAnsweredWithAnError) {
  std::vector<EventDataOut> answers;
  std::vector<std::string> warnings;
  RubberbandStretchHandler handler([&](EventDataOut answer) { answers.push_back(std::move(answer)); });
  handler.setWarningCallback([&](const std::string& warning) { warnings.push_back(warning); });
  handler.handleEvent(setup({{0, 1, 0, 10, 0, 1.0, 1.0}}, 0));
  handler.handleEvent(request(0, 2048, false, 2));
  // A rate of 0 does not stop the set-up from being answered; the error comes with the request.
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(answers[1].name, kErrorAnswer);
  ASSERT_FALSE(warnings.empty());
  EXPECT_EQ(warnings[0], "cannot make a Rubber Band stretcher at 0 Hz");
}

}  // namespace
}  // namespace tessaro::audio_engine::stretch
