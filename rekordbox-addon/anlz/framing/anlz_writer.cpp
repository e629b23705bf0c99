#include "rekordbox-addon/anlz/framing/anlz_writer.h"

#include <algorithm>
#include <stdexcept>
#include <string>

#include "rekordbox-addon/anlz/bytes/byte_writer.h"
#include "rekordbox-addon/anlz/codecs/section_codec.h"
#include "rekordbox-addon/anlz/framing/anlz_limits.h"

namespace tessaro::exporter::rekordbox {
namespace {

constexpr std::size_t kSectionHeaderBytes = 12;

void requireStoredLength(std::uint64_t length, const std::string& what) {
  if (length > kMaxStoredLength) {
    throw std::length_error(what + " of " + std::to_string(length) + " bytes does not fit a 32-bit length");
  }
}

}  // namespace

Bytes serializeDocument(const AnlzDocument& document) {
  const std::uint64_t carried = 12 + std::uint64_t{document.headerExtra.size()};
  if (document.lenHeader > kMaxFileHeaderLength && document.lenHeader > carried) {
    throw std::length_error("file header length " + std::to_string(document.lenHeader) + " exceeds " +
                            std::to_string(kMaxFileHeaderLength));
  }
  const std::uint64_t headerLength = std::max<std::uint64_t>(document.lenHeader, carried);
  requireStoredLength(headerLength, "a file header");

  // Raw sections (the waveforms) are most of a file and their size is known: one allocation.
  std::uint64_t expected = headerLength;
  for (const AnlzSection& section : document.sections) {
    expected += kSectionHeaderBytes + 64 + section.headerRaw.size() + section.data.size();
  }
  Bytes out;
  out.reserve(std::min<std::uint64_t>(expected, kMaxStoredLength));
  ByteWriter writer(out);
  writer.putFourcc("PMAI");
  writer.putU32(static_cast<std::uint32_t>(headerLength));
  writer.putU32(0);  // len_file, known once every section is written
  writer.putBytes(document.headerExtra);
  writer.putZeros(headerLength - out.size());

  for (const AnlzSection& section : document.sections) {
    const std::size_t start = out.size();
    writer.putFourcc(section.fourcc);
    writer.putU32(section.lenHeader);
    writer.putU32(0);  // len_tag, known once the body is written
    encodeSectionBody(section, out);
    // A typed body keeps only the header fields it knows; header bytes beyond them come back as zeros.
    if (section.lenHeader <= kMaxPaddedSectionHeaderLength && out.size() - start < section.lenHeader) {
      writer.putZeros(section.lenHeader - (out.size() - start));
    }
    const std::uint64_t lenTag = out.size() - start;
    requireStoredLength(lenTag, "section " + section.fourcc.substr(0, 4));
    writer.patchU32(start + 8, static_cast<std::uint32_t>(lenTag));
  }
  requireStoredLength(out.size(), "an ANLZ file");
  writer.patchU32(8, static_cast<std::uint32_t>(out.size()));
  return out;
}

}  // namespace tessaro::exporter::rekordbox
