#pragma once
// The Vesk features module ("veskfeatures", and "veskfeatures-energy" with energy segments): one
// Vesk engine per analysis over the track's mono signal; tempo, first beat, key spectra of the bar
// rows, energy segments, cue-point scores and duration as one JSON line.
#include <memory>
#include <string>
#include <vector>

#include "analysis/worker/module.h"

namespace Vesk {
class Engine;
}

namespace tessaro::inference::vesk {

class VeskModule : public worker::IModule {
 public:
  explicit VeskModule(bool energy) : energy_(energy) {}

  std::string name() const override { return energy_ ? "veskfeatures-energy" : "veskfeatures"; }
  std::string analyze(const audio::AudioBuffer& audio, worker::ProgressFunction progress) override;

 private:
  bool energy_;
};

// The result line of a finished engine.
std::string veskResultJson(Vesk::Engine& engine);
// A double as printf's %.17g in the C locale; infinite or not-a-number values as null.
std::string formatNumber(double value);

}  // namespace tessaro::inference::vesk
