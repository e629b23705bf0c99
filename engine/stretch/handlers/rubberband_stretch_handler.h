#pragma once
// The stretch handler over Rubber Band in real-time mode, without threads of its own.
#include <cstdint>
#include <memory>

#include "engine/core/memory/memory_account.h"
#include "engine/stretch/handlers/base_stretch_handler.h"

namespace RubberBand {
class RubberBandStretcher;
}

namespace tessaro::audio_engine::stretch {

// OptionProcessRealTime | OptionDetectorPercussive | OptionPhaseIndependent | OptionThreadingNever |
// OptionWindowLong | OptionFormantPreserved | OptionChannelsTogether | OptionEngineFiner.
inline constexpr std::uint32_t kDefaultRubberBandOptions = 0x31212401;

class RubberbandStretchHandler final : public BaseStretchHandler {
 public:
  explicit RubberbandStretchHandler(EventCallback onEvent);
  ~RubberbandStretchHandler() override;

  // The option word the stretcher was last made with (0 before the first).
  std::uint32_t optionWord() const { return optionWord_; }

 protected:
  int retrieve(int maxFrames) override;
  int process(const float* const* channels, std::size_t frames, bool final) override;
  int latency() override;
  void setPitchAndRatio(double pitchScale, double timeRatio) override;
  void create(int outputFrame) override;
  void prime(const EventDataIn& event) override;
  int preProcess(const float* const* input, int frames, float* const* output, int capacity) override;
  int samplesRequired() override;
  void release() override;
  bool hasStretcher() const override;

 private:
  std::unique_ptr<RubberBand::RubberBandStretcher> stretcher_;
  std::uint32_t optionWord_ = 0;
  // The factors the stretcher holds.
  double appliedPitch_ = 1.0;
  double appliedRatio_ = 1.0;
  core::memory::Account account_;
};

}  // namespace tessaro::audio_engine::stretch
