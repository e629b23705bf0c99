// "pluginlist.xml" texts through the list's reader. A read reverses the order of the types (each is
// put in front), so a list read from the writer's own text must hold the same entries as the list
// that wrote it: their elements are compared as sorted texts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "effects/foundation/text/outside_text.h"
#include "effects/pluginhost/pluginlist/plugin_list.h"

namespace {

juce::StringArray entries(const juce::CustomKnownPluginList& list) {
  juce::StringArray texts;
  const std::unique_ptr<juce::XmlElement> root = list.createXml();
  for (const juce::XmlElement* child : root->getChildIterator())
    texts.add(child->toString(juce::XmlElement::TextFormat().singleLine().withoutHeader()));
  texts.sort(false);
  return texts;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Bytes become text as the list's file read makes them (the effects library's one conversion of
  // outside bytes).
  const std::optional<juce::String> text = tessaro::dataText(data, size);
  if (!text) return 0;
  juce::CustomKnownPluginList list;
  if (!readPluginListText(*text, list, false)) return 0;
  juce::CustomKnownPluginList again;
  if (!readPluginListText(list.createXml()->toString(), again, false)) std::abort();
  juce::CustomKnownPluginList third;
  if (!readPluginListText(again.createXml()->toString(), third, false)) std::abort();
  if (entries(again) != entries(third)) std::abort();
  return 0;
}
