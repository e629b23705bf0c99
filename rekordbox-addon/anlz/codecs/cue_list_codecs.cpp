// Codecs of the cue lists: "PCOB" with "PCPT" entries and "PCO2" with "PCP2" entries.
#include <algorithm>
#include <optional>
#include <stdexcept>
#include <string>

#include "rekordbox-addon/anlz/bytes/byte_reader.h"
#include "rekordbox-addon/anlz/bytes/utf16be_text.h"
#include "rekordbox-addon/anlz/codecs/section_body_codecs.h"

namespace tessaro::exporter::rekordbox {
namespace {

constexpr std::size_t kCueListFixedBytes = 12;     // cueType, unknown, count, memoryCount
constexpr std::size_t kCueListExtFixedBytes = 8;   // cueType, count, two zero bytes
constexpr std::uint32_t kCueEntryFixedBytes = 40;  // a "PCPT" entry before its reserved bytes
constexpr std::uint32_t kCueEntryExtFixedBytes = 48;  // a "PCP2" entry without comment and reserved bytes
// Both kinds of entry read their first 40 bytes without condition.
constexpr std::uint32_t kCueEntryMinimumBytes = 40;
constexpr std::size_t kPadBytes = 6;
constexpr std::uint32_t kEntryLengthOffset = 8;  // len_entry within an entry

ByteReader readerAt(BodyBytes body, std::size_t position) {
  ByteReader in(body);
  in.skip(position);
  return in;
}

// The length of the entry at `position` when it lies whole inside the body and holds at least the
// fields read without condition; empty otherwise, which ends the list there. Each entry kept thus
// covers bytes of its own, so a list never yields more entries than its bytes hold.
std::optional<std::uint32_t> wholeEntryLength(BodyBytes body, std::size_t position) {
  if (position + kEntryLengthOffset + 4 > body.size()) return std::nullopt;
  const std::uint32_t lenEntry = readerAt(body, position + kEntryLengthOffset).readU32();
  if (lenEntry < kCueEntryMinimumBytes || lenEntry > body.size() - position) return std::nullopt;
  return lenEntry;
}

std::uint32_t readKindTail(ByteReader& in) {
  const std::uint32_t high = in.readU8();
  return (high << 16) | in.readU16();
}

void writeKindTail(std::uint32_t kindTail, ByteWriter& out) {
  out.putU8(static_cast<std::uint8_t>(kindTail >> 16));
  out.putU16(static_cast<std::uint16_t>(kindTail));
}

}  // namespace

void requireShortCount(std::size_t count, const char* what) {
  if (count > 65535) {
    throw std::length_error(std::string(what) + " holds " + std::to_string(count) +
                            " entries, more than its 16-bit count can store (65535)");
  }
}

CueList decodeCueList(BodyBytes body) {
  ByteReader in(body);
  CueList list;
  list.cueType = in.readU32();
  list.unknown = in.readU16();
  const std::uint16_t count = in.readU16();
  list.memoryCount = in.readU32();
  std::size_t position = kCueListFixedBytes;
  for (std::uint16_t k = 0; k < count; ++k) {
    const std::optional<std::uint32_t> wholeLength = wholeEntryLength(body, position);
    if (!wholeLength) break;
    const std::uint32_t lenEntry = *wholeLength;
    ByteReader entry = readerAt(body, position);
    entry.skip(4);  // the letters "PCPT"
    CueEntry cue;
    cue.lenHeader = entry.readU32();
    entry.skip(4);  // len_entry
    cue.hotCue = entry.readU32();
    cue.status = entry.readU32();
    cue.unknown1 = entry.readU32();
    cue.orderFirst = entry.readU16();
    cue.orderLast = entry.readU16();
    cue.type = entry.readU8();
    cue.kindTail = readKindTail(entry);
    cue.time = entry.readU32();
    cue.loopTime = entry.readU32();
    if (lenEntry > kCueEntryFixedBytes) {
      cue.reserved = readerAt(body, position + kCueEntryFixedBytes).take(lenEntry - kCueEntryFixedBytes);
    }
    list.cues.push_back(std::move(cue));
    position += lenEntry;
  }
  return list;
}

void encodeCueList(const CueList& list, ByteWriter& out) {
  requireShortCount(list.cues.size(), "a cue list");
  out.putU32(list.cueType);
  out.putU16(list.unknown);
  out.putU16(static_cast<std::uint16_t>(list.cues.size()));
  out.putU32(list.memoryCount);
  for (const CueEntry& cue : list.cues) {
    out.putFourcc("PCPT");
    out.putU32(cue.lenHeader);
    out.putU32(static_cast<std::uint32_t>(kCueEntryFixedBytes + cue.reserved.size()));
    out.putU32(cue.hotCue);
    out.putU32(cue.status);
    out.putU32(cue.unknown1);
    out.putU16(cue.orderFirst);
    out.putU16(cue.orderLast);
    out.putU8(cue.type);
    writeKindTail(cue.kindTail, out);
    out.putU32(cue.time);
    out.putU32(cue.loopTime);
    out.putBytes(cue.reserved);
  }
}

CueListExt decodeCueListExt(BodyBytes body) {
  ByteReader in(body);
  CueListExt list;
  list.cueType = in.readU32();
  const std::uint16_t count = in.readU16();
  std::size_t position = kCueListExtFixedBytes;
  for (std::uint16_t k = 0; k < count; ++k) {
    const std::optional<std::uint32_t> wholeLength = wholeEntryLength(body, position);
    if (!wholeLength) break;
    const std::uint32_t lenEntry = *wholeLength;
    ByteReader entry = readerAt(body, position);
    entry.skip(4);  // the letters "PCP2"
    CueEntryExt cue;
    cue.lenHeader = entry.readU32();
    entry.skip(4);  // len_entry
    cue.hotCue = entry.readU32();
    cue.type = entry.readU8();
    cue.kindTail = readKindTail(entry);
    cue.time = entry.readU32();
    cue.loopTime = entry.readU32();
    cue.colorId = entry.readU8();
    cue.flag = entry.readU8();
    cue.pad = readerAt(body, position + 30).take(kPadBytes);
    ByteReader fraction = readerAt(body, position + 36);
    cue.loopNumerator = fraction.readU16();
    cue.loopDenominator = fraction.readU16();
    std::uint32_t commentBytes = 0;
    if (lenEntry > 43) {
      commentBytes = readerAt(body, position + 40).readU32();
      // The comment lies inside its entry: a length that claims more would hand every one of up to
      // 65535 overlapping entries the rest of the body, quadratic in the size of the file.
      const std::size_t storedBytes = std::min<std::size_t>(commentBytes, lenEntry - 44);
      if (commentBytes != 0) cue.comment = utf16beToUtf8(readerAt(body, position + 44).take(storedBytes));
    }
    const auto rest = static_cast<std::int32_t>(lenEntry - commentBytes);
    ByteReader colour = readerAt(body, position + 44 + std::size_t{commentBytes});
    if (rest > 44) {
      cue.hasColor = true;
      cue.colorCode = colour.readU8();
    }
    if (rest > 45) cue.colorR = colour.readU8();
    if (rest > 46) cue.colorG = colour.readU8();
    if (rest > 47) cue.colorB = colour.readU8();
    if (rest > 48) cue.reserved = colour.take(static_cast<std::size_t>(rest - 48));
    list.cues.push_back(std::move(cue));
    position += lenEntry;
  }
  return list;
}

void encodeCueListExt(const CueListExt& list, ByteWriter& out) {
  requireShortCount(list.cues.size(), "an extended cue list");
  out.putU32(list.cueType);
  out.putU16(static_cast<std::uint16_t>(list.cues.size()));
  out.putZeros(2);
  for (const CueEntryExt& cue : list.cues) {
    Bytes comment;
    if (!cue.comment.empty()) {
      comment = utf8ToUtf16be(cue.comment);
      comment.insert(comment.end(), 2, 0);
    }
    out.putFourcc("PCP2");
    out.putU32(cue.lenHeader);
    out.putU32(static_cast<std::uint32_t>(kCueEntryExtFixedBytes + comment.size() + cue.reserved.size()));
    out.putU32(cue.hotCue);
    out.putU8(cue.type);
    writeKindTail(cue.kindTail, out);
    out.putU32(cue.time);
    out.putU32(cue.loopTime);
    out.putU8(cue.colorId);
    out.putU8(cue.flag);
    if (cue.pad.size() == kPadBytes) {
      out.putBytes(cue.pad);
    } else {
      out.putZeros(kPadBytes);
    }
    out.putU16(cue.loopNumerator);
    out.putU16(cue.loopDenominator);
    out.putU32(static_cast<std::uint32_t>(comment.size()));
    out.putBytes(comment);
    out.putU8(cue.colorCode);
    out.putU8(cue.colorR);
    out.putU8(cue.colorG);
    out.putU8(cue.colorB);
    out.putBytes(cue.reserved);
  }
}

}  // namespace tessaro::exporter::rekordbox
