/*
 * Holds the module's parameter table and asset, and forwards the audio work to an Impl that the
 * first prepare creates. Until then process leaves the channels untouched and the queries answer
 * with fixed values or estimates. setAsset only stores the asset and its hash; Impl reads both
 * when it builds a response.
 */
#include "effects/modules/convolver/convolver.h"

#include <array>
#include <cmath>

#include "effects/modules/convolver/convolver_impl.h"
#include "effects/modules/convolver/file_ir.h"
#include "effects/modules/dsp/finite_guard.h"
#include "effects/modules/dsp/sample_rate.h"

namespace tso {

namespace {

// The order is fixed: the code tests sources by index, with 3 and 4 as the beds and 5 as the
// asset.
constexpr std::array<std::string_view, 6> kSources = {"hall", "room", "burst", "tone_bed", "noise_bed", "file"};
constexpr std::array<std::string_view, 2> kOnOff = {"off", "on"};

// The rows stand in the order of Convolver::Param, which serves as the index for paramValue.
constexpr std::array<ParamSpec, 12> kParams = {{
    {"source", "Source", "", ParamKind::Choice, 0.0f, 5.0f, 1.0f, 0, kSources},
    {"mix", "Mix", "", ParamKind::Linear, 0.0f, 1.0f, 0.0f, 1, {}},
    {"tone", "Tone", "", ParamKind::Linear, -1.0f, 1.0f, 0.0f, 1, {}},
    {"regen", "Regen", "", ParamKind::Linear, 0.0f, 0.9f, 0.0f, 0, {}},
    {"length", "Length", "x", ParamKind::Time, 0.1f, 1.5f, 1.0f, 0, {}},
    {"level", "Level", "dB", ParamKind::Decibels, -24.0f, 12.0f, 0.0f, 0, {}},
    {"bed_note", "Note", "st", ParamKind::Semitones, 36.0f, 84.0f, 60.0f, 0, {}},
    {"bend", "Bend", "st", ParamKind::Semitones, -24.0f, 24.0f, 0.0f, 1, {}},
    {"bed_offset", "Offset", "Hz", ParamKind::Linear, -500.0f, 500.0f, 0.0f, 1, {}},
    {"follow", "Follow", "beats", ParamKind::Beats, 0.0625f, 2.0f, 1.0f, 0, {}},
    {"bed_colour", "Colour", "", ParamKind::Linear, -1.0f, 1.0f, 0.0f, 1, {}},
    {"tempo_fit", "Tempo fit", "", ParamKind::Choice, 0.0f, 1.0f, 0.0f, 0, kOnOff},
}};

}  // namespace

Convolver::Convolver() { loadDefaults(); }

// Stops the worker (waiting at most 10 s; a build polls for the stop) before the state goes.
Convolver::~Convolver() = default;

std::span<const ParamSpec> Convolver::params() const { return kParams; }

int Convolver::variantClass() const {
  const float source = paramValue(kSource);
  // The same bounds as rounding to 3 or 4, since lround takes 2.5 to 3 and 4.5 to 5.
  return source >= 2.5f && source < 4.5f ? 1 : 2;
}

double Convolver::tailSeconds() const {
  const double rate = impl_ ? impl_->sampleRate() : 48000.0;
  const long source = std::lround(paramValue(kSource));
  if (source == 3 || source == 4) return double(paramValue(kFollow)) + 0.05;
  const double length = impl_ && impl_->activeLength() > 0 ? double(impl_->activeLength())
                                                           : double(paramValue(kLength)) * 5.0 * rate;
  // One trip round the feedback loop lasts the regen delay plus the response. The count of trips
  // is what a fall of 90 dB takes, plus one: Regen 0.5 loses 6.02 dB a trip, so about 15.95 trips,
  // or some 16 s with a one-second response. Near zero the logarithm is avoided and one trip
  // counts.
  const double g = double(convolver::regenDelayFor(rate)) / rate + length / rate;
  const double r = double(paramValue(kRegen));
  return r > 1e-6 ? (90.0 / (-20.0 * std::log10(r)) + 1.0) * g + 0.05 : g + 0.05;
}

void Convolver::prepare(double sampleRate, int) {
  if (!impl_) impl_ = std::make_unique<Impl>(*this);
  impl_->prepare(usableSampleRate(sampleRate));
}

void Convolver::reset() {
  if (impl_) impl_->reset();
}

void Convolver::process(float* const* channels, int numChannels, int numSamples, const Transport* transport) {
  if (!impl_) return;
  processFiniteStereo(
      channels, numChannels, numSamples,
      [&](float* const* stretch, int count, int length) { impl_->process(stretch, count, length, transport); },
      [&] { impl_->reset(); });
}

bool Convolver::setAsset(const AssetData& asset) {
  // Written as a negation so that a NaN rate is refused too. A refused asset leaves the previous
  // one in place.
  if (asset.channels.empty() || asset.channels[0].empty() || !(asset.sampleRate > 0.0)) return false;
  for (const std::vector<float>& channel : asset.channels)
    if (channel.size() != asset.channels[0].size()) return false;
  asset_ = std::make_shared<const AssetData>(asset);
  assetHash_ = convolver::contentHash(asset.channels);
  return true;
}

int Convolver::activeIrLength() const { return impl_ ? impl_->activeLength() : 0; }

int Convolver::activeIrCode() const { return impl_ ? impl_->activeCode() : 0; }

bool Convolver::idle() const { return !impl_ || impl_->idle(); }

bool Convolver::responseWaiting() const { return impl_ && impl_->responseWaiting(); }

}  // namespace tso
