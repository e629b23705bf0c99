/*
 * Builds ready-made native sections from generation results. Each builder sets the four-character
 * code, the header length and one body, and leaves the other bodies unset, which is how
 * sectionToJs later recognises the section type. The two beat grid builders share beatOf, and
 * nothing is kept between calls.
 */
#include "rekordbox-addon/js/sections/generated_sections.h"

#include <utility>

namespace tessaro::exporter::rekordbox::js {
namespace {

// The tempo keeps only its low 16 bits.
Beat beatOf(const BeatGridEntry& entry) {
  return Beat{entry.beatNumber, static_cast<std::uint16_t>(entry.tempo), entry.time};
}

}  // namespace

// 0x01020304 becomes 01 02 03 04. The shift is signed so that the inner loop can end, going from 0
// to -8.
Bytes packBigEndianU32(const std::vector<std::uint32_t>& values) {
  Bytes bytes;
  bytes.reserve(4 * values.size());
  for (const std::uint32_t value : values) {
    for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back(static_cast<std::uint8_t>(value >> shift));
  }
  return bytes;
}

// Assigning the path marks the body as present, so even an empty path remains a path section.
AnlzSection buildPathSection(const std::string& path) {
  AnlzSection section;
  section.fourcc = "PPTH";
  section.lenHeader = 16;
  section.path = path;
  return section;
}

AnlzSection buildVbrSection(std::vector<std::uint32_t> index) {
  AnlzSection section;
  section.fourcc = "PVBR";
  section.lenHeader = 16;
  section.vbr = VbrIndex{0, std::move(index)};
  return section;
}

// An offset of -5 becomes 0xFFFB and gives unknown2 0x8FFFB. The cast to 16 bits comes before the
// addition, so a negative offset cannot borrow from the high half.
AnlzSection buildBeatGridSection(const std::vector<BeatGridEntry>& beats, std::int16_t offsetMs) {
  AnlzSection section;
  section.fourcc = "PQTZ";
  section.lenHeader = 24;
  BeatGrid grid;
  grid.unknown1 = 0;
  // High 16 bits 8, low 16 bits the offset in two's complement.
  grid.unknown2 = 0x80000u + static_cast<std::uint16_t>(offsetMs);
  grid.beats.reserve(beats.size());
  for (const BeatGridEntry& beat : beats) grid.beats.push_back(beatOf(beat));
  section.beatGrid = std::move(grid);
  return section;
}

// Needs at least one beat, as front() and back() are undefined on an empty vector; with one beat
// both reference beats are equal.
AnlzSection buildExtBeatGridSection(const std::vector<BeatGridEntry>& beats) {
  AnlzSection section;
  section.fourcc = "PQT2";
  section.lenHeader = 56;
  ExtBeatGrid grid;
  grid.unknown1 = 16777218;  // 01 00 00 02
  grid.refBeats = {beatOf(beats.front()), beatOf(beats.back())};
  grid.beats.reserve(beats.size());
  for (const BeatGridEntry& beat : beats) {
    // Splits micros into high and low byte: 500 becomes 1 and 244, since 256 + 244 = 500.
    grid.beats.push_back(ExtBeat{static_cast<std::uint8_t>(beat.micros >> 8), static_cast<std::uint8_t>(beat.micros & 0xFF)});
  }
  section.extBeatGrid = std::move(grid);
  return section;
}

// The generic flag marks a section whose header and body are carried as raw bytes; both buffers
// are moved in, not copied.
AnlzSection buildRawSection(const std::string& fourcc, std::uint32_t lenHeader, Bytes header, Bytes body) {
  AnlzSection section;
  section.fourcc = fourcc;
  section.lenHeader = lenHeader;
  section.generic = true;
  section.headerRaw = std::move(header);
  section.data = std::move(body);
  return section;
}

// Each coefficient keeps its low 16 bits, so -1 is stored as 65535.
AnlzSection buildNormCoefSection(const std::array<std::int32_t, 3>& norm) {
  AnlzSection section;
  section.fourcc = "PWVC";
  section.lenHeader = 14;
  section.normCoef = NormCoef{0, static_cast<std::uint16_t>(norm[0]), static_cast<std::uint16_t>(norm[1]),
                              static_cast<std::uint16_t>(norm[2])};
  return section;
}

}  // namespace tessaro::exporter::rekordbox::js
