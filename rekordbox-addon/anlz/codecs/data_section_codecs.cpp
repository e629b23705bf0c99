// Codecs of the vocal data ("PVDI"), the normalisation coefficients ("PWVC"), the seek table
// ("PVB2") and the raw form of every other section.
#include <algorithm>

#include "rekordbox-addon/anlz/bytes/byte_reader.h"
#include "rekordbox-addon/anlz/codecs/section_body_codecs.h"

namespace tessaro::exporter::rekordbox {
namespace {

// The sum of the field widths of one entry, 4 + 4 + 2 + 2 + 4 + 2 + 2; the decoder and encoder
// loops must keep to it.
constexpr std::uint32_t kSeekEntryBytes = 20;
// The fields before the first entry: 2 + 2 + 8 + 4 + 4 bytes.
constexpr std::uint64_t kSeekTableFixedBytes = 20;

}  // namespace

VocalData decodeVocalData(BodyBytes body) {
  ByteReader in(body);
  VocalData vocal;
  vocal.unknown1 = in.readU16();
  vocal.frameSize = in.readU16();
  vocal.sampleRate = in.readU16();
  vocal.version = in.readU16();
  // The inner read moves the cursor past the length before take starts, and take cuts a length
  // that claims more than the body holds.
  vocal.data = in.take(in.readU32());
  return vocal;
}

void encodeVocalData(const VocalData& vocal, ByteWriter& out) {
  out.putU16(vocal.unknown1);
  out.putU16(vocal.frameSize);
  out.putU16(vocal.sampleRate);
  out.putU16(vocal.version);
  // Written from the bytes held, so data that was cut short on reading gets a length that matches
  // it.
  out.putU32(static_cast<std::uint32_t>(vocal.data.size()));
  out.putBytes(vocal.data);
}

NormCoef decodeNormCoef(BodyBytes body) {
  ByteReader in(body);
  NormCoef norm;
  norm.unknown = in.readU16();
  norm.low = in.readU16();
  norm.mid = in.readU16();
  norm.high = in.readU16();
  return norm;
}

void encodeNormCoef(const NormCoef& norm, ByteWriter& out) {
  out.putU16(norm.unknown);
  out.putU16(norm.low);
  out.putU16(norm.mid);
  out.putU16(norm.high);
}

std::optional<SeekTable> decodeSeekTable(BodyBytes body) {
  ByteReader in(body);
  SeekTable table;
  table.unknown1 = in.readU16();
  table.unknown2 = in.readU16();
  table.totalSamples = in.readU64();
  const std::uint32_t count = in.readU32();
  const std::uint32_t entrySize = in.readU32();
  // The sum is done in 64 bits because 32 would wrap: a count of 214748365 times 20 would come out
  // as 4 and pass. Once this test holds, the body bounds the reserve below and no read in the loop
  // runs short.
  if (entrySize != kSeekEntryBytes || std::uint64_t{kSeekEntryBytes} * count + kSeekTableFixedBytes > body.size()) {
    return std::nullopt;
  }
  table.entries.reserve(count);
  for (std::uint32_t i = 0; i < count; ++i) {
    SeekEntry entry;
    entry.reserved = in.readU32();
    entry.sample = in.readU32();
    entry.u1 = in.readU16();
    entry.u2 = in.readU16();
    entry.fileOffset = in.readU32();
    entry.u3 = in.readU16();
    entry.blockSize = in.readU16();
    table.entries.push_back(entry);
  }
  return table;
}

void encodeSeekTable(const SeekTable& table, ByteWriter& out) {
  out.putU16(table.unknown1);
  out.putU16(table.unknown2);
  out.putU64(table.totalSamples);
  out.putU32(static_cast<std::uint32_t>(table.entries.size()));
  // A constant is enough here, as the decoder accepts no other entry size.
  out.putU32(kSeekEntryBytes);
  for (const SeekEntry& entry : table.entries) {
    out.putU32(entry.reserved);
    out.putU32(entry.sample);
    out.putU16(entry.u1);
    out.putU16(entry.u2);
    out.putU32(entry.fileOffset);
    out.putU16(entry.u3);
    out.putU16(entry.blockSize);
  }
}

void decodeRawSection(AnlzSection& section, BodyBytes body) {
  // encodeSectionBody does not look at this flag; it reaches the raw form when no decoded field is
  // set.
  section.generic = true;
  // The part of the header that lies in the body is lenHeader less 12. With lenHeader 20 and a
  // body of 100 bytes, headerRaw gets 8 and data 92. A lenHeader below 12 would wrap in the
  // subtraction, so it counts as no header bytes.
  const std::size_t headerBytes = section.lenHeader >= 12 ? section.lenHeader - 12 : 0;
  // When the header claims more than the body, all of it goes to headerRaw and data stays empty.
  const std::size_t split = std::min(headerBytes, body.size());
  section.headerRaw.assign(body.begin(), body.begin() + static_cast<std::ptrdiff_t>(split));
  section.data.assign(body.begin() + static_cast<std::ptrdiff_t>(split), body.end());
}

// Joins the two parts in the order decodeRawSection split them, so an unchanged section gives back
// the same bytes wherever the split fell.
void encodeRawSection(const AnlzSection& section, ByteWriter& out) {
  out.putBytes(section.headerRaw);
  out.putBytes(section.data);
}

}  // namespace tessaro::exporter::rekordbox
