/*
 * Turns a module name into an instance by exact comparison with a fixed list, and hands its
 * ownership to the caller.
 */
#include "analysis/worker/module_factory.h"

#include "analysis/beatgrid/beatgrid_module.h"
#include "analysis/import/audio_view_module.h"
#include "analysis/import/fingerprint_module.h"
#include "analysis/import/tags_module.h"
#include "analysis/key/key_module.h"
#include "analysis/phrases/phrases_module.h"
#include "analysis/vesk/vesk_module.h"
#include "analysis/vocals/vocals_module.h"

namespace tessaro::inference::worker {

std::unique_ptr<IModule> createModule(const std::string& name) {
  if (name == "beatgrid") return beatgrid::makeBeatgridModule();
  if (name == "fingerprint") return std::make_unique<import::FingerprintModule>();
  if (name == "key") return key::makeKeyModule();
  if (name == "vocals") return vocals::makeVocalsModule();
  if (name == "phrases") return phrases::makePhrasesModule();
  if (name == "tags") return std::make_unique<import::TagsModule>();
  if (name == "audioview") return std::make_unique<import::AudioViewModule>();
  // Both names make the same class and differ in the constructor flag alone.
  if (name == "veskfeatures") return std::make_unique<vesk::VeskModule>(false);
  if (name == "veskfeatures-energy") return std::make_unique<vesk::VeskModule>(true);
  // An unknown name gives null, not an exception, so a caller must test the result before using
  // it; WorkerSession's constructor drops null entries.
  return nullptr;
}

}  // namespace tessaro::inference::worker
