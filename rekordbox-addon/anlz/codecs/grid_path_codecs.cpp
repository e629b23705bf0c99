// Codecs of the beat grids ("PQTZ", "PQT2"), the path ("PPTH") and the VBR index ("PVBR").
#include <algorithm>

#include "rekordbox-addon/anlz/bytes/byte_reader.h"
#include "rekordbox-addon/anlz/bytes/utf16be_text.h"
#include "rekordbox-addon/anlz/codecs/section_body_codecs.h"

namespace tessaro::exporter::rekordbox {
namespace {

constexpr std::size_t kBeatGridFixedBytes = 12;     // unknown1, unknown2, count
// Three 32-bit fields, two reference beats of 8 bytes and four more 32-bit fields, the count among
// them: 12 + 16 + 16.
constexpr std::size_t kExtBeatGridFixedBytes = 44;  // pad1 .. unknown5
constexpr std::size_t kBeatBytes = 8;
constexpr std::size_t kExtBeatBytes = 2;

// A grid holds no more entries than its body completes, whatever its count says: entries the
// count claims beyond the body would be phantom zero beats, written back on the next save.
std::size_t entriesInBody(std::uint32_t declared, std::size_t bodySize, std::size_t fixed, std::size_t entry) {
  // The comparison keeps the subtraction from wrapping on a short body, and the division drops an
  // incomplete last entry. A 30-byte body with 12 fixed bytes and 8-byte beats completes 18 / 8 =
  // 2, so a declared count of 5 becomes 2.
  const std::size_t complete = bodySize > fixed ? (bodySize - fixed) / entry : 0;
  return std::min<std::size_t>(declared, complete);
}

// The widths read here must add up to kBeatBytes, or the count worked out from the body size no
// longer fits what the loop reads.
Beat readBeat(ByteReader& in) {
  Beat beat;
  beat.beatNumber = in.readU16();
  beat.tempo = in.readU16();
  beat.time = in.readU32();
  return beat;
}

void writeBeat(const Beat& beat, ByteWriter& out) {
  out.putU16(beat.beatNumber);
  out.putU16(beat.tempo);
  out.putU32(beat.time);
}

}  // namespace

BeatGrid decodeBeatGrid(BodyBytes body) {
  ByteReader in(body);
  BeatGrid grid;
  grid.unknown1 = in.readU32();
  grid.unknown2 = in.readU32();
  // Limiting the count before the reserve also keeps a false count from asking for memory far
  // beyond the size of the body.
  const std::size_t count = entriesInBody(in.readU32(), body.size(), kBeatGridFixedBytes, kBeatBytes);
  grid.beats.reserve(count);
  for (std::size_t i = 0; i < count; ++i) grid.beats.push_back(readBeat(in));
  return grid;
}

void encodeBeatGrid(const BeatGrid& grid, ByteWriter& out) {
  out.putU32(grid.unknown1);
  out.putU32(grid.unknown2);
  // Counts the beats held, so a grid cut short on reading is written with a count that agrees with
  // its entries.
  out.putU32(static_cast<std::uint32_t>(grid.beats.size()));
  for (const Beat& beat : grid.beats) writeBeat(beat, out);
}

ExtBeatGrid decodeExtBeatGrid(BodyBytes body) {
  ByteReader in(body);
  ExtBeatGrid grid;
  grid.pad1 = in.readU32();
  grid.unknown1 = in.readU32();
  grid.pad2 = in.readU32();
  grid.refBeats[0] = readBeat(in);
  grid.refBeats[1] = readBeat(in);
  // Held back until the three fields behind it are read, because the entries start only after
  // those and the cursor moves in file order.
  const std::uint32_t declared = in.readU32();
  grid.unknown3 = in.readU32();
  grid.unknown4 = in.readU32();
  grid.unknown5 = in.readU32();
  const std::size_t count = entriesInBody(declared, body.size(), kExtBeatGridFixedBytes, kExtBeatBytes);
  grid.beats.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    ExtBeat beat;
    beat.beat = in.readU8();
    beat.unknown = in.readU8();
    grid.beats.push_back(beat);
  }
  return grid;
}

void encodeExtBeatGrid(const ExtBeatGrid& grid, ByteWriter& out) {
  out.putU32(grid.pad1);
  out.putU32(grid.unknown1);
  out.putU32(grid.pad2);
  writeBeat(grid.refBeats[0], out);
  writeBeat(grid.refBeats[1], out);
  out.putU32(static_cast<std::uint32_t>(grid.beats.size()));
  out.putU32(grid.unknown3);
  out.putU32(grid.unknown4);
  out.putU32(grid.unknown5);
  for (const ExtBeat& beat : grid.beats) {
    out.putU8(beat.beat);
    out.putU8(beat.unknown);
  }
}

std::string decodePath(BodyBytes body) {
  ByteReader in(body);
  const std::uint32_t length = in.readU32();
  // The stored length includes a two-byte terminator, so 0 or 1 would wrap in the subtraction
  // below. A body of four bytes or fewer has no text after the length.
  if (length <= 1 || body.size() <= 4) return {};
  // For the path "AB" the length is 6 and the body 10 bytes, so min(4, 6) takes the four text
  // bytes and leaves the terminator.
  const std::size_t textBytes = std::min<std::size_t>(length - 2, body.size() - 4);
  return utf16beToUtf8(body.subspan(4, textBytes));
}

// An empty path still gets its terminator: the length is 2, which decodePath reads back as no
// text.
void encodePath(const std::string& path, ByteWriter& out) {
  const Bytes units = utf8ToUtf16be(path);
  out.putU32(static_cast<std::uint32_t>(units.size() + 2));
  out.putBytes(units);
  out.putZeros(2);
}

VbrIndex decodeVbrIndex(BodyBytes body) {
  ByteReader in(body);
  VbrIndex vbr;
  vbr.unknown = in.readU32();
  // No count is stored, so the entries are as many whole 32-bit values as follow the first field:
  // a 14-byte body gives (14 - 4) / 4 = 2. The test keeps a shorter body from wrapping the
  // subtraction.
  if (body.size() >= 4) {
    const std::size_t count = (body.size() - 4) / 4;
    vbr.index.reserve(count);
    for (std::size_t i = 0; i < count; ++i) vbr.index.push_back(in.readU32());
  }
  return vbr;
}

void encodeVbrIndex(const VbrIndex& vbr, ByteWriter& out) {
  out.putU32(vbr.unknown);
  for (std::uint32_t value : vbr.index) out.putU32(value);
}

}  // namespace tessaro::exporter::rekordbox
