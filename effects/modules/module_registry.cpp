#include "effects/modules/module_registry.h"

#include <algorithm>

#include "effects/modules/band_isolator.h"
#include "effects/modules/brake.h"
#include "effects/modules/chorus.h"
#include "effects/modules/comb.h"
#include "effects/modules/compressor.h"
#include "effects/modules/contour.h"
#include "effects/modules/convolver.h"
#include "effects/modules/crush.h"
#include "effects/modules/drive.h"
#include "effects/modules/echo.h"
#include "effects/modules/filter.h"
#include "effects/modules/flanger.h"
#include "effects/modules/freq_shifter.h"
#include "effects/modules/gate.h"
#include "effects/modules/limiter.h"
#include "effects/modules/phaser.h"
#include "effects/modules/pitch.h"
#include "effects/modules/punch.h"
#include "effects/modules/reverb.h"
#include "effects/modules/reverse.h"
#include "effects/modules/stereo.h"
#include "effects/modules/tone_eq.h"
#include "effects/modules/trim.h"

namespace tso {
namespace detail {

std::vector<Registration>& registry() {
  static std::vector<Registration> entries;
  return entries;
}

namespace {

// In the order of the class names; one file holds them all so that linking the registry links every
// module, however the static library is consumed.
const Registrar<BandIsolator> bandIsolatorRegistrar;
const Registrar<Brake> brakeRegistrar;
const Registrar<Chorus> chorusRegistrar;
const Registrar<Comb> combRegistrar;
const Registrar<Compressor> compressorRegistrar;
const Registrar<Contour> contourRegistrar;
const Registrar<Convolver> convolverRegistrar;
const Registrar<Crush> crushRegistrar;
const Registrar<Drive> driveRegistrar;
const Registrar<Echo> echoRegistrar;
const Registrar<Filter> filterRegistrar;
const Registrar<Flanger> flangerRegistrar;
const Registrar<FreqShifter> freqShifterRegistrar;
const Registrar<Gate> gateRegistrar;
const Registrar<Limiter> limiterRegistrar;
const Registrar<Phaser> phaserRegistrar;
const Registrar<Pitch> pitchRegistrar;
const Registrar<Punch> punchRegistrar;
const Registrar<Reverb> reverbRegistrar;
const Registrar<Reverse> reverseRegistrar;
const Registrar<Stereo> stereoRegistrar;
const Registrar<ToneEq> toneEqRegistrar;
const Registrar<Trim> trimRegistrar;

}  // namespace
}  // namespace detail

std::unique_ptr<Module> createModule(std::string_view id) {
  for (const detail::Registration& entry : detail::registry())
    if (entry.id == id) return entry.create();
  return nullptr;
}

std::vector<std::string> registeredModuleIds() {
  std::vector<std::string> ids;
  for (const detail::Registration& entry : detail::registry()) ids.push_back(entry.id);
  std::sort(ids.begin(), ids.end());
  return ids;
}

}  // namespace tso
