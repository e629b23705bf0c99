#include "effects/pluginhost/message_values.h"

#include "effects/foundation/vocabulary/plugin_host_channel_ids.h"

namespace tessaro {
namespace {

// A plug-in description is one element with attributes; XML read from another process is refused
// before JUCE's recursive parser when its elements nest deeper than this.
constexpr int kMaxXmlNesting = 8;

}  // namespace

bool xmlNestsAtMost(const juce::String& text, int limit) {
  int depth = 0;
  auto p = text.getCharPointer();
  while (!p.isEmpty()) {
    if (*p != '<') {
      ++p;
      continue;
    }
    ++p;
    const juce::juce_wchar first = *p;
    const bool closing = first == '/';
    const bool opensNothing = first == '?' || first == '!';
    juce::juce_wchar quote = 0;
    juce::juce_wchar previous = 0;
    while (!p.isEmpty()) {
      const juce::juce_wchar c = *p;
      if (quote != 0) {
        if (c == quote) quote = 0;
      } else if (c == '"' || c == '\'') {
        quote = c;
      } else if (c == '>') {
        break;
      }
      previous = c;
      ++p;
    }
    if (closing) {
      --depth;
    } else if (!opensNothing && previous != '/') {
      if (++depth > limit) return false;
    }
  }
  return true;
}

juce::var toXmlTextVar(const juce::PluginDescription& description) {
  const std::unique_ptr<juce::XmlElement> xml = description.createXml();
  return xml == nullptr ? juce::var(juce::String()) : juce::var(xml->toString());
}

bool xmlDeclaresOnlyAtItsStart(const juce::String& text) {
  const juce::String body = text.trimStart();
  return body.indexOf(body.startsWith("<?") ? 2 : 0, "<?") < 0;
}

bool xmlEndsInAnOpenHexReference(const juce::String& text) {
  const int start = text.lastIndexOfIgnoreCase("&#x");
  return start >= 0 && text.substring(start + 3).containsOnly("0123456789abcdefABCDEF");
}

juce::PluginDescription fromXmlTextVar(const juce::var& value) {
  juce::PluginDescription description;
  if (value.isVoid() || value.isUndefined()) return description;
  const juce::String text = value.toString();
  if (text.isEmpty() || !xmlNestsAtMost(text, kMaxXmlNesting) || !xmlDeclaresOnlyAtItsStart(text) ||
      xmlEndsInAnOpenHexReference(text))
    return description;
  const std::unique_ptr<juce::XmlElement> xml = juce::XmlDocument::parse(text);
  if (xml != nullptr) description.loadFromXml(*xml);
  return description;
}

juce::var toBase64Var(const juce::MemoryBlock& block) {
  return juce::var(juce::Base64::toBase64(block.getData(), block.getSize()));
}

std::optional<juce::MemoryBlock> fromBase64Var(const juce::var& value) {
  if (value.isVoid() || value.isUndefined()) return juce::MemoryBlock();
  juce::MemoryOutputStream decoded;
  if (!juce::Base64::convertFromBase64(decoded, value.toString())) return std::nullopt;
  return decoded.getMemoryBlock();
}

std::optional<juce::Uuid> pluginIdOf(const juce::ValueTree& message) {
  if (!message.hasProperty(channel::pluginId)) return std::nullopt;
  return juce::Uuid(message.getProperty(channel::pluginId).toString());
}

void setPluginId(juce::ValueTree& message, const juce::Uuid& id) {
  message.setProperty(channel::pluginId, id.toDashedString(), nullptr);
}

}  // namespace tessaro
