#pragma once
// The control source over a control evaluator: a clip's stem controls hold their fallback while the
// stem segments they need are not on the device.
#include <memory>

#include "engine/schedule/controls/control_source.h"

namespace tessaro::audio_engine::automation {
class ControlEvaluator;
}

namespace tessaro::audio_engine::schedule {

class EvaluatorControlSource : public ControlSource {
 public:
  explicit EvaluatorControlSource(std::shared_ptr<const automation::ControlEvaluator> evaluator);

  double value(std::int32_t lane, double beat, std::int32_t control, double fallback,
               const timeline::runtime::ClipTimeline* clip) const override;
  void values(std::int32_t lane, double beat, std::span<const std::int32_t> controls,
              std::span<const double> fallbacks, const timeline::runtime::ClipTimeline* clip,
              std::span<double> out) const override;
  bool steadyOnClip(std::int32_t lane, std::int32_t control, const timeline::runtime::ClipTimeline& clip) const override;

  const automation::ControlEvaluator& evaluator() const noexcept { return *evaluator_; }

 private:
  std::shared_ptr<const automation::ControlEvaluator> evaluator_;
};

}  // namespace tessaro::audio_engine::schedule
