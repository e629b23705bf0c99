#pragma once
// The value forms of the plug-in host channel's fields that are more than plain numbers and texts:
// plug-in descriptions as XML text, plug-in states as Base64 text and plug-in ids in dashed form.
#include <optional>

#include <juce_audio_processors/juce_audio_processors.h>

namespace tessaro {

// The description's createXml in JUCE's default text form (UTF-8 declaration, CR LF line ends).
juce::var toXmlTextVar(const juce::PluginDescription& description);
// The description an XML text holds; every field at its default (an empty name and identifier) for
// an absent value, a text that does not parse, or one nested deeper than a description ever is.
juce::PluginDescription fromXmlTextVar(const juce::var& value);

// Whether the elements of an XML text nest at most `limit` deep (quoted attribute values,
// declarations, comments and closing tags open no level). XML from another process is checked with
// it before JUCE's recursive parser sees it.
bool xmlNestsAtMost(const juce::String& text, int limit);
// Whether "<?" appears nowhere but at the text's start (its declaration). JUCE's XML parser never
// ends on a processing instruction followed by text inside an element, so XML from another process
// is checked with it too.
bool xmlDeclaresOnlyAtItsStart(const juce::String& text);
// Whether the text ends in a hexadecimal character reference left open ("&#x" and hex digits). JUCE's
// parser steps past the end of such a text and reads on, so XML from another process is checked
// with it too.
bool xmlEndsInAnOpenHexReference(const juce::String& text);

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
