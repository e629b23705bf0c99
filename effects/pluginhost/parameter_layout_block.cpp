/*
 * Turns a parameter layout into the bytes that cross the host channel, and back. Writing builds a
 * root message with one child per parameter and packs it into a binary var; reading unpacks the
 * bytes and rebuilds the parameters in the same order. The two directions share one set of
 * property names, so a property added to one has to be handled in the other. Choice texts travel
 * as a single string, which the join and split functions below convert; these two must agree on
 * separator and escape.
 */
#include "effects/pluginhost/parameter_layout_block.h"

#include <string>
#include <vector>

#include "effects/foundation/vocabulary/parameter_layout_keys.h"
#include "effects/pluginhost/message.h"
#include "effects/pluginhost/message_tree_reader.h"

namespace tessaro {
namespace {

// Property names as ready-made identifiers: building a juce::Identifier looks its text up in a
// shared pool, which would otherwise happen for each property of each parameter.
struct LayoutKeys {
  const juce::Identifier id{layout_keys::id};
  const juce::Identifier name{layout_keys::name};
  const juce::Identifier type{layout_keys::type};
  const juce::Identifier min{layout_keys::min};
  const juce::Identifier max{layout_keys::max};
  const juce::Identifier defaultValue{layout_keys::defaultValue};
  const juce::Identifier numSteps{layout_keys::numSteps};
  const juce::Identifier centerValue{layout_keys::centerValue};
  const juce::Identifier options{layout_keys::options};
};

// Built on the first call rather than at program start, and by one thread even if several call at
// once.
const LayoutKeys& keys() {
  static const LayoutKeys made;
  return made;
}

}  // namespace

// Both work on the UTF-8 bytes: the separator, the quote and the escape are ASCII, and no byte of a
// longer character is, so a split or an escape never cuts one. A plug-in may have thousands of
// choices: the text grows in one buffer.
juce::String joinChoiceTexts(const juce::StringArray& texts) {
  // Just the first byte of each key text is used, so the separator and the escape must each be a
  // single ASCII character.
  const char separator = layout_keys::optionsSeparator.toRawUTF8()[0];
  const char escape = layout_keys::optionsEscape.toRawUTF8()[0];
  std::string joined;
  for (int i = 0; i < texts.size(); ++i) {
    if (i > 0) joined += separator;
    for (const char* byte = texts[i].toRawUTF8(); *byte != 0; ++byte) {
      // The escape has to be escaped as well, or a text ending in it would swallow the separator
      // that follows. For example, the texts a"b and c become six bytes: a, escape, quote, b,
      // separator, c.
      if (*byte == separator || *byte == '"' || *byte == escape) joined += escape;
      joined += *byte;
    }
  }
  return juce::String::fromUTF8(joined.data(), int(joined.size()));
}

juce::StringArray splitChoiceTexts(const juce::String& joined) {
  const char separator = layout_keys::optionsSeparator.toRawUTF8()[0];
  const char escape = layout_keys::optionsEscape.toRawUTF8()[0];
  juce::StringArray texts;
  std::string text;
  for (const char* byte = joined.toRawUTF8(); *byte != 0; ++byte) {
    // The look at the next byte keeps the increment from stepping onto the terminating zero and
    // past it. An escape at the very end falls through to the last branch and is kept as a
    // character.
    if (*byte == escape && byte[1] != 0) {
      text += *++byte;
    } else if (*byte == separator) {
      texts.add(juce::String::fromUTF8(text.data(), int(text.size())));
      text.clear();
    } else {
      text += *byte;
    }
  }
  // The last text has no separator after it, so it is added here, even when empty: an empty input
  // gives one empty text.
  texts.add(juce::String::fromUTF8(text.data(), int(text.size())));
  return texts;
}

juce::var toValueTree(const ParameterLayout& layout) {
  Message root = newMessage(juce::Identifier(layout_keys::ParameterLayout));
  for (std::size_t i = 0; i < layout.size(); ++i) {
    const Parameter& parameter = *layout.getParameter(i);
    Message child = newMessage(juce::Identifier(layout_keys::Parameter));
    child.setProperty(keys().id, parameter.id, nullptr);
    child.setProperty(keys().name, parameter.name, nullptr);
    child.setProperty(keys().type, int(parameter.type), nullptr);
    child.setProperty(keys().min, double(parameter.min), nullptr);
    child.setProperty(keys().max, double(parameter.max), nullptr);
    child.setProperty(keys().defaultValue, double(parameter.defaultValue), nullptr);
    // Optional values are written only when set; the reader tells an absent value from a zero by
    // whether the property exists.
    if (parameter.numSteps) child.setProperty(keys().numSteps, *parameter.numSteps, nullptr);
    if (parameter.centerValue) child.setProperty(keys().centerValue, double(*parameter.centerValue), nullptr);
    // No property for an empty list, since its joined form is the empty string, which would read
    // back as a list holding one empty text.
    if (!parameter.options.isEmpty())
      child.setProperty(keys().options, joinChoiceTexts(parameter.options), nullptr);
    root.appendChild(child, nullptr);
  }
  return juce::var(toPayload(root));
}

ParameterLayout parameterLayoutFromValueTree(const juce::var& value) {
  // Null for a var that holds something other than binary data. The block belongs to the var, so
  // it is read while the caller's value is alive.
  const juce::MemoryBlock* block = value.getBinaryData();
  if (block == nullptr) return {};
  const std::optional<juce::ValueTree> root = readValueTree(block->getData(), block->getSize());
  if (!root) return {};
  std::vector<Parameter> parameters;
  for (const juce::ValueTree& child : *root) {
    const int typeCode = child.getProperty(keys().type);
    // Checked before the cast, so codes such as -1 or 5 give Float. A child without a type reads
    // as code 0, because an empty var converts to 0.
    const auto type = typeCode >= 0 && typeCode <= 4 ? Parameter::Type(typeCode) : Parameter::Type::Float;
    std::optional<int> numSteps;
    if (child.hasProperty(keys().numSteps)) numSteps = int(child.getProperty(keys().numSteps));
    std::optional<float> centerValue;
    if (child.hasProperty(keys().centerValue))
      centerValue = float(child.getProperty(keys().centerValue));
    juce::StringArray options;
    if (child.hasProperty(keys().options)) options = splitChoiceTexts(child.getProperty(keys().options).toString());
    parameters.emplace_back(child.getProperty(keys().id).toString(),
                            child.getProperty(keys().name).toString(), type,
                            float(child.getProperty(keys().min)),
                            float(child.getProperty(keys().max)),
                            float(child.getProperty(keys().defaultValue)), numSteps, centerValue, options,
                            nullptr, type == Parameter::Type::External);
  }
  return ParameterLayout(parameters);
}

}  // namespace tessaro
