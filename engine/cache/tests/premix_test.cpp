// Premixes of stretch requests against a numpy rendition (premix_reference.py), and the rules
// around them: clamped crossfade and drop points, silence past a source's end, the counter.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/cache/premix/premixer.h"
#include "engine/cache/tests/one_clip_schedule.h"
#include "testing/paths/test_folders.h"

namespace tessaro::audio_engine::render {
namespace {

using nlohmann::json;

// Serves planes held in memory; a channel it does not hold misses. Frames past a plane's end are
// left as they were, as the audio cache leaves them.
class MemoryInputs final : public PremixInputs {
 public:
  // Gives the premixer the edges it must cope with: zeros before frame 0, nothing written past the
  // end, and true either way. Both count and capacity bound the loop, since the buffer may be
  // shorter than the read.
  bool read(const std::string&, std::int32_t channel, std::int64_t start, std::int64_t count, float* left,
            float* right, std::uint64_t capacity) override {
    const auto found = planes.find(channel);
    if (found == planes.end()) return false;
    const std::vector<float>& l = found->second.first;
    const std::vector<float>& r = found->second.second;
    for (std::int64_t k = 0; k < count && static_cast<std::uint64_t>(k) < capacity; ++k) {
      const std::int64_t at = start + k;
      if (at < 0) {
        left[k] = right[k] = 0.0f;
      } else if (at < static_cast<std::int64_t>(l.size())) {
        left[k] = l[static_cast<std::size_t>(at)];
        right[k] = r[static_cast<std::size_t>(at)];
      }
    }
    return true;
  }
  bool stemMissIsSilence() const override { return missIsSilence; }
  void releaseItem(std::uint64_t lane, std::uint64_t item) override { released.emplace_back(lane, item); }

  std::map<std::int32_t, std::pair<std::vector<float>, std::vector<float>>> planes;
  bool missIsSilence = true;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> released;
};

// Stem levels as lines a + b x beat; controls without a line give the caller's default.
class LineControls final : public schedule::ControlSource {
 public:
  // A line {0.1, 0.01} gives 0.125 at beat 2.5. Without a line the fallback passes through, so the
  // caller decides what an unset level means.
  double value(std::int32_t, double beat, std::int32_t control, double fallback,
               const timeline::runtime::ClipTimeline*) const override {
    const auto found = lines.find(control);
    return found == lines.end() ? fallback : found->second.first + found->second.second * beat;
  }
  std::map<std::int32_t, std::pair<double, double>> lines;
};

// The right side is a cosine at 1.5 times the frequency, so swapped or doubled sides can't pass as
// correct.
std::pair<std::vector<float>, std::vector<float>> planesOf(std::size_t frames, double hertz, double scale) {
  std::vector<float> left(frames), right(frames);
  for (std::size_t i = 0; i < frames; ++i) {
    left[i] = static_cast<float>(scale * std::sin(2 * M_PI * hertz * static_cast<double>(i) / 44100));
    right[i] = static_cast<float>(scale * std::cos(2 * M_PI * hertz * 1.5 * static_cast<double>(i) / 44100));
  }
  return {left, right};
}

// What a Premixer needs to run on one lane. Premixers are built on references to these members, so
// a Lane has to outlive them; changing controls.lines later still takes effect.
struct Lane {
  Lane() : mix(16) {
    schedule::ConversationPlan& lane = mix.schedule.conversations.emplace_back();
    lane.clipSource = 0;
    lane.audioKey = "a";
    lane.sampleRate = 44100;
    // Seconds per beat for segments 0, 1 and 2; SourceRead::segment picks among them. At 0.5 a
    // beat is 22050 frames, at 0.45 it is 19845.
    for (const double secondsPerBeat : {0.5, 0.45, 0.6}) lane.segments.push_back({.sourceLength = secondsPerBeat});
  }
  testing::OneClip mix;
  MemoryInputs inputs;
  LineControls controls;
};

schedule::SourceRead sourceRead(std::int32_t first, std::int32_t count, std::int32_t segment, double startBeat,
                                bool fullMix, bool stemsFallback, std::vector<std::int32_t> stems) {
  schedule::SourceRead read;
  read.first = first;
  read.count = count;
  read.segment = segment;
  read.startBeat = startBeat;
  read.fullMix = fullMix;
  read.stemsFallback = stemsFallback;
  read.stems = std::move(stems);
  return read;
}

json readJson(const schedule::SourceRead& r) {
  return {{"first", r.first}, {"count", r.count}, {"segment", r.segment}, {"startBeat", r.startBeat},
          {"fullMix", r.fullMix}, {"stemsFallback", r.stemsFallback}, {"stems", r.stems}};
}

// The numpy rendition of a list of cases, run once.
class NumpyPremixes {
 public:
  NumpyPremixes() : dir_(std::filesystem::temp_directory_path() / ("premix-reference-" + std::to_string(::getpid()))) {
    std::filesystem::create_directories(dir_);
  }
  ~NumpyPremixes() { std::filesystem::remove_all(dir_); }

  // Needs the state of a Premixer built on this lane, because the stems window comes from there.
  // Planes go to disk at once, so the lane may be gone by the time run() is called.
  void add(const Lane& lane, const Premixer::State& state, const schedule::StretchRequest& request) {
    json input;
    input["sampleRate"] = 44100;
    json segments = json::array();
    for (const schedule::StretchSegment& s : lane.mix.schedule.conversations[0].segments) segments.push_back(s.sourceLength);
    input["segments"] = segments;
    const schedule::detail::StemsClip& clip = state.stemsClip;
    input["window"] = {clip.offBeatOffset + clip.beginBeat, clip.offBeatOffset + clip.startBeat + clip.lengthBeats};
    input["levels"] = json::object();
    for (const auto& [control, line] : lane.controls.lines) input["levels"][std::to_string(control)] = {line.first, line.second};
    input["sources"] = json::object();
    for (const auto& [channel, planes] : lane.inputs.planes) {
      // cases_.size() is the index this case will get, as push_back comes last: channel 10 of the
      // fourth case is 3-10.f32.
      const auto file = dir_ / (std::to_string(cases_.size()) + "-" + std::to_string(channel) + ".f32");
      std::ofstream out(file, std::ios::binary);
      // Raw 4 byte floats, the whole left side and then the whole right, with no header: the right
      // side starts halfway through the file.
      out.write(reinterpret_cast<const char*>(planes.first.data()), static_cast<std::streamsize>(planes.first.size() * 4));
      out.write(reinterpret_cast<const char*>(planes.second.data()), static_cast<std::streamsize>(planes.second.size() * 4));
      input["sources"][std::to_string(channel)] = file.string();
    }
    input["missIsSilence"] = lane.inputs.missIsSilence;
    json r = {{"frames", request.frameCount}, {"skip", request.skipFrames}, {"read", readJson(request.read)}};
    r["jump"] = request.jump ? json{{"after", request.jump->jumpAfter}, {"read", readJson(request.jump->read)}} : json();
    r["leadIn"] = request.leadIn ? readJson(*request.leadIn) : json();
    input["request"] = r;
    cases_.push_back(std::move(input));
  }

  // Hands the cases over in in.json and reads the answers from out.json, one entry per case in the
  // order added. A script that fails throws here, before any result is parsed.
  json run() {
    const auto in = dir_ / "in.json", out = dir_ / "out.json";
    // The stream is a temporary, closed at the end of this statement, so the file is complete
    // before the script opens it.
    std::ofstream(in) << cases_.dump();
    const auto reference = test_folders::source() / "engine/cache/tests/premix_reference.py";
    const std::string command =
        "/usr/bin/python3 '" + reference.string() + "' '" + in.string() + "' '" + out.string() + "'";
    if (std::system(command.c_str()) != 0) throw std::runtime_error("numpy reference failed: " + command);
    return json::parse(std::ifstream(out));
  }

 private:
  std::filesystem::path dir_;
  json cases_ = json::array();
};

// Different lengths count as an infinite difference, so the comparison fails without indexing past
// the shorter one. Two empty planes differ by 0.
double largestDifference(const std::vector<float>& got, const std::vector<double>& expected) {
  if (got.size() != expected.size()) return INFINITY;
  double worst = 0;
  for (std::size_t i = 0; i < got.size(); ++i) worst = std::max(worst, std::fabs(got[i] - expected[i]));
  return worst;
}

schedule::StretchRequest request(std::int32_t frames, schedule::SourceRead read) {
  schedule::StretchRequest r;
  r.frameCount = frames;
  r.read = std::move(read);
  return r;
}

// Runs each case through a Premixer and collects the inputs for one run of the script, then
// compares both sides, the preroll and the complete flag. Levels are lines per control: {1012,
// {0.7, -0.02}} starts a read at beat 2.5 with 0.65 for stem 2.
TEST(Premix, RampsStemsAndCrossfadesAsTheNumpyRendition) {
  struct Case {
    const char* what;
    std::map<std::int32_t, std::pair<double, double>> levels;
    schedule::StretchRequest request;
    bool missIsSilence = true;
  };
  std::vector<Case> cases;
  cases.push_back({"plain read", {}, request(5000, sourceRead(1000, 5000, 0, 2.0, true, false, {}))});
  // 30000 frames at 22050 a beat are 1.36 beats, so this read goes from beat 15.8 to about 17.16
  // and the window closes partway through it.
  cases.push_back({"a read running out of the clip's stems window", {{1012, {0.3, 0.0}}},
                   request(30000, sourceRead(0, 30000, 0, 15.8, false, true, {2}))});
  // Blocks grow in steps of 1024 frames, and 2049 is the first count that needs a third step.
  cases.push_back({"2049 frames, source remainder beside vocals and drums",
                   {{1009, {0.1, 0.01}}, {1012, {0.7, -0.02}}},
                   request(2049, sourceRead(300, 2049, 1, 2.5, false, true, {1, 2}))});
  {
    Case c{"crossfade, drop and preroll", {{1011, {-0.5, 0.05}}, {1010, {0.2, 0.0}}, {1017, {0.3, 0.01}}},
           request(9000, sourceRead(0, 10000, 2, 3.0, false, true, {3, 4, 10}))};
    c.request.skipFrames = 700;
    schedule::StretchJump& jump = c.request.jump.emplace();
    // Jump frame 0 lands on main frame 6000, and its 4000 frames end together with the main read
    // at 10000.
    jump.jumpAfter = 6000;
    jump.read = sourceRead(20000, 4000, 2, 4.0, false, true, {3, 4});
    // The lead-in uses segment 0 while the main read uses segment 2, so the two must advance their
    // beats at different rates.
    c.request.leadIn = sourceRead(0, 2646, 0, 2.0, false, false, {3});
    cases.push_back(std::move(c));
  }
  {
    Case c{"virtual stems on, a missing stem read as silence", {{1008, {1.0, 0.0}}, {1016, {0.4, 0.0}}},
           request(6000, sourceRead(100, 6000, 0, 2.2, false, true, {9, 1}))};
    cases.push_back(std::move(c));
    Case missing = cases.back();
    missing.what = "a missing stem in an export";
    missing.missIsSilence = false;
    cases.push_back(std::move(missing));
  }
  {
    Case c{"crossfade starting 100 frames before the end", {}, request(8000, sourceRead(0, 8000, 0, 2.0, true, false, {}))};
    schedule::StretchJump& jump = c.request.jump.emplace();
    // 100 frames remain after the jump while a full fade at 44100 is 529 frames, so the fade has
    // to be cut short.
    jump.jumpAfter = 7900;
    jump.read = sourceRead(30000, 100, 0, 6.0, true, false, {});
    cases.push_back(std::move(c));
  }
  NumpyPremixes numpy;
  std::vector<PremixResult> results;
  for (const Case& c : cases) {
    Lane lane;
    // Each read of the cases ends by frame 30100, so none reaches the end of these 36000 frames
    // and the source's end plays no part here.
    lane.inputs.planes[0] = planesOf(36000, 220, 0.5);
    lane.inputs.planes[1] = planesOf(36000, 660, 0.35);
    lane.inputs.planes[2] = planesOf(36000, 330, 0.4);
    lane.inputs.planes[3] = planesOf(36000, 110, 0.3);
    lane.inputs.planes[4] = planesOf(36000, 550, 0.2);
    lane.inputs.planes[10] = planesOf(36000, 440, 0.25);
    // Stem 9 is never held: it misses.
    lane.inputs.missIsSilence = c.missIsSilence;
    lane.controls.lines = c.levels;
    Premixer premixer(lane.inputs, lane.mix.schedule, 0, lane.controls);
    results.push_back(premixer.premix(c.request));
    numpy.add(lane, premixer.state(), c.request);
  }
  const json expected = numpy.run();
  ASSERT_EQ(expected.size(), cases.size());
  for (std::size_t k = 0; k < cases.size(); ++k) {
    SCOPED_TRACE(cases[k].what);
    const PremixResult& got = results[k];
    EXPECT_LT(largestDifference(got.left, expected[k]["left"].get<std::vector<double>>()), 1e-6);
    EXPECT_LT(largestDifference(got.right, expected[k]["right"].get<std::vector<double>>()), 1e-6);
    EXPECT_LT(largestDifference(got.prerollLeft, expected[k]["prerollLeft"].get<std::vector<double>>()), 1e-6);
    EXPECT_LT(largestDifference(got.prerollRight, expected[k]["prerollRight"].get<std::vector<double>>()), 1e-6);
    EXPECT_EQ(got.complete, expected[k]["complete"].get<bool>());
  }
}

TEST(Premix, TheSourceAndItsStemsShareTheLevels) {
  Lane lane;
  lane.inputs.planes[0] = planesOf(10000, 220, 0.5);
  lane.inputs.planes[1] = planesOf(10000, 660, 0.35);
  Premixer premixer(lane.inputs, lane.mix.schedule, 0, lane.controls);
  // No level set: the plain source at gain 1 and no stem.
  const PremixResult plain = premixer.premix(request(3000, sourceRead(500, 3000, 0, 2.0, false, true, {1})));
  for (std::size_t i = 0; i < 3000; ++i) ASSERT_EQ(plain.left[i], lane.inputs.planes[0].first[500 + i]) << i;
  // Vocals at 0.25 and nothing else: the source at 0.75 and the vocal stem at 0.25.
  lane.controls.lines[1009] = {0.25, 0.0};
  // The same Premixer picks up the new line: levels are read during each premix, not when it is
  // built.
  const PremixResult vocals = premixer.premix(request(3000, sourceRead(500, 3000, 0, 2.0, false, true, {1})));
  for (std::size_t i = 0; i < 3000; ++i) {
    const double expected = 0.75 * lane.inputs.planes[0].first[500 + i] + 0.25 * lane.inputs.planes[1].first[500 + i];
    ASSERT_NEAR(vocals.left[i], expected, 1e-6) << i;
  }
  // Outside the clip's stems window the source is left out.
  const schedule::detail::StemsClip& clip = premixer.state().stemsClip;
  // The end of the window is exclusive: exactly at that beat the gain is already 0, as it is just
  // before the beginning.
  EXPECT_EQ(sourceRemainderGain(clip, clip.offBeatOffset + clip.beginBeat - 0.01), 0);
  EXPECT_EQ(sourceRemainderGain(clip, clip.offBeatOffset + clip.startBeat + clip.lengthBeats), 0);
  EXPECT_EQ(sourceRemainderGain(clip, clip.offBeatOffset + clip.startBeat), 0.75);
  // With vocals still at 0.25, subtracting both levels would give -0.75. The expected -0.5 is 1 -
  // 1.5: the larger level counts alone, and the gain may go below 0.
  lane.controls.lines[1012] = {1.5, 0.0};
  EXPECT_EQ(sourceRemainderGain(clip, 5.0), -0.5);
}

TEST(Premix, OutOfRangePointsAndStaleFrames) {
  Lane lane;
  lane.inputs.planes[0] = planesOf(20000, 220, 0.9);
  Premixer premixer(lane.inputs, lane.mix.schedule, 0, lane.controls);
  // Dropping the whole main read leaves silence.
  schedule::StretchRequest dropped = request(100, sourceRead(0, 4000, 0, 2.0, true, false, {}));
  dropped.skipFrames = 4000;
  EXPECT_EQ(premixer.premix(dropped).left, std::vector<float>(100, 0.0f));
  // Points beyond the main read are clamped to it: nothing dropped or faded past its end.
  dropped.skipFrames = 9000;
  EXPECT_EQ(premixer.premix(dropped).left, std::vector<float>(100, 0.0f));
  schedule::StretchRequest late = request(4000, sourceRead(0, 4000, 0, 2.0, true, false, {}));
  // 5000 becomes 4000, the end of the main read, so the jump read adds nothing; the negative skip
  // below counts as 0. The output is then the source unchanged.
  late.jump.emplace().jumpAfter = 5000;
  late.jump->read = sourceRead(10000, 3000, 0, 3.0, true, false, {});
  late.skipFrames = -20;
  const PremixResult kept = premixer.premix(late);
  for (std::size_t i = 0; i < 4000; ++i) ASSERT_EQ(kept.left[i], lane.inputs.planes[0].first[i]) << i;
  // A jump read longer than the main read is mixed whole into a block of its own length.
  schedule::StretchRequest longJump = request(3000, sourceRead(0, 2000, 0, 2.0, true, false, {}));
  longJump.jump.emplace().jumpAfter = 1000;
  // No stem is listed and no level is set, so the source plays at gain 1 although fullMix is
  // false.
  longJump.jump->read = sourceRead(5000, 6000, 0, 2.0, false, true, {});
  const PremixResult jumped = premixer.premix(longJump);
  EXPECT_EQ(jumped.left[1999 + 1], 0.0f);  // past the main read: silence
  // Output 1999 is jump frame 999, as the jump begins at output 1000; the 529 frame fade is over
  // well before that.
  EXPECT_NEAR(jumped.left[1999], lane.inputs.planes[0].first[5000 + 999], 1e-6);
  // A read running past the source's end reads silence there, not the frames of the last premix.
  const PremixResult tail = premixer.premix(request(3000, sourceRead(19000, 3000, 0, 2.0, true, false, {})));
  for (std::size_t i = 1000; i < 3000; ++i) ASSERT_EQ(tail.left[i], 0.0f) << i;
  const PremixResult stemTail = premixer.premix(request(3000, sourceRead(19000, 3000, 0, 2.0, false, true, {})));
  for (std::size_t i = 1000; i < 3000; ++i) ASSERT_EQ(stemTail.left[i], 0.0f) << i;
  // The blocks' capacity is booked.
  const Premixer::State& state = premixer.state();
  std::uint64_t floats = 0;
  // Capacity is what the blocks really hold in memory, so it is summed instead of size; a float is
  // 4 bytes.
  for (const detail::Block* block : {&state.main, &state.crossfade, &state.preroll, &state.stem}) {
    floats += block->left.capacity() + block->right.capacity();
  }
  EXPECT_EQ(state.account.bytes(), 4 * floats);
  EXPECT_EQ(state.main.left.size() % 1024, 0u);
  schedule::StretchRequest badSegment = request(100, sourceRead(0, 100, 7, 2.0, false, true, {}));
  EXPECT_THROW(premixer.premix(badSegment), std::out_of_range);
}

TEST(Premix, TheCounterWalksTheLanesRequests) {
  Lane lane;
  lane.inputs.planes[0] = planesOf(20000, 220, 0.5);
  std::vector<schedule::StretchRequest>& requests = lane.mix.schedule.conversations[0].requests;
  requests.push_back(request(1000, sourceRead(0, 1000, 0, 2.0, true, false, {})));
  requests.push_back(request(500, sourceRead(5000, 500, 0, 3.0, true, false, {})));
  Premixer premixer(lane.inputs, lane.mix.schedule, 0, lane.controls);
  // premixAt leaves the counter alone: premixNext below still starts with the 1000 frames of
  // request 0.
  EXPECT_EQ(premixer.premixAt(1).left[0], lane.inputs.planes[0].first[5000]);
  EXPECT_THROW(premixer.premixAt(2), std::out_of_range);
  EXPECT_EQ(premixer.premixNext().left.size(), 1000u);
  EXPECT_EQ(premixer.premixNext().left.size(), 500u);
  // Past the last request it throws and the counter stays at 2.
  EXPECT_THROW(premixer.premixNext(), std::out_of_range);
  EXPECT_EQ(premixer.state().requestCounter, 2u);
  // Releases come from premixNext: had premixAt(1) released its item, {0, 1} would stand first.
  EXPECT_EQ(lane.inputs.released, (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{0, 0}, {0, 1}}));
}

TEST(Premix, FadeTableControlsAndDigests) {
  EXPECT_EQ(planeDigest(nullptr, 0), "811c9dc5");
  const float one = 1.0f;
  EXPECT_EQ(planeDigest(&one, 1), "1b587698");
  struct Case {
    std::int32_t stem, control;
  };
  // Stems 3 and 4 map to 1011 and 1010, against their order, and stem 7 shares 1017 with stem 10.
  for (const Case c : {Case{1, 1009}, Case{2, 1012}, Case{3, 1011}, Case{4, 1010}, Case{9, 1016}, Case{10, 1017}, Case{7, 1017}}) {
    EXPECT_EQ(stemLevelControl(c.stem), c.control) << c.stem;
  }
  detail::Block block;
  block.reserveFrames(1);
  EXPECT_EQ(block.left.size(), 1024u);
  // Sizes round up to a multiple of 1024, so 1025 gives 2048; a smaller request afterwards doesn't
  // shrink the block.
  block.reserveFrames(1025);
  EXPECT_EQ(block.right.size(), 2048u);
  block.reserveFrames(10);
  EXPECT_EQ(block.left.size(), 2048u);
}

}  // namespace
}  // namespace tessaro::audio_engine::render
