#pragma once
#include <cstdint>
#include <span>

#include "rekordbox-addon/anlz/bytes/bytes.h"
#include "rekordbox-addon/anlz/document/anlz_section.h"

namespace tessaro::exporter::rekordbox {

// Decodes a section body (everything after its 12-byte header) into the typed member that the
// section's code selects, or into the raw form. Never fails.
void decodeSectionBody(AnlzSection& section, std::span<const std::uint8_t> body);

// Appends the body of the first typed member that is set (path, beatGrid, extBeatGrid, vbr,
// normCoef, seekTable, vocal, cue, cueExt, song), else the raw form; `fourcc` takes no part.
// Throws std::length_error for a list too long for the 16-bit count that stores it.
void encodeSectionBody(const AnlzSection& section, Bytes& out);
Bytes encodeSectionBody(const AnlzSection& section);

}  // namespace tessaro::exporter::rekordbox
