/*
 * Keeps a list of effect instances and runs their racks one after another over the same audio
 * buffer. Preset text is checked, compiled and prepared as a separate rack, which replaces the
 * instance's current one only after the last check has passed. Calls that take an instance pointer
 * first look it up among the owned instances, so a pointer the module does not hold yields false.
 * Macro values and the on/off state live in the instance, not in the rack, and so outlast a change
 * of preset.
 */
#include "effects/lanes/multieffect/tso_fx_module.h"

#include <algorithm>
#include <string>
#include <utility>

#include "effects/foundation/logging/logger.h"
#include "effects/foundation/text/outside_text.h"
#include "effects/presets/preset_compiler.h"

using tessaro::LogLevel;

namespace {

bool isBlank(unsigned char byte) { return byte == ' ' || (byte >= 0x09 && byte <= 0x0D); }

// Adds only the quotes that are missing. The length test keeps a lone quote from counting as both
// the opening and the closing one, so an empty name still ends up with two.
juce::String quoted(const juce::String& name) {
  juce::String text = name;
  if (!text.startsWithChar('"')) text = "\"" + text;
  if (text.length() < 2 || !text.endsWithChar('"')) text << "\"";
  return text;
}

}  // namespace

// Empty or all-blank data gives false, because the search then stops at the end pointer. A line
// feed and two spaces before the brace pass; a leading UTF-8 byte order mark does not, as 0xEF is
// neither a blank nor a brace.
bool isTsoFxPresetData(const juce::MemoryBlock& data) {
  const auto* bytes = static_cast<const unsigned char*>(data.getData());
  const auto* end = bytes + data.getSize();
  const auto* first = std::find_if_not(bytes, end, isBlank);
  return first != end && *first == '{';
}

tso::AssetLoader& sharedAssetLoader() {
  static tso::AssetLoader loader;
  return loader;
}

TsoFxModule::TsoFxModule(const juce::File& folder) {
  sharedAssetLoader().setSearchDirectories({folder.getFullPathName().toStdString()});
}

TsoFxModule::~TsoFxModule() = default;

// The vector holds pointers, so its growth moves no Instance and addresses handed out earlier stay
// good until removal.
TsoFxModule::Instance* TsoFxModule::createInstance() {
  instances.push_back(std::make_unique<Instance>());
  return instances.back().get();
}

bool TsoFxModule::removeInstance(Instance* instance) {
  const auto found = std::find_if(instances.begin(), instances.end(),
                                  [instance](const std::unique_ptr<Instance>& held) { return held.get() == instance; });
  if (found == instances.end()) return false;
  instances.erase(found);
  return true;
}

void TsoFxModule::clear() { instances.clear(); }

// Compares addresses without reading through the argument, so null is accepted and gives null.
TsoFxModule::Instance* TsoFxModule::find(const Instance* instance) const {
  for (const std::unique_ptr<Instance>& held : instances)
    if (held.get() == instance) return held.get();
  return nullptr;
}

bool TsoFxModule::loadPreset(Instance* instance, const juce::MemoryBlock& presetData, juce::String* rejection) {
  Instance* target = find(instance);
  if (target == nullptr) return false;
  const auto reject = [rejection](const juce::String& text) {
    TSO_LOG(LogLevel::Error, text);
    if (rejection != nullptr) *rejection = text;
    return false;
  };
  const std::size_t size = presetData.getSize();
  if (size < 1 || size > kMaxPresetBytes)
    return reject("TSO FX preset rejected, invalid size: " + juce::String(juce::uint64(size)));
  if (!isTsoFxPresetData(presetData)) return reject("TSO FX preset rejected, data is not a .tsofx.json preset");

  tso::RackBuildResult built =
      tso::compilePreset(static_cast<const char*>(presetData.getData()), size, sharedAssetLoader().resolver());
  if (!built.rack) return reject("TSO FX preset rejected: " + tessaro::loggableText(built.error));
  std::unique_ptr<tso::Rack> rack = std::move(built.rack);
  // prepare reads the global latency, so it is set first.
  rack->setGlobalLatencyMs(kGlobalLatencyMs);
  rack->prepare(kSampleRate, kMaxBlock);
  if (const std::string latencyText = rack->latencyError(); !latencyText.empty())
    return reject("TSO FX preset rejected: " + tessaro::loggableText(latencyText));

  // Macros that were never set are skipped, which leaves the new rack's own values for those
  // controls.
  for (int slot = 0; slot < kMacroCount; ++slot)
    if (const std::optional<float>& value = target->macroValues[std::size_t(slot)]) rack->setControl(slot, *value);
  rack->setEngaged(target->enabled);
  // The rack starts at the carried-over values, without ramps or an engage fade.
  rack->reset();

  const std::shared_ptr<const tso::PresetSpec>& spec = rack->spec();
  target->name = spec ? tessaro::utf8Text(spec->name).value_or(juce::String()) : juce::String();
  // Every refusal returns above this point, so the previous rack stays installed until this
  // assignment destroys it.
  target->rack = std::move(rack);
  TSO_LOG(LogLevel::Debug, "TSO FX preset loaded successfully: " + quoted(target->name));
  return true;
}

bool TsoFxModule::setParameter(Instance* instance, int index, float value) {
  Instance* target = find(instance);
  if (target == nullptr) return false;
  if (index == kEnableIndex) {
    // A NaN compares false here and switches the instance off, as 0 does.
    target->enabled = value > 0.0f;
    if (target->rack) target->rack->setEngaged(target->enabled);
    return true;
  }
  if (index < 0 || index >= kMacroCount) {
    TSO_LOG(LogLevel::Error, "Invalid TSO FX parameter index " + juce::String(index));
    return false;
  }
  // Stored even without a rack, so that loadPreset can hand it to the next one.
  target->macroValues[std::size_t(index)] = value;
  // The rack clamps the value and ignores a NaN; the macro keeps what it was given either way.
  if (target->rack) target->rack->setControl(index, value);
  return true;
}

bool TsoFxModule::process(juce::AudioBuffer<float>& buffer, AudioPlayheadDelay& playheadDelay) {
  const juce::ScopedNoDenormals noDenormals;
  for (const std::unique_ptr<Instance>& instance : instances) {
    if (!instance->rack) continue;
    // Fetched anew for each rack because the latency added below counts for the racks that follow:
    // with two loaded, the second lies 221 samples further behind than the first.
    const AudioPlayhead playhead = playheadDelay.getDelayed();
    const juce::AudioPlayHead::PositionInfo& position = playhead.position;
    tso::Transport context;
    context.sampleRate = kSampleRate;
    context.bpm = position.getBpm().orFallback(kDefaultBpm);
    context.beatPosition = position.getPpqPosition().orFallback(0.0);
    context.isPlaying = position.getIsPlaying();
    // Fetching the write pointers marks the buffer as holding signal: the rack writes through them.
    instance->rack->process(buffer.getArrayOfWritePointers(), buffer.getNumChannels(), buffer.getNumSamples(),
                            context);
    playheadDelay.accumulateLatency(instance->rack->latency());
  }
  return true;
}

bool TsoFxModule::resetProcessing() {
  for (const std::unique_ptr<Instance>& instance : instances)
    if (instance->rack) instance->rack->reset();
  return true;
}

// Counts the same instances as process, switched on or not: three instances of which two have a
// rack give 2 x 221 = 442 samples.
int TsoFxModule::getLatency() const {
  int latency = 0;
  for (const std::unique_ptr<Instance>& instance : instances)
    if (instance->rack) latency += instance->rack->latency();
  return latency;
}
