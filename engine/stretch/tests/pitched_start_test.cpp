// A re-pitched passage keeps its place: through either handler, the stretched output lines up with
// Rubber Band's offline pitch shift of the same input, which pads and trims its output itself.
#include <gtest/gtest.h>

#include <rubberband/RubberBandStretcher.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/stretch/handlers/elastique_stretch_handler.h"
#include "engine/stretch/handlers/rubberband_stretch_handler.h"
#include "engine/stretch/tests/stretch_test_audio.h"

namespace tessaro::audio_engine::stretch {
namespace {

using RubberBand::RubberBandStretcher;
using testing::Transcript;

constexpr int kRate = 44100;
constexpr int kFrames = 3 * kRate;
// The envelopes are compared over [kFrom, kTo) of the reference, at lags up to kMaxLag.
constexpr int kFrom = kRate / 2;
constexpr int kTo = 5 * kRate / 2;
constexpr int kMaxLag = 1000;

// Clicks every 0.3 s, over noise whose level swells and a tone that comes and goes: an envelope
// that agrees with itself at one lag only.
std::vector<float> passage(std::uint32_t seed) {
  std::vector<float> samples(kFrames);
  std::uint32_t state = seed * 2654435761u + 1;
  double smooth = 0;
  for (int i = 0; i < kFrames; ++i) {
    state = state * 1664525u + 1013904223u;
    smooth = 0.7 * smooth + 0.3 * (static_cast<double>(state >> 8) / 8388608.0 - 1.0);
    const double t = static_cast<double>(i) / kRate;
    const double phase = std::fmod(t, 0.3);
    const double click =
        phase < 0.004 ? 0.7 * std::sin(2 * M_PI * 2000 * t) * (0.5 - 0.5 * std::cos(2 * M_PI * phase / 0.004)) : 0;
    const double swell = 0.5 + 0.5 * std::sin(2 * M_PI * 1.3 * t);
    const double tone = std::fmod(t, 0.37) < 0.2 ? 0.2 * std::sin(2 * M_PI * 300 * t) : 0;
    samples[static_cast<std::size_t>(i)] = static_cast<float>(click + 0.3 * swell * smooth + tone);
  }
  return samples;
}

// Rubber Band's offline pitch shift of a plane with the finer engine.
std::vector<float> offlineShift(const std::vector<float>& input, double pitchScale) {
  RubberBandStretcher stretcher(kRate, 1,
                                RubberBandStretcher::OptionProcessOffline | RubberBandStretcher::OptionEngineFiner, 1.0,
                                pitchScale);
  stretcher.setExpectedInputDuration(input.size());
  const float* whole[] = {input.data()};
  stretcher.study(whole, input.size(), true);
  std::vector<float> output;
  std::vector<float> block(8192);
  float* blocks[] = {block.data()};
  for (std::size_t at = 0; at < input.size(); at += 4096) {
    const std::size_t n = std::min<std::size_t>(4096, input.size() - at);
    const float* part[] = {input.data() + at};
    stretcher.process(part, n, at + n == input.size());
    for (int ready = stretcher.available(); ready > 0; ready = stretcher.available()) {
      const std::size_t got =
          stretcher.retrieve(blocks, std::min<std::size_t>(static_cast<std::size_t>(ready), block.size()));
      output.insert(output.end(), block.begin(), block.begin() + static_cast<std::ptrdiff_t>(got));
    }
  }
  return output;
}

// The energy envelope, smoothed forwards and then backwards (about 1.5 ms each way) so that it
// keeps its place.
std::vector<double> envelope(const std::vector<float>& samples) {
  std::vector<double> forwards(samples.size()), both(samples.size());
  double level = 0;
  for (std::size_t i = 0; i < samples.size(); ++i) forwards[i] = level = 0.97 * level + 0.03 * samples[i] * samples[i];
  level = 0;
  for (std::size_t i = samples.size(); i-- > 0;) both[i] = level = 0.97 * level + 0.03 * forwards[i];
  return both;
}

// The frames by which `output` trails `reference`: the lag at which their envelopes agree best,
// and how well they agree there.
struct Lag {
  int frames = 0;
  double score = -2;
};

Lag lagBehind(const std::vector<float>& output, const std::vector<float>& reference) {
  const std::vector<double> heard = envelope(output), expected = envelope(reference);
  Lag chosen;
  for (int lag = -kMaxLag; lag <= kMaxLag; ++lag) {
    double product = 0, heardEnergy = 0, expectedEnergy = 0;
    for (int i = kFrom; i < kTo; ++i) {
      const double a = heard[static_cast<std::size_t>(i + lag)], b = expected[static_cast<std::size_t>(i)];
      product += a * b;
      heardEnergy += a * a;
      expectedEnergy += b * b;
    }
    const double score = product / std::sqrt(heardEnergy * expectedEnergy + 1e-30);
    if (score > chosen.score) chosen = {lag, score};
  }
  return chosen;
}

enum class Handler { rubberBand, elastique };

// The left side of one passage re-pitched by the handler: a plan of one beat at the pitch, the
// passage starting at output frame 0 after silence.
std::vector<float> handlerShift(Handler kind, std::int32_t optionWord, double pitchScale,
                                const std::vector<float>& left, const std::vector<float>& right) {
  Transcript transcript;
  const auto keep = [&](EventDataOut answer) { transcript.answers.push_back(std::move(answer)); };
  std::unique_ptr<BaseStretchHandler> handler;
  if (kind == Handler::rubberBand) {
    handler = std::make_unique<RubberbandStretchHandler>(keep);
  } else {
    handler = std::make_unique<ElastiqueStretchHandler>(keep);
  }
  EventDataIn setup;
  setup.name = kInitializeEvent;
  setup.sampleRate = kRate;
  // Half-second beats: the first beat after second 0 gives the stretcher its options.
  for (int beat = 0; beat < 8; ++beat) setup.beats.push_back({0, 1, 0.5 * beat, 0.5, optionWord, 1.0, pitchScale});
  handler->handleEvent(std::move(setup));
  EventDataIn request;
  request.name = kRequestEvent;
  request.sequence = 2;
  request.beat = 0;
  request.inputLeft = left;
  request.inputRight = right;
  request.inputFrames = kFrames;
  request.last = true;
  handler->handleEvent(std::move(request));
  return transcript.left();
}

TEST(PitchedStart, TheFirstOutputFrameIsTheFirstInputFrameAtEveryPitch) {
  // The handler's own option word (pitch mode high speed: resampling before stretching above pitch
  // 1) and the one a clip's default repitch settings give (high quality: before, below 1).
  constexpr std::int32_t kRepitchDefault = 0x33200410;
  struct Run {
    const char* name;
    Handler kind;
    std::int32_t optionWord;
  };
  const Run runs[] = {{"Rubber Band, its own options", Handler::rubberBand, 0},
                      {"Rubber Band, repitch settings", Handler::rubberBand, kRepitchDefault},
                      {"elastique", Handler::elastique, 0}};
  const std::vector<float> left = passage(1), right = passage(2);
  std::string table;
  bool aligned = true;
  for (const double semitones : {-2.0, 0.5, 1.0, 2.0, 5.0}) {
    const double pitchScale = std::pow(2.0, semitones / 12);
    const std::vector<float> reference = offlineShift(left, pitchScale);
    ASSERT_GE(reference.size(), static_cast<std::size_t>(kTo + kMaxLag));
    for (const Run& run : runs) {
      const std::vector<float> output = handlerShift(run.kind, run.optionWord, pitchScale, left, right);
      ASSERT_GE(output.size(), static_cast<std::size_t>(kTo + kMaxLag)) << run.name;
      const Lag lag = lagBehind(output, reference);
      // Within 1 ms of the offline shift, where the two sound alike.
      aligned = aligned && std::abs(lag.frames) <= kRate / 1000 && lag.score > 0.8;
      table += std::string(run.name) + " at " + std::to_string(semitones) + " semitones: " +
               std::to_string(lag.frames) + " frames late, envelopes agreeing to " + std::to_string(lag.score) + "\n";
    }
  }
  EXPECT_TRUE(aligned) << table;
}

}  // namespace
}  // namespace tessaro::audio_engine::stretch
