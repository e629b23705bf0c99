// The élastique handler's calls into the kit, through an instance that scripts the kit's answers
// and records what it is given; and the handler over the platform's own instances.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/memory/memory_report.h"
#include "engine/stretch/handlers/elastique_stretch_handler.h"
#include "engine/stretch/tests/stretch_test_audio.h"

namespace tessaro::audio_engine::stretch {
namespace {

namespace kit = platform::elastique;
using testing::orderProblems;
using testing::testSignal;

// Passes its input through unchanged; its answers can be scripted per ProcessData call.
struct Script {
  // A test that sets this to 300 sees the handler flush with 300 frames of silence.
  int blockFrames = 1024;
  int preRoll = 0;
  // Process steps asked for by the first ProcessData (1 afterwards).
  int firstCallCount = 1;
  // Frames the first fetch reports (what it holds otherwise).
  int firstFetch = -1;
  // Recorded.
  std::vector<std::vector<float>> processDataLeft;
  int steps = 0;
  kit::Core core = kit::Core::pro;
  int instances = 0;
};

// Stands in for the kit with two stages: processData keeps one block as pending, processStep moves
// it to held, and fetchOutput reports and removes held frames. Output equals input unless the
// script says otherwise. A block that is not stepped is lost, because the next processData
// overwrites it. The Script is held by reference and must outlive the instance.
class ScriptedInstance final : public kit::Instance {
 public:
  explicit ScriptedInstance(Script& script) : script_(script) {}

  int preProcess(const float* const*, int, float* const*, int) override { return 0; }
  int delay() const override { return 0; }
  int processData(const float* const* input, int frames) override {
    script_.processDataLeft.emplace_back(input[0], input[0] + frames);
    pendingL_.assign(input[0], input[0] + frames);
    pendingR_.assign(input[1], input[1] + frames);
    ++calls_;
    return 0;
  }
  // Read after processData, so a count of 1 means the first block is the one in hand.
  int processCallCount() const override { return calls_ == 1 ? script_.firstCallCount : 1; }
  int processStep() override {
    ++script_.steps;
    // The first step after a block moves all its frames. Further steps find pending empty and only
    // raise the step count, so 1000 steps on a 512-frame block still hold 512 frames.
    heldL_.insert(heldL_.end(), pendingL_.begin(), pendingL_.end());
    heldR_.insert(heldR_.end(), pendingR_.begin(), pendingR_.end());
    pendingL_.clear();
    pendingR_.clear();
    return 0;
  }
  int fetchOutput(float* const* output, int capacity) override {
    ++fetches_;
    // The default of -1 means unscripted. A scripted 0 is a real answer: the first fetch reports
    // nothing and the frames stay held for the next one.
    const int reported = fetches_ == 1 && script_.firstFetch >= 0 ? script_.firstFetch : static_cast<int>(heldL_.size());
    if (reported > static_cast<int>(heldL_.size())) {
      // The script may report more than is held, so padding gives the copy and the erase below
      // enough frames to work on. With 512 held and 2000 reported, 1488 frames of 0.25 are added.
      heldL_.resize(static_cast<std::size_t>(reported), 0.25f);
      heldR_.resize(static_cast<std::size_t>(reported), 0.25f);
    }
    const int written = std::min(reported, capacity);
    std::copy_n(heldL_.begin(), written, output[0]);
    std::copy_n(heldR_.begin(), written, output[1]);
    // Frames that did not fit are dropped too: 2000 reported into room for 1024 loses 976.
    // Returning the full count, not the written one, lets the caller see the overrun.
    heldL_.erase(heldL_.begin(), heldL_.begin() + reported);
    heldR_.erase(heldR_.begin(), heldR_.begin() + reported);
    return reported;
  }
  int preRollFrames() const override { return script_.preRoll; }
  int blockFrames() const override { return script_.blockFrames; }
  int setStretchAndPitch(float, float&) override { return 0; }

 private:
  Script& script_;
  // These counters belong to the instance while the Script is shared, so a second instance plays
  // the scripted first answers again but adds to the same records.
  int calls_ = 0;
  int fetches_ = 0;
  std::vector<float> pendingL_, pendingR_, heldL_, heldR_;
};

// The lambda keeps a reference to the Script, so declare the Script before the handler that uses
// this factory. It records the requested core and counts creations; returning 0 reports success.
ElastiqueStretchHandler::InstanceFactory scriptedFactory(Script& script) {
  return [&script](std::unique_ptr<kit::Instance>& instance, int, float, kit::Core core, float) {
    script.core = core;
    ++script.instances;
    instance = std::make_unique<ScriptedInstance>(script);
    return 0;
  };
}

// Filled by the handler's callbacks in order of arrival. They capture it by reference, so it too
// is declared before the handler.
struct Conversation {
  std::vector<EventDataOut> answers;
  std::vector<std::string> warnings;
};

// The plan is a single beat that starts at second 0 and lasts 100 s, longer than the audio sent
// here, so one setting covers a whole test.
EventDataIn setup(const std::string& mode) {
  EventDataIn event;
  event.name = kInitializeEvent;
  event.sampleRate = 44100;
  event.beats = {{0, 1, 0, 100.0, 0, 1.0, 1.0}};
  event.mode = mode;
  return event;
}

// Both sides carry the same samples, so the left plane the Script records stands for the right one
// as well.
EventDataIn request(const std::vector<float>& audio, bool last, std::uint32_t sequence) {
  EventDataIn event;
  event.name = kRequestEvent;
  event.sequence = sequence;
  event.beat = 0;
  event.inputLeft = audio;
  event.inputRight = audio;
  event.inputFrames = static_cast<std::int32_t>(audio.size());
  event.last = last;
  return event;
}

TEST(ElastiqueStretchHandler, AFinalCallRunsTheRestAsOneZeroFilledStep) {
  Script script;
  // Keeps the rest within one 512-frame step: 100 + 300 = 400 fits, while the default block of
  // 1024 would need more than one.
  script.blockFrames = 300;
  Conversation conversation;
  ElastiqueStretchHandler handler([&](EventDataOut answer) { conversation.answers.push_back(std::move(answer)); },
                                  scriptedFactory(script));
  handler.handleEvent(setup("pro"));
  const std::vector<float> audio = testSignal(100, 1);
  handler.handleEvent(request(audio, true, 2));
  // 100 input frames, then the flush's 300 frames of silence, then 112 zeros to fill the step.
  ASSERT_GE(script.processDataLeft.size(), 1u);
  const std::vector<float>& first = script.processDataLeft.front();
  ASSERT_EQ(first.size(), 512u);
  EXPECT_TRUE(std::equal(audio.begin(), audio.end(), first.begin()));
  EXPECT_TRUE(std::all_of(first.begin() + 100, first.end(), [](float s) { return s == 0.0f; }));
  // Skips the set-up answer, then wants request 2's chunks to run on from output frame 0 and close
  // with one end marker.
  EXPECT_EQ(orderProblems(conversation.answers, {2}, 0), "");
}

TEST(ElastiqueStretchHandler, ClampsTheKitsCountsAndWarnsOnce) {
  Script script;
  // One above the limit of 1000, the smallest count that has to be clamped.
  script.firstCallCount = 1001;
  script.firstFetch = 2000;
  Conversation conversation;
  ElastiqueStretchHandler handler([&](EventDataOut answer) { conversation.answers.push_back(std::move(answer)); },
                                  scriptedFactory(script));
  handler.setWarningCallback([&](const std::string& warning) { conversation.warnings.push_back(warning); });
  handler.handleEvent(setup("pro"));
  // Silence keeps the head splice at its nominal offset.
  handler.handleEvent(request(std::vector<float>(4096, 0.0f), false, 2));
  // 4096 frames make eight 512-frame blocks: 1000 clamped steps for the first and one for each of
  // the other seven.
  EXPECT_EQ(script.steps, 1000 + 7);
  const std::vector<std::string> expected = {"GetNumOfProcessCalls() returned 1001, clamped to 1000",
                                             "output frames (2000) exceed the buffer size (1024), clamped"};
  // Comparing the whole list also fixes the order of the warnings and shows that the ordinary
  // counts of the later blocks add none.
  EXPECT_EQ(conversation.warnings, expected);
  // 1024 of the first fetch's frames went on, then the 7 later 512-frame blocks.
  int frames = 0;
  for (const EventDataOut& answer : conversation.answers) frames += answer.frames;
  EXPECT_EQ(frames, 1024 + 7 * 512 - 96);
}

TEST(ElastiqueStretchHandler, TheModeChoosesTheCoreAndItsBooking) {
  // Reads the total of the whole category, not one handler's share, so the checks below work on
  // differences from a value taken before the handler exists.
  const auto stretcherBytes = [] {
    return core::memory::report({}).categories[static_cast<int>(core::memory::Category::stretcherState)].heap.current;
  };
  // The byte figures depend on the core and not on what the instance allocates, since the scripted
  // one holds only a few small vectors. The upper-case mode must give the same result as the
  // lower-case one.
  for (const auto& [mode, core, bytes] : {std::tuple{"eff", kit::Core::efficient, 4640000},
                                          std::tuple{"pro", kit::Core::pro, 23080000},
                                          std::tuple{"PRO", kit::Core::pro, 23080000}}) {
    SCOPED_TRACE(mode);
    Script script;
    Conversation conversation;
    const std::int64_t before = stretcherBytes();
    {
      ElastiqueStretchHandler handler([&](EventDataOut answer) { conversation.answers.push_back(std::move(answer)); },
                                      scriptedFactory(script));
      handler.handleEvent(setup(mode));
      handler.handleEvent(request(testSignal(2048, 3), false, 2));
      EXPECT_EQ(script.core, core);
      EXPECT_EQ(stretcherBytes() - before, bytes);
      handler.handleEvent(request(testSignal(2048, 4), true, 3));
      // A last request releases the instance; the next request makes a new one.
      EXPECT_EQ(stretcherBytes(), before);
      handler.handleEvent(request(testSignal(2048, 5), false, 4));
      // Two and not three, because requests 2 and 3 shared the first instance.
      EXPECT_EQ(script.instances, 2);
    }
    // Request 4 was not a last one, so its instance was still booked when the scope closed.
    // Destroying the handler has to give those bytes back.
    EXPECT_EQ(stretcherBytes(), before);
  }
}

TEST(ElastiqueStretchHandler, AFailedCreationIsWarnedAndAnsweredWithAnError) {
  Conversation conversation;
  ElastiqueStretchHandler handler(
      [&](EventDataOut answer) { conversation.answers.push_back(std::move(answer)); },
      [](std::unique_ptr<kit::Instance>& instance, int, float, kit::Core, float) {
        // Failure is shown both ways at once, by an empty pointer and a nonzero code; the code
        // must reappear in the warning.
        instance.reset();
        return 2;
      });
  handler.setWarningCallback([&](const std::string& warning) { conversation.warnings.push_back(warning); });
  handler.handleEvent(setup("pro"));
  handler.handleEvent(request(testSignal(1000, 6), false, 5));
  // The set-up is still answered first. The failed request then gets a single error in place of
  // chunks and an end marker.
  ASSERT_EQ(conversation.answers.size(), 2u);
  EXPECT_EQ(conversation.answers[1].name, kErrorAnswer);
  EXPECT_EQ(conversation.answers[1].sequence, 5u);
  ASSERT_GE(conversation.warnings.size(), 1u);
  EXPECT_EQ(conversation.warnings[0], "failed to create the ElastiquePro instance, error 2");

  // The platform's own factory refuses a rate below 8000 Hz the same way.
  Conversation refused;
  ElastiqueStretchHandler platformHandler([&](EventDataOut answer) { refused.answers.push_back(std::move(answer)); });
  platformHandler.setWarningCallback([&](const std::string& warning) { refused.warnings.push_back(warning); });
  EventDataIn slow = setup("pro");
  slow.sampleRate = 4000;
  platformHandler.handleEvent(std::move(slow));
  platformHandler.handleEvent(request(testSignal(1000, 7), false, 2));
  ASSERT_EQ(refused.answers.size(), 2u);
  EXPECT_EQ(refused.answers[1].name, kErrorAnswer);
  // With no warning recorded, at(0) throws instead of reading past the end.
  EXPECT_EQ(refused.warnings.at(0), "failed to create the ElastiquePro instance, error " +
                                        std::to_string(kit::kBadSampleRate));
}

}  // namespace
}  // namespace tessaro::audio_engine::stretch
