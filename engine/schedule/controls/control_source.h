#pragma once
// What the schedule builder, the stretch planner, the stems clip and the feeds ask of the automation:
// the value of one control on one lane at one mix beat.
#include <cstdint>
#include <span>

namespace tessaro::audio_engine::timeline::runtime {
class ClipTimeline;
}

namespace tessaro::audio_engine::schedule {

class ControlSource {
 public:
  ControlSource() noexcept;
  ControlSource(const ControlSource&) = delete;
  ControlSource& operator=(const ControlSource&) = delete;
  virtual ~ControlSource();

  // lane: 0 to 12 clip lanes, 13 the mix lane, 17 the production-effects lane; beat in mix beats;
  // control as numbered by the control registry; clip may be null.
  virtual double value(std::int32_t lane, double beat, std::int32_t control, double fallback,
                       const timeline::runtime::ClipTimeline* clip) const = 0;
  // value of each control at one beat (out[i] for controls[i] with fallbacks[i]); a source that can
  // share the work of one lane, beat and clip between the controls does so.
  virtual void values(std::int32_t lane, double beat, std::span<const std::int32_t> controls,
                      std::span<const double> fallbacks, const timeline::runtime::ClipTimeline* clip,
                      std::span<double> out) const;
  // True when value(lane, beat, control, fallback, &clip) is the same at every beat for each
  // fallback, so that a caller may ask once; a source that cannot tell answers false.
  virtual bool steadyOnClip(std::int32_t lane, std::int32_t control, const timeline::runtime::ClipTimeline& clip) const;

  // Unique in the process, so that a cache bound to a source never serves another source that
  // happens to reuse its address.
  std::uint64_t serial() const noexcept { return serial_; }

 private:
  std::uint64_t serial_;
};

}  // namespace tessaro::audio_engine::schedule
