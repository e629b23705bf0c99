#pragma once
// The value forms of the plug-in host channel's fields that are more than plain numbers and texts:
// plug-in descriptions as XML text, plug-in states as Base64 text and plug-in ids in dashed form.
#include <memory>
#include <optional>

#include <juce_audio_processors/juce_audio_processors.h>

namespace tessaro {

// The description's createXml in JUCE's default text form (UTF-8 declaration, CR LF line ends).
juce::var toXmlTextVar(const juce::PluginDescription& description);
// The description an XML text holds; every field at its default (an empty name and identifier) for
// an absent value, a text that does not parse, or one nested deeper than a description ever is.
juce::PluginDescription fromXmlTextVar(const juce::var& value);

// A plug-in description is one element with attributes; its XML text is refused when its elements
// nest deeper than this.
inline constexpr int kPluginDescriptionNesting = 8;

// The element an XML text from another process or a file holds, or null when it does not parse.
// Before JUCE sees it, a text is refused when it is not UTF-8 in its canonical form (what JUCE
// writes; JUCE's copies of other forms write past their end), when its elements nest deeper than
// `nestingLimit` (the parser recurses), when "<?" appears past its start (the parser never ends on a
// processing instruction followed by text inside an element), when it ends inside a hexadecimal
// character reference (the parser steps past the text's end there), or when an entity could expand
// to markup ("&<", a document type), which the parser reads the same way.
std::unique_ptr<juce::XmlElement> parseXmlText(const juce::String& text, int nestingLimit);

// Base64 (standard alphabet) of the block.
juce::var toBase64Var(const juce::MemoryBlock& block);
// The block a Base64 text holds; an empty block for an absent value. A text that does not decode
// whole gives no block: nothing of it is to be applied.
std::optional<juce::MemoryBlock> fromBase64Var(const juce::var& value);
// The error of a state whose Base64 text does not decode whole.
inline const char* const kInvalidBase64State = "The plugin state is not valid Base64";

// The tree's plug-in id ("pluginId", dashed or not), or none when the property is absent.
std::optional<juce::Uuid> pluginIdOf(const juce::ValueTree& message);
// Writes "pluginId" in dashed form.
void setPluginId(juce::ValueTree& message, const juce::Uuid& id);

}  // namespace tessaro
