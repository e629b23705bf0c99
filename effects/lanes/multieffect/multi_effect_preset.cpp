#include "effects/lanes/multieffect/multi_effect_preset.h"

#include <memory>
#include <string>
#include <string_view>

#include "effects/foundation/logging/logger.h"
#include "effects/foundation/text/outside_text.h"
#include "effects/lanes/multieffect/zip_entry_names.h"
#include "effects/presets/json_text_guard.h"

using tessaro::LogLevel;

namespace {

// Logs a refusal at ERROR and hands its text to `rejection` when one is given; false.
bool refuse(const juce::String& text, juce::String* rejection) {
  TSO_LOG(LogLevel::Error, text);
  if (rejection != nullptr) *rejection = text;
  return false;
}

// juce::ZipFile keeps each entry name's bytes as given, so every name it would read is checked first.
bool hasTextEntryNames(const juce::MemoryBlock& data, juce::String* rejection) {
  for (const std::string_view name : tessaro::zipEntryNames(data.getData(), data.getSize()))
    if (!tessaro::utf8Text(name))
      return refuse("MultiEffect preset rejected, an entry name is not UTF-8 text: " + tessaro::loggableText(name),
                    rejection);
  return true;
}

}  // namespace

bool isValidPresetData(const juce::MemoryBlock& data, juce::String* rejection) {
  const std::size_t size = data.getSize();
  if (size < 1 || size > kMaxMultiEffectPresetBytes)
    return refuse("MultiEffect preset rejected, invalid size: " + juce::String(juce::uint64(size)), rejection);
  if (!hasTextEntryNames(data, rejection)) return false;
  juce::ZipFile archive(new juce::MemoryInputStream(data, false), true);
  if (archive.getNumEntries() == 0) return refuse("MultiEffect preset is not a valid ZipFile", rejection);
  juce::int64 total = 0;
  bool hasPresetEntry = false;
  for (int index = 0; index < archive.getNumEntries(); ++index) {
    const juce::ZipFile::ZipEntry* entry = archive.getEntry(index);
    if (entry->uncompressedSize < 0)
      return refuse("MultiEffect preset rejected, negative entry size: " + juce::String(entry->uncompressedSize),
                    rejection);
    total += entry->uncompressedSize;
    if (entry->filename.endsWith(".json")) hasPresetEntry = true;
  }
  if (!hasPresetEntry) return refuse("MultiEffect preset does not contain a .json preset entry", rejection);
  if (total > kMaxMultiEffectPresetUnpackedBytes)
    return refuse("MultiEffect preset rejected, uncompressed size too large: " + juce::String(total), rejection);
  return true;
}

std::optional<juce::String> readMultiEffectPresetName(const juce::MemoryBlock& data, juce::String* rejection) {
  const auto refused = [rejection](const juce::String& text) -> std::optional<juce::String> {
    refuse(text, rejection);
    return std::nullopt;
  };
  if (!hasTextEntryNames(data, rejection)) return std::nullopt;
  juce::ZipFile archive(new juce::MemoryInputStream(data, false), true);
  if (archive.getNumEntries() == 0) return refused("MultiEffect preset is not a valid ZipFile");
  int presetIndex = -1;
  for (int index = 0; index < archive.getNumEntries() && presetIndex < 0; ++index)
    if (archive.getEntry(index)->filename.endsWith(".json")) presetIndex = index;
  if (presetIndex < 0) return refused("MultiEffect preset does not contain a .json preset entry");
  std::unique_ptr<juce::InputStream> stream(archive.createStreamForEntry(presetIndex));
  if (stream == nullptr) return refused("Failed to create input stream for MultiEffect preset");
  // The entry is the suite's to read, and any size the archive check allows may hold a preset the
  // suite takes: past the bounds under which JUCE parses in a fraction of a second, the name is left
  // unread instead of the load refused. Never more than the entry claims is read.
  const juce::int64 declared = archive.getEntry(presetIndex)->uncompressedSize;
  if (declared > juce::int64(tso::kBoundedJsonBytes)) {
    TSO_LOG(LogLevel::Debug, "MultiEffect preset name not read: its preset entry holds more than " +
                                 juce::String(juce::uint64(tso::kBoundedJsonBytes)) + " bytes");
    return juce::String();
  }
  juce::MemoryBlock entryBytes;
  if (declared > 0) stream->readIntoMemoryBlock(entryBytes, declared);
  const std::optional<juce::String> read = tessaro::dataText(entryBytes.getData(), entryBytes.getSize());
  if (!read) return refused("MultiEffect preset rejected, its preset entry is not UTF-8 text");
  const juce::String& text = *read;
  if (text.isEmpty()) return refused("Failed to read MultiEffect preset string");
  // Through the guard that the preset readers use: JUCE's parser recurses without a limit,
  // accumulates long numbers past its integer range and takes the square of an object's members.
  std::string guarded;
  const tso::JsonGuard guard =
      tso::guardJsonText(text.toStdString(), guarded, tso::kMaxJsonNesting, tso::kBoundedJsonMembers);
  if (guard == tso::JsonGuard::TooManyMembers || guard == tso::JsonGuard::TooManyNames) {
    TSO_LOG(LogLevel::Debug,
            guard == tso::JsonGuard::TooManyMembers
                ? "MultiEffect preset name not read: an object of its preset entry holds more than " +
                      juce::String(juce::uint64(tso::kBoundedJsonMembers.perObject)) + " members"
                : "MultiEffect preset name not read: its preset entry holds more than " +
                      juce::String(juce::uint64(tso::kBoundedJsonMembers.names)) + " different member names");
    return juce::String();
  }
  juce::var parsed;
  if (guard != tso::JsonGuard::Ok ||
      juce::JSON::parse(tessaro::requireUtf8Text(guarded, "The preset"), parsed).failed() ||
      parsed.getDynamicObject() == nullptr)
    return refused("Failed to parse MultiEffect preset JSON");
  return parsed.getProperty("preset", juce::var()).getProperty("name", juce::var()).toString();
}
