/*
 * Reads big-endian ANLZ bytes in two independent walks over the same framing. Both start at the
 * file header's stated length and step from section to section by len_tag. The lenient walk hands
 * each body to decodeSectionBody and cuts lengths down to the bytes that exist; the strict one
 * decodes nothing, records where each section lies and returns the first fault.
 */
#include "rekordbox-addon/anlz/framing/anlz_reader.h"

#include <algorithm>
#include <string>

#include "rekordbox-addon/anlz/codecs/section_codec.h"

namespace tessaro::exporter::rekordbox {
namespace {

constexpr std::size_t kSectionHeaderBytes = 12;

// A field that does not lie wholly inside the bytes reads as 0.
std::uint32_t u32At(std::span<const std::uint8_t> bytes, std::uint64_t offset) {
  if (offset + 4 > bytes.size()) return 0;
  return (std::uint32_t{bytes[offset]} << 24) | (std::uint32_t{bytes[offset + 1]} << 16) |
         (std::uint32_t{bytes[offset + 2]} << 8) | bytes[offset + 3];
}

// Has no bounds test, unlike u32At: the caller must know that four bytes exist at `offset`.
std::string fourccAt(std::span<const std::uint8_t> bytes, std::uint64_t offset) {
  return std::string(reinterpret_cast<const char*>(bytes.data() + offset), 4);
}

// Label and message are joined as they are, so each message brings its own colon.
AnlzIssue framingIssue(std::string_view label, std::string message, std::optional<std::string> section,
                       std::uint64_t offset) {
  AnlzIssue issue;
  issue.code = "framing";
  issue.message = std::string(label) + message;
  issue.file = std::string(label);
  issue.section = std::move(section);
  issue.offset = offset;
  return issue;
}

}  // namespace

AnlzDocument parseDocument(std::span<const std::uint8_t> bytes) {
  AnlzDocument document;
  const std::size_t size = bytes.size();
  document.lenHeader = size >= 8 ? u32At(bytes, 4) : 0;
  const std::uint32_t fileLength = size >= 12 ? u32At(bytes, 8) : 0;
  if (document.lenHeader > 12 && size > 12) {
    const std::size_t end = std::min<std::size_t>(document.lenHeader, size);
    document.headerExtra.assign(bytes.begin() + 12, bytes.begin() + static_cast<std::ptrdiff_t>(end));
  }
  // A section must begin, with its 12 header bytes, within the stated file length, but its body
  // may run on to the end of the bytes.
  const std::uint64_t limit = std::min<std::uint64_t>(size, fileLength);
  std::uint64_t pos = document.lenHeader;
  while (pos + kSectionHeaderBytes <= limit) {
    AnlzSection section;
    section.fourcc = fourccAt(bytes, pos);
    section.lenHeader = u32At(bytes, pos + 4);
    const std::uint32_t lenTag = u32At(bytes, pos + 8);
    // A len_tag below 12 would make the body size computed below wrap around, and 0 would also
    // keep `pos` in place forever.
    if (lenTag < kSectionHeaderBytes) break;
    const std::uint64_t end = std::min<std::uint64_t>(pos + lenTag, size);
    decodeSectionBody(section, bytes.subspan(pos + kSectionHeaderBytes, end - pos - kSectionHeaderBytes));
    document.sections.push_back(std::move(section));
    pos += lenTag;
  }
  return document;
}

std::optional<AnlzIssue> checkFraming(std::span<const std::uint8_t> bytes, std::string_view label,
                                      AnlzFraming& framing) {
  const std::size_t size = bytes.size();
  if (size < 12 || fourccAt(bytes, 0) != "PMAI") {
    return framingIssue(label, ": missing PMAI magic at offset 0", "PMAI", 0);
  }
  framing.lenHeader = u32At(bytes, 4);
  framing.fileLength = u32At(bytes, 8);
  std::uint64_t pos = framing.lenHeader;
  while (pos + kSectionHeaderBytes <= size) {
    const std::string code = fourccAt(bytes, pos);
    const std::uint32_t lenHeader = u32At(bytes, pos + 4);
    const std::uint32_t lenTag = u32At(bytes, pos + 8);
    // Spans that pass let later code subtract lenHeader from lenTag, and read up to lenTag,
    // without leaving the bytes.
    if (lenHeader < kSectionHeaderBytes || lenTag < lenHeader || pos + lenTag > size) {
      return framingIssue(label,
                          ": section " + code + " at offset " + std::to_string(pos) + " has bad lengths (header " +
                              std::to_string(lenHeader) + ", tag " + std::to_string(lenTag) + ")",
                          code, pos);
    }
    framing.sections.push_back(SectionSpan{code, pos, lenHeader, lenTag});
    pos += lenTag;
  }
  if (pos != size) {
    // Signed because a stated file header length can lie past the end: 20 bytes with a header
    // length of 28 give -8.
    const std::int64_t trailing = static_cast<std::int64_t>(size) - static_cast<std::int64_t>(pos);
    return framingIssue(label, ": " + std::to_string(trailing) + " trailing byte(s) at offset " + std::to_string(pos),
                        std::nullopt, pos);
  }
  return std::nullopt;
}

}  // namespace tessaro::exporter::rekordbox
