#pragma once
// A VST3 module's factory read before JUCE's VST3 format reads it. JUCE turns the factory's char8
// texts (the vendor, class categories and names, and a PClassInfo2's vendor, version and
// sub-categories) into juce::String as given: a text that is not canonical UTF-8 writes past its end
// when it is made, and one without a null inside its array is read past its end. The check reads
// every such field JUCE will read and names the first one that JUCE could not take.
//
// The plug-in path is resolved through pathFile (outside_text.h), relative ones included; the check
// finds nothing for one that does not resolve. The module is opened as JUCE opens it (the bundle's ".so", ModuleEntry with the library handle,
// GetPluginFactory) and stays entered while the check lives: JUCE's own entry, made meanwhile, is
// then a nested one, so that the module is initialised once. The destructor leaves it as JUCE does
// (the factory released, ModuleExit, the library closed).
#include <optional>

#include <juce_core/juce_core.h>

namespace Steinberg {
class IPluginFactory;
}

namespace tessaro {

class Vst3FactoryCheck {
 public:
  explicit Vst3FactoryCheck(const juce::String& pluginPath);
  ~Vst3FactoryCheck();
  Vst3FactoryCheck(const Vst3FactoryCheck&) = delete;
  Vst3FactoryCheck& operator=(const Vst3FactoryCheck&) = delete;

  // "<field> ... is not UTF-8 text" for the first field that JUCE could not take; none when every
  // field is fine or the module has no factory to read (JUCE then finds none either).
  const std::optional<juce::String>& error() const { return firstError; }

 private:
  void checkFactory();

  juce::DynamicLibrary library;
  bool entered = false;
  Steinberg::IPluginFactory* factory = nullptr;
  std::optional<juce::String> firstError;
};

// The module file JUCE's VST3 format opens for a bundle: Contents/<machine>-linux/<name>.so.
juce::File vst3ModuleFile(const juce::File& bundle);

}  // namespace tessaro
