/*
 * Keeps one list of module ids with their factories and answers from it: createModule builds a
 * module by id, and registeredModuleIds lists what can be built. Both go through registry(), the
 * single access point to the list.
 */
#include "effects/modules/module_registry.h"

#include <algorithm>

#include "effects/modules/filters/band_isolator.h"
#include "effects/modules/playback/brake.h"
#include "effects/modules/modulation/chorus.h"
#include "effects/modules/filters/comb.h"
#include "effects/modules/dynamics/compressor.h"
#include "effects/modules/dynamics/contour.h"
#include "effects/modules/convolver/convolver.h"
#include "effects/modules/distortion/crush.h"
#include "effects/modules/distortion/drive.h"
#include "effects/modules/delay_reverb/echo.h"
#include "effects/modules/filters/filter.h"
#include "effects/modules/modulation/flanger.h"
#include "effects/modules/modulation/freq_shifter.h"
#include "effects/modules/dynamics/gate.h"
#include "effects/modules/dynamics/limiter.h"
#include "effects/modules/modulation/phaser.h"
#include "effects/modules/playback/pitch.h"
#include "effects/modules/dynamics/punch.h"
#include "effects/modules/delay_reverb/reverb.h"
#include "effects/modules/playback/reverse.h"
#include "effects/modules/utility/stereo.h"
#include "effects/modules/filters/tone_eq.h"
#include "effects/modules/utility/trim.h"

namespace tso {
namespace detail {

// The list is built on the first call, so code that runs during static initialisation can use it
// whatever order the source files are initialised in. Callers share the one vector by reference.
std::vector<Registration>& registry() {
  static std::vector<Registration> entries;
  return entries;
}

namespace {

// In the order of the class names; one file holds them all so that linking the registry links every
// module, however the static library is consumed.
const Registrar<BandIsolator> bandIsolatorRegistrar;
// Objects at namespace scope in one source file are initialised from top to bottom, so these are
// constructed in the order written. A new module class needs its header included above and a line
// here.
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

// Searches in list order and takes the first exact match. The caller owns the result and must
// check it, since an unknown id gives nullptr.
std::unique_ptr<Module> createModule(std::string_view id) {
  for (const detail::Registration& entry : detail::registry())
    if (entry.id == id) return entry.create();
  return nullptr;
}

std::vector<std::string> registeredModuleIds() {
  std::vector<std::string> ids;
  for (const detail::Registration& entry : detail::registry()) ids.push_back(entry.id);
  // Sorting makes the answer independent of the order of registration; the strings are copies, so
  // the caller may change them freely.
  std::sort(ids.begin(), ids.end());
  return ids;
}

}  // namespace tso
