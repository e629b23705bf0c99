/*
 * Picks the codec for a section body: decoding goes by the section's four-letter code, encoding by
 * which decoded field is set. Each decoder's result lands in a field of its own, and a code
 * without a codec keeps its bytes raw. A new section kind therefore needs a branch in both
 * dispatchers, or its decoded content would not be written.
 */
#include "rekordbox-addon/anlz/codecs/section_codec.h"

#include <string_view>

#include "rekordbox-addon/anlz/codecs/section_body_codecs.h"

namespace tessaro::exporter::rekordbox {

// Fields set earlier are not cleared, so the section should come in without decoded content; a
// leftover path, for instance, would win on encoding.
void decodeSectionBody(AnlzSection& section, std::span<const std::uint8_t> body) {
  const std::string_view code = section.fourcc;
  if (code == "PPTH") {
    section.path = decodePath(body);
  } else if (code == "PQTZ") {
    section.beatGrid = decodeBeatGrid(body);
  } else if (code == "PQT2") {
    section.extBeatGrid = decodeExtBeatGrid(body);
  } else if (code == "PVBR") {
    section.vbr = decodeVbrIndex(body);
  } else if (code == "PCOB") {
    section.cue = decodeCueList(body);
  } else if (code == "PCO2") {
    section.cueExt = decodeCueListExt(body);
  } else if (code == "PWVC") {
    section.normCoef = decodeNormCoef(body);
  } else if (code == "PVDI") {
    section.vocal = decodeVocalData(body);
  } else if (code == "PVB2") {
    if (auto table = decodeSeekTable(body)) {
      section.seekTable = std::move(*table);
    } else {
      // seekTable is not assigned here, so encoding falls through to the raw branch and writes
      // these bytes back.
      decodeRawSection(section, body);
    }
  } else if (code == "PSSI") {
    section.song = decodeSongStructure(body);
  } else {
    decodeRawSection(section, body);
  }
}

void encodeSectionBody(const AnlzSection& section, Bytes& out) {
  ByteWriter writer(out);
  // Tests that a path is present, not that it has text, so an empty path is still encoded as one.
  // The first field set decides and the code is not consulted.
  if (section.path) {
    encodePath(*section.path, writer);
  } else if (section.beatGrid) {
    encodeBeatGrid(*section.beatGrid, writer);
  } else if (section.extBeatGrid) {
    encodeExtBeatGrid(*section.extBeatGrid, writer);
  } else if (section.vbr) {
    encodeVbrIndex(*section.vbr, writer);
  } else if (section.normCoef) {
    encodeNormCoef(*section.normCoef, writer);
  } else if (section.seekTable) {
    encodeSeekTable(*section.seekTable, writer);
  } else if (section.vocal) {
    encodeVocalData(*section.vocal, writer);
  } else if (section.cue) {
    encodeCueList(*section.cue, writer);
  } else if (section.cueExt) {
    encodeCueListExt(*section.cueExt, writer);
  } else if (section.song) {
    encodeSongStructure(*section.song, writer);
  } else {
    encodeRawSection(section, writer);
  }
}

// Gives the body alone in a new vector, while the overload above appends behind whatever out
// already holds.
Bytes encodeSectionBody(const AnlzSection& section) {
  Bytes body;
  encodeSectionBody(section, body);
  return body;
}

}  // namespace tessaro::exporter::rekordbox
