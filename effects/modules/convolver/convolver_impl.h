#pragma once
// The Convolver's signal state and its impulse-response worker. The audio thread asks for a
// response by code (source and length) and fit length through two atomics; the worker builds it
// off the audio thread into the pending record and publishes it with a release store of
// pendingReady; the audio thread takes it after an acquire load, moves its remainder into the
// engine and stores 0 to hand the record back. No lock is shared with the audio thread.
#include <array>
#include <atomic>
#include <cstdint>
#include <vector>

#include <juce_dsp/juce_dsp.h>

#include "effects/modules/convolver/convolver.h"
#include "effects/modules/convolver/generated_ir.h"
#include "effects/modules/convolver/ir_synthesis.h"
#include "effects/modules/convolver/moving_rms.h"
#include "effects/modules/convolver/noise_bed.h"
#include "effects/modules/convolver/tone_bed.h"
#include "effects/modules/dsp/linear_ramp.h"

namespace tso {

namespace convolver {

constexpr int kFrame = 64;

// Bits 0-2 the impulse-response source (0, 1, 2 or 5), above them the length in hundredths.
int irCode(int source, float length);
inline double codeLength(int code) { return double(float(code >> 3) * 0.01f); }
int regenDelayFor(double rate);

}  // namespace convolver

class Convolver::Impl {
 public:
  explicit Impl(Convolver& owner);
  ~Impl();

  void prepare(double rate);
  void reset();
  void process(float* const* channels, int numChannels, int numSamples, const Transport* transport);

  convolver::GeneratedIr buildIr(int code, int fitSamples, const convolver::StopCheck& stop, bool* aborted);
  // Fills head with the first 64 samples of each channel; the rest is the engine's part.
  static juce::AudioBuffer<float> makeTailBuffer(const convolver::GeneratedIr& ir, float head[2][convolver::kFrame]);

  double sampleRate() const { return sampleRate_; }
  int activeLength() const { return activeLength_; }
  int activeCode() const { return activeCode_; }
  bool idle() const { return idle_; }
  bool responseWaiting() const { return pendingReady_.load(std::memory_order_acquire) == 1; }

 private:
  class Worker : public juce::Thread {
   public:
    explicit Worker(Impl& owner) : juce::Thread("TSO Convolver IR"), owner_(owner) {}
    void run() override;

   private:
    Impl& owner_;
  };

  struct PendingIr {
    juce::AudioBuffer<float> tail{2, 0};
    float head[2][convolver::kFrame] = {};
    std::int32_t code = 0;
    std::int32_t fitSamples = 0;
    float feedbackGain = 1.0f;
    std::int32_t lengthSamples = 0;
  };

  int tempoFitSamples(double bpm, int current) const;
  void updateParameters(const Transport& transport);
  void takePendingIr();
  void processChunk(float* const* x, int channels, int start, int n);
  void irPath(int channels, int n);
  void bedPath(int channels, int n);
  void endFrame(int channels);
  void clearIrEngine();
  void resetBeds();
  void wake();
  void resetFrame();
  void setTilt();

  Convolver& owner_;
  double sampleRate_ = 48000.0;
  std::int32_t regenDelay_ = 128;
  bool prepared_ = false;
  juce::dsp::Convolution engine_{juce::dsp::Convolution::NonUniform{2048}};
  Worker worker_{*this};
  std::atomic<std::int32_t> requestCode_{0};
  std::atomic<std::int32_t> requestFit_{0};
  std::atomic<std::int32_t> pendingReady_{0};
  PendingIr pending_;
  std::int32_t builtCode_ = 0, requestedCode_ = 0, activeCode_ = 0;
  std::int32_t builtFit_ = 0, requestedFit_ = 0, activeFit_ = 0;
  double prepareBpm_ = 120.0;
  float activeFeedbackGain_ = 1.0f;
  std::int32_t activeLength_ = 0;
  std::int32_t lastSource_ = 1;
  std::int32_t irSource_ = 1;
  LinearRamp irWeight_, toneWeight_, noiseWeight_, mixRamp_, toneRamp_, regenRamp_, levelRamp_, noteRamp_, offsetRamp_,
      colourRamp_;
  float lastMix_ = -1.0f;
  float dryGain_ = 1.0f, wetGain_ = 0.0f;
  float tiltCut_ = 1.0f, tiltBoost_ = 1.0f;
  std::int32_t followSamples_ = 0;
  std::vector<float> wetIn_[2], irOut_[2], oldHeadOut_[2], wetOut_[2];
  std::vector<float> regenLine_[2];
  std::vector<float> dryBuf_, irWeightBuf_, toneWeightBuf_, noiseWeightBuf_, fadeBuf_;
  std::int32_t regenWritePos_ = 0;
  float heads_[2][2][convolver::kFrame] = {};
  std::int32_t activeHead_ = 0;
  float fadePos_ = 1.0f, fadeTarget_ = 1.0f, fadeStep_ = 0.0f;
  std::int32_t fadeLength_ = 1, fadeRemaining_ = 0;
  std::vector<float> frameIn_[2];
  std::vector<float> tailOut_[2];
  std::int32_t framePos_ = 0;
  bool frameSilent_ = true;
  bool frameAnyIr_ = false, frameAnyBed_ = false;
  float framePeak_ = 0.0f;
  bool irActive_ = false, bedActive_ = false;
  convolver::MovingRms follower_;
  convolver::ToneBed toneBed_;
  convolver::NoiseBed noiseBed_;
  float tiltCoef_ = 0.5f;
  float tiltState_[2] = {0.0f, 0.0f};
  bool idle_ = true;
  std::int64_t silentRun_ = 0, quietRun_ = 0;
};

}  // namespace tso
