#include "effects/pluginhost/message_values.h"

#include <cstdint>
#include <cstring>

#include "effects/foundation/vocabulary/plugin_host_channel_ids.h"
#include "effects/foundation/text/canonical_utf8.h"

namespace tessaro {
namespace {

// Whether the elements nest at most `limit` deep (quoted attribute values, declarations, comments and
// closing tags open no level).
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

bool xmlDeclaresOnlyAtItsStart(const juce::String& text) {
  const juce::String body = text.trimStart();
  return body.indexOf(body.startsWith("<?") ? 2 : 0, "<?") < 0;
}

// Whether the text's bytes up to its NUL are canonical UTF-8. JUCE takes a file's bytes for UTF-8
// with overlong forms too and keeps them as they are; its copies of such a text (trimStart among
// them) are sized by the shortest forms and write past their end. JUCE's own count of the bytes would
// stop at an overlong null, so they are counted here.
bool isCanonicalText(const juce::String& text) {
  const char* const bytes = text.toRawUTF8();
  return isCanonicalUtf8(reinterpret_cast<const std::uint8_t*>(bytes), std::strlen(bytes));
}

// Whether the text (up to its first NUL, where JUCE's parser ends) ends in "&#x" and hex digits.
bool endsInHexCharacterReference(const juce::String& text) {
  return text.trimCharactersAtEnd("0123456789abcdefABCDEF").endsWithIgnoreCase("&#x");
}

// Whether an entity of the text could expand to markup: JUCE parses an expansion that starts with
// "<" as elements, out of a text of its own that may end in an open reference as well. An unknown
// entity expands to its own name ("&<" starts one), and a document type may define others.
bool mayExpandToMarkup(const juce::String& text) {
  return text.contains("&<") || text.containsIgnoreCase("<!DOCTYPE");
}

}  // namespace

std::unique_ptr<juce::XmlElement> parseXmlText(const juce::String& text, int nestingLimit) {
  if (!isCanonicalText(text) || !xmlNestsAtMost(text, nestingLimit) || !xmlDeclaresOnlyAtItsStart(text) ||
      endsInHexCharacterReference(text) || mayExpandToMarkup(text)) {
    return nullptr;
  }
  return juce::XmlDocument::parse(text);
}

juce::var toXmlTextVar(const juce::PluginDescription& description) {
  const std::unique_ptr<juce::XmlElement> xml = description.createXml();
  return xml == nullptr ? juce::var(juce::String()) : juce::var(xml->toString());
}

juce::PluginDescription fromXmlTextVar(const juce::var& value) {
  juce::PluginDescription description;
  if (value.isVoid() || value.isUndefined()) return description;
  const juce::String text = value.toString();
  if (text.isEmpty()) return description;
  const std::unique_ptr<juce::XmlElement> xml = parseXmlText(text, kPluginDescriptionNesting);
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
