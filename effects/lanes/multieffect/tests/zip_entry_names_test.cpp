// The entry names read ahead of juce::ZipFile against JUCE's own reading of the same data, over
// archives shaped the ways JUCE's reader tolerates: a comment after the end record, a directory
// offset that points past the first signature, counts that do not match, data around the record.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "effects/lanes/multieffect/tests/multi_effect_test_support.h"
#include "effects/lanes/multieffect/zip_entry_names.h"

using namespace multieffect_test;

namespace {

std::string bytesOf(const juce::MemoryBlock& block) {
  return std::string(static_cast<const char*>(block.getData()), block.getSize());
}

std::size_t endRecordAt(const std::string& zip) { return zip.rfind(std::string("PK\x05\x06", 4)); }

void putLittleEndian(std::string& zip, std::size_t at, std::uint32_t value, int bytes) {
  for (int k = 0; k < bytes; ++k) zip[at + std::size_t(k)] = char((value >> (8 * k)) & 0xff);
}

std::uint32_t littleEndianAt(const std::string& zip, std::size_t at) {
  std::uint32_t value = 0;
  for (int k = 3; k >= 0; --k) value = value << 8 | std::uint8_t(zip[at + std::size_t(k)]);
  return value;
}

std::vector<std::string> juceNames(const std::string& data) {
  juce::ZipFile archive(new juce::MemoryInputStream(data.data(), data.size(), false), true);
  std::vector<std::string> names;
  for (int index = 0; index < archive.getNumEntries(); ++index)
    names.push_back(archive.getEntry(index)->filename.toStdString());
  return names;
}

std::vector<std::string> ourNames(const std::string& data) {
  std::vector<std::string> names;
  for (const std::string_view name : tessaro::zipEntryNames(data.data(), data.size())) names.emplace_back(name);
  return names;
}

TEST(ZipEntryNames, AgreeWithJuceOverEveryShapeItReads) {
  // In the order the builder writes them: by name.
  const std::string three = bytesOf(zipOf({{"preset.json", "{}"}, {"art/cover.png", "png"}, {"r\xC3\xA9sum\xC3\xA9", ""}}));
  const std::size_t record = endRecordAt(three);
  const std::uint32_t directory = littleEndianAt(three, record + 16);

  std::string commented = three + std::string(300, 'c');
  putLittleEndian(commented, record + 20, 300, 2);
  std::string pastSignature = three;
  putLittleEndian(pastSignature, record + 16, directory + 4, 4);
  std::string countTooLarge = three;
  putLittleEndian(countTooLarge, record + 10, 9, 2);
  std::string countTooSmall = three;
  putLittleEndian(countTooSmall, record + 10, 1, 2);
  std::string offsetPastEnd = three;
  putLittleEndian(offsetPastEnd, record + 16, 0xfffffff0u, 4);
  // A second record in the trailing bytes is the one found, naming a directory that starts at the
  // second entry's header.
  std::string secondRecord = three + three.substr(record);
  putLittleEndian(secondRecord, secondRecord.size() - 22 + 16, std::uint32_t(three.find("PK\x01\x02", directory + 4)), 4);
  // A signature whose last bytes fall in the window read before, or past the data's end.
  const std::string straddling = three + std::string("PK\x05", 3);
  std::string shortRecordAtEnd = three + std::string("PK\x05\x06\x00\x00", 6);
  // Data just longer than one window: the last window is held at the data's start.
  std::string tiny = three.substr(record) + std::string(9, 'x');
  putLittleEndian(tiny, 16, 0, 4);
  struct Case {
    const char* name;
    std::string data;
  };
  const Case cases[] = {
      {"three entries", three},
      {"archive comment", commented},
      {"offset past the first signature", pastSignature},
      {"count above the entries", countTooLarge},
      {"count below the entries", countTooSmall},
      {"offset past the end", offsetPastEnd},
      {"second record", secondRecord},
      {"straddling signature", straddling},
      {"short record at the end", shortRecordAtEnd},
      {"tiny", tiny},
      {"directory only", three.substr(directory)},
      {"fewer bytes than a record", three.substr(record, 21)},
      {"empty", std::string()},
  };
  for (const Case& entry : cases) {
    SCOPED_TRACE(entry.name);
    EXPECT_EQ(ourNames(entry.data), juceNames(entry.data));
  }
  EXPECT_EQ(ourNames(three), (std::vector<std::string>{"art/cover.png", "preset.json", "r\xC3\xA9sum\xC3\xA9"}));
  EXPECT_EQ(ourNames(commented).size(), 3u);
  EXPECT_EQ(ourNames(pastSignature).size(), 3u);
  EXPECT_EQ(ourNames(secondRecord).size(), 2u);
}

}  // namespace
