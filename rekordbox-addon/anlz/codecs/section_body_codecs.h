#pragma once
// The codec of each section kind, shared by the two dispatchers of section_codec.h.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "rekordbox-addon/anlz/bytes/byte_writer.h"
#include "rekordbox-addon/anlz/document/anlz_section.h"

namespace tessaro::exporter::rekordbox {

using BodyBytes = std::span<const std::uint8_t>;

BeatGrid decodeBeatGrid(BodyBytes body);
void encodeBeatGrid(const BeatGrid& grid, ByteWriter& out);
ExtBeatGrid decodeExtBeatGrid(BodyBytes body);
void encodeExtBeatGrid(const ExtBeatGrid& grid, ByteWriter& out);
std::string decodePath(BodyBytes body);
void encodePath(const std::string& path, ByteWriter& out);
VbrIndex decodeVbrIndex(BodyBytes body);
void encodeVbrIndex(const VbrIndex& vbr, ByteWriter& out);

CueList decodeCueList(BodyBytes body);
void encodeCueList(const CueList& list, ByteWriter& out);
CueListExt decodeCueListExt(BodyBytes body);
void encodeCueListExt(const CueListExt& list, ByteWriter& out);

// The 19-byte mask of the song block; byte i is XORed with (songMask[i % 19] + count) mod 256.
extern const std::array<std::uint8_t, 19> songMask;
void applySongMask(std::span<std::uint8_t> block, std::uint16_t count);
SongStructure decodeSongStructure(BodyBytes body);
void encodeSongStructure(const SongStructure& song, ByteWriter& out);

VocalData decodeVocalData(BodyBytes body);
void encodeVocalData(const VocalData& vocal, ByteWriter& out);
NormCoef decodeNormCoef(BodyBytes body);
void encodeNormCoef(const NormCoef& norm, ByteWriter& out);
// Nothing when the entry size is not 20 or the entries do not fit: the section stays raw.
std::optional<SeekTable> decodeSeekTable(BodyBytes body);
void encodeSeekTable(const SeekTable& table, ByteWriter& out);

void decodeRawSection(AnlzSection& section, BodyBytes body);
void encodeRawSection(const AnlzSection& section, ByteWriter& out);

// Refuses a list that a 16-bit count cannot describe, naming what the list holds.
void requireShortCount(std::size_t count, const char* what);

}  // namespace tessaro::exporter::rekordbox
