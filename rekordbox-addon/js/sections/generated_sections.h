#pragma once
// The sections that the generation builds itself, beside the cue sections and the caller's own.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "rekordbox-addon/anlz/bytes/bytes.h"
#include "rekordbox-addon/anlz/document/anlz_section.h"
#include "rekordbox-addon/js/inputs/beat_grid_entry.h"

namespace tessaro::exporter::rekordbox::js {

// Four bytes per value, most significant first.
Bytes packBigEndianU32(const std::vector<std::uint32_t>& values);

AnlzSection buildPathSection(const std::string& path);                   // "PPTH", 16
AnlzSection buildVbrSection(std::vector<std::uint32_t> index);           // "PVBR", 16
AnlzSection buildBeatGridSection(const std::vector<BeatGridEntry>& beats, std::int16_t offsetMs);  // "PQTZ", 24
AnlzSection buildExtBeatGridSection(const std::vector<BeatGridEntry>& beats);  // "PQT2", 56; beats not empty
AnlzSection buildRawSection(const std::string& fourcc, std::uint32_t lenHeader, Bytes header, Bytes body);
AnlzSection buildNormCoefSection(const std::array<std::int32_t, 3>& norm);  // "PWVC", 14

}  // namespace tessaro::exporter::rekordbox::js
