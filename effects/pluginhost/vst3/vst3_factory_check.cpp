#include "effects/pluginhost/vst3/vst3_factory_check.h"

#include <sys/utsname.h>

#include <cstring>
#include <string_view>

#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/vst/ivstaudioprocessor.h>

#include "effects/foundation/text/canonical_utf8.h"
#include "effects/foundation/text/outside_text.h"

namespace tessaro {

namespace {

using ModuleEntryProc = bool(PLUGIN_API*)(void*);
using ModuleExitProc = bool(PLUGIN_API*)();

// The field's text up to its null, or none when the array holds no null.
template <std::size_t N>
std::optional<std::string_view> fieldText(const Steinberg::char8 (&field)[N]) {
  const void* end = std::memchr(field, 0, N);
  if (end == nullptr) return std::nullopt;
  return std::string_view(field, static_cast<std::size_t>(static_cast<const Steinberg::char8*>(end) - field));
}

// The error for a field JUCE could not take, none for a fine one.
template <std::size_t N>
std::optional<juce::String> fieldError(const Steinberg::char8 (&field)[N], const juce::String& what) {
  const std::optional<std::string_view> text = fieldText(field);
  if (!text) return what + " has no end inside its " + juce::String(int(N)) + " bytes";
  if (isCanonicalUtf8(*text)) return std::nullopt;
  return juce::String(OutsideTextError((what + " \"" + loggableText(*text) + "\"").toStdString()).what());
}

bool isAudioEffect(const Steinberg::PClassInfo& info) {
  const std::optional<std::string_view> category = fieldText(info.category);
  return category && *category == kVstAudioEffectClass;
}

}  // namespace

juce::File vst3ModuleFile(const juce::File& bundle) {
  utsname machine{};
  const juce::String machineName = ::uname(&machine) == 0 ? juce::String(machine.machine) : juce::String();
  return bundle.getChildFile("Contents")
      .getChildFile(machineName + "-linux")
      .getChildFile(bundle.getFileNameWithoutExtension() + ".so");
}

Vst3FactoryCheck::Vst3FactoryCheck(const juce::String& pluginPath) {
  // A relative path too: JUCE's format opens it from the working folder.
  const std::optional<juce::File> bundle = pathFile(pluginPath);
  if (!bundle || *bundle == juce::File() || !library.open(vst3ModuleFile(*bundle).getFullPathName())) return;
  // As JUCE: a module without the entry point is used as it is.
  if (auto* moduleEntry = reinterpret_cast<ModuleEntryProc>(library.getFunction("ModuleEntry"))) {
    if (!moduleEntry(library.getNativeHandle())) {
      library.close();
      return;
    }
    entered = true;
  }
  if (auto* getFactory = reinterpret_cast<GetFactoryProc>(library.getFunction("GetPluginFactory")))
    factory = getFactory();
  if (factory != nullptr) checkFactory();
}

Vst3FactoryCheck::~Vst3FactoryCheck() {
  if (factory != nullptr) factory->release();
  if (entered)
    if (auto* moduleExit = reinterpret_cast<ModuleExitProc>(library.getFunction("ModuleExit"))) moduleExit();
  library.close();
}

void Vst3FactoryCheck::checkFactory() {
  const auto note = [this](std::optional<juce::String> error) {
    if (error && !firstError) firstError = std::move(error);
  };
  // JUCE reads the infos whatever the calls return, so they are checked whatever they return.
  Steinberg::PFactoryInfo factoryInfo;
  factory->getFactoryInfo(&factoryInfo);
  note(fieldError(factoryInfo.vendor, "The VST3 factory's vendor"));

  Steinberg::IPluginFactory2* factory2 = nullptr;
  Steinberg::IPluginFactory3* factory3 = nullptr;
  factory->queryInterface(Steinberg::IPluginFactory2_iid, reinterpret_cast<void**>(&factory2));
  factory->queryInterface(Steinberg::IPluginFactory3_iid, reinterpret_cast<void**>(&factory3));
  const int classes = factory->countClasses();
  for (Steinberg::int32 index = 0; index < classes && !firstError; ++index) {
    Steinberg::PClassInfo info;
    factory->getClassInfo(index, &info);
    const juce::String which = "The VST3 class " + juce::String(index) + "'s ";
    note(fieldError(info.category, which + "category"));
    if (firstError || !isAudioEffect(info)) continue;
    note(fieldError(info.name, which + "name"));
    // JUCE reads the PClassInfo2 texts only when the factory has no Unicode class infos.
    if (factory2 == nullptr || factory3 != nullptr) continue;
    Steinberg::PClassInfo2 info2;
    factory2->getClassInfo2(index, &info2);
    note(fieldError(info2.version, which + "version"));
    note(fieldError(info2.subCategories, which + "sub-categories"));
    note(fieldError(info2.vendor, which + "vendor"));
  }
  if (factory3 != nullptr) factory3->release();
  if (factory2 != nullptr) factory2->release();
}

}  // namespace tessaro
