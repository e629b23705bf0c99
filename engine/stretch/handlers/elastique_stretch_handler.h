#pragma once
// The stretch handler over the élastique kit's instance interface: input is queued in FIFOs and
// handed to the kit in 512-frame ProcessData calls, each followed by the process steps the kit asks
// for and one output fetch into the output FIFOs.
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "engine/core/memory/memory_account.h"
#include "engine/stretch/handlers/base_stretch_handler.h"
#include "platform/elastique/elastique_instance.h"

namespace tessaro::audio_engine::stretch {

class ElastiqueStretchHandler final : public BaseStretchHandler {
 public:
  // Makes kit instances; tests pass one that scripts the kit's answers.
  using InstanceFactory = std::function<int(std::unique_ptr<platform::elastique::Instance>& instance, int channels,
                                            float sampleRate, platform::elastique::Core core, float minCombinedFactor)>;

  explicit ElastiqueStretchHandler(EventCallback onEvent, InstanceFactory factory = platform::elastique::createInstance);
  ~ElastiqueStretchHandler() override;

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
  void resetFifos();

  InstanceFactory factory_;
  std::unique_ptr<platform::elastique::Instance> instance_;
  int channels_ = 2;
  std::vector<std::vector<float>> inputFifos_, outputFifos_;
  std::vector<std::vector<float>> fetched_;
  std::int32_t pendingInput_ = 0;
  bool finalSeen_ = false;
  std::int32_t readyOutput_ = 0;
  core::memory::Account account_;
};

}  // namespace tessaro::audio_engine::stretch
