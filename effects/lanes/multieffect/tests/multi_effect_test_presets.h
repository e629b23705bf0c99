#pragma once
// The test multi-effect suite's library file, and zip presets made in memory for it, among them
// presets whose preset entry is costly to read; for the tests and the benchmark of the external
// multi-effect module.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <utility>

#include <juce_core/juce_core.h>

#include "testing/multieffect/test_suite_control.h"
#include "testing/paths/test_folders.h"

namespace multieffect_test {

inline juce::File suiteFile() {
  return juce::File((test_folders::tests() / "multieffect/libTsoTestSuite.so").string());
}

// A zip archive with the given entries (name -> content), stored uncompressed.
inline juce::MemoryBlock zipOf(const std::map<std::string, std::string>& entries) {
  juce::ZipFile::Builder builder;
  for (const auto& [name, content] : entries)
    builder.addEntry(new juce::MemoryInputStream(content.data(), content.size(), true), 0, juce::String(name),
                     juce::Time(2020, 0, 1, 0, 0));
  juce::MemoryOutputStream out;
  builder.writeToStream(out, nullptr);
  return out.getMemoryBlock();
}

inline juce::MemoryBlock presetNamed(const std::string& name) {
  return zipOf({{"preset.json", R"({"preset": {"name": ")" + name + R"("}})"}});
}

// The zip with each stand-in replaced by the bytes (of its length), in the local header and the
// central directory alike.
inline juce::MemoryBlock withNameBytes(juce::MemoryBlock zip, const std::string& standIn, const std::string& bytes) {
  auto* data = static_cast<char*>(zip.getData());
  for (std::size_t at = 0; at + standIn.size() <= zip.getSize(); ++at)
    if (std::memcmp(data + at, standIn.data(), standIn.size()) == 0) std::memcpy(data + at, bytes.data(), bytes.size());
  return zip;
}

// The preset entry of "Wide", whose root object holds `members` more members ("m0": 0 and on).
inline std::string wideText(int members) {
  std::string text = R"({"preset": {"name": "Wide"})";
  for (int i = 0; i < members; ++i) text += ", \"m" + std::to_string(i) + "\": 0";
  return text + "}";
}

inline juce::MemoryBlock widePreset(int members) { return zipOf({{"preset.json", wideText(members)}}); }

// The head, `blanks` spaces and the tail, made as they are read.
class PaddedText : public juce::InputStream {
 public:
  PaddedText(std::string head, juce::int64 blanks, std::string tail)
      : head(std::move(head)),
        tail(std::move(tail)),
        total(juce::int64(this->head.size()) + blanks + juce::int64(this->tail.size())) {}
  juce::int64 getTotalLength() override { return total; }
  bool isExhausted() override { return position >= total; }
  juce::int64 getPosition() override { return position; }
  bool setPosition(juce::int64 to) override {
    position = std::clamp<juce::int64>(to, 0, total);
    return true;
  }
  int read(void* destination, int wanted) override {
    auto* out = static_cast<char*>(destination);
    const int count = int(std::min<juce::int64>(wanted, total - position));
    const juce::int64 tailStart = total - juce::int64(tail.size());
    for (int i = 0; i < count; ++i, ++position)
      out[i] = position < juce::int64(head.size()) ? head[std::size_t(position)]
               : position >= tailStart            ? tail[std::size_t(position - tailStart)]
                                                  : ' ';
    return count;
  }

 private:
  const std::string head, tail;
  const juce::int64 total;
  juce::int64 position = 0;
};

// A preset named "Padded" whose preset entry is a JSON object of 255,000,000 bytes, nearly all
// blanks, deflated into a zip of about 250 KB; made once.
inline const juce::MemoryBlock& paddedPreset() {
  static const juce::MemoryBlock zip = [] {
    const std::string head = R"({"preset": {"name": "Padded"})";
    juce::ZipFile::Builder builder;
    builder.addEntry(new PaddedText(head, 255000000 - juce::int64(head.size()) - 1, "}"), 9, "preset.json",
                     juce::Time(2020, 0, 1, 0, 0));
    juce::MemoryOutputStream out;
    builder.writeToStream(out, nullptr);
    return out.getMemoryBlock();
  }();
  return zip;
}

// What the suite's state stream holds for a preset: a version, the length, the bytes and a null.
inline uint64_t stateHashOf(const juce::MemoryBlock& preset) {
  std::string stream(8 + preset.getSize() + 1, '\0');
  const std::uint32_t fields[2] = {1, std::uint32_t(preset.getSize())};
  for (int field = 0; field < 2; ++field)
    for (int k = 0; k < 4; ++k) stream[std::size_t(4 * field + k)] = char(fields[field] >> (8 * k));
  if (preset.getSize() > 0) std::memcpy(stream.data() + 8, preset.getData(), preset.getSize());
  return tsoTestSuiteHash(reinterpret_cast<const unsigned char*>(stream.data()), stream.size());
}

}  // namespace multieffect_test
