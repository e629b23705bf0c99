/*
 * Checks the raw bytes of one file and appends what it finds to the caller's report as errors or
 * warnings. The framing walk comes first and a fault there ends the run, because the later checks
 * read at offsets taken from its spans. Then come the file header, the checks chosen by each
 * section's code, and last those that need the whole section list. Working on bytes instead of a
 * parsed document keeps visible the counts and lengths that the lenient reader would quietly cut
 * down.
 */
#include "rekordbox-addon/anlz/validation/anlz_validator.h"

#include <algorithm>
#include <array>
#include <string>
#include <string_view>

#include "rekordbox-addon/anlz/framing/anlz_reader.h"

namespace tessaro::exporter::rekordbox {
namespace {

// The header bytes rekordbox writes at file offsets 12 to 27: the words 1, 0x10000, 0x10000, 0.
constexpr std::array<std::uint8_t, 16> kRekordboxHeaderExtra = {0, 0, 0, 1, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0};
// The 12 fixed bytes plus the 16 of kRekordboxHeaderExtra.
constexpr std::uint32_t kRekordboxHeaderLength = 28;
constexpr std::uint16_t kLowestTempo = 4000;    // 40 BPM
constexpr std::uint16_t kHighestTempo = 49900;  // 499 BPM
// Cue lists: where the count and the first entry lie, from the section's start; the least an entry
// holds (the fields read from every entry) and where its len_entry lies.
constexpr std::uint64_t kCueCountOffset = 18;
constexpr std::uint64_t kCueEntriesOffset = 24;
constexpr std::uint64_t kCueExtCountOffset = 16;
constexpr std::uint64_t kCueExtEntriesOffset = 20;
constexpr std::uint64_t kCueEntryMinimumBytes = 40;
// Song structures: the phrase count, the first phrase and the phrase size.
constexpr std::uint64_t kPhraseCountOffset = 16;
// 12 bytes of section header, 4 of entry size, 2 of count and the 14 fixed bytes that open the
// song block.
constexpr std::uint64_t kPhrasesOffset = 32;
constexpr std::uint64_t kPhraseBytes = 24;

using FileBytes = std::span<const std::uint8_t>;

// Neither this nor u16At tests bounds; each caller first makes sure that the field lies inside a
// checked span.
std::uint32_t u32At(FileBytes bytes, std::uint64_t offset) {
  return (std::uint32_t{bytes[offset]} << 24) | (std::uint32_t{bytes[offset + 1]} << 16) |
         (std::uint32_t{bytes[offset + 2]} << 8) | bytes[offset + 3];
}

std::uint16_t u16At(FileBytes bytes, std::uint64_t offset) {
  return static_cast<std::uint16_t>((bytes[offset] << 8) | bytes[offset + 1]);
}

std::string hexBytes(FileBytes bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  for (std::uint8_t byte : bytes) {
    text.push_back(kDigits[byte >> 4]);
    text.push_back(kDigits[byte & 0x0F]);
  }
  return text;
}

// 12850 gives "128.5", 12805 "128.05", 3999 "39.99".
std::string bpmText(std::uint16_t tempo) {
  std::string text = std::to_string(tempo / 100);
  const int remainder = tempo % 100;
  if (remainder != 0) {
    text += '.';
    // The tens digit is written even when it is 0, or a remainder of 5 would read as .5 instead of
    // .05.
    text += static_cast<char>('0' + remainder / 10);
    if (remainder % 10 != 0) text += static_cast<char>('0' + remainder % 10);
  }
  return text;
}

// One pass over one buffer. It only borrows the bytes and the report, so both must outlive it.
// Call run once: checkFraming appends to framing_, and a second call would list each section
// twice.
class Validation {
 public:
  Validation(FileBytes bytes, int fileKind, ValidationReport& report)
      : bytes_(bytes), label_(fileKindLabel(fileKind)), report_(report) {}

  // Takes the same kind as the constructor, which turned it into the label; here it decides
  // whether a PVBR section is required.
  void run(int fileKind) {
    if (auto issue = checkFraming(bytes_, label_, framing_)) {
      report_.errors.push_back(std::move(*issue));
      return;
    }
    checkPmaiHeader();
    for (const SectionSpan& span : framing_.sections) {
      if (span.fourcc == "PWAV" || span.fourcc == "PWV2") checkPreview(span);
      if (span.fourcc == "PQTZ") checkTempoRange(span);
      if (span.fourcc == "PCOB") checkCueEntries(span, kCueCountOffset, kCueEntriesOffset);
      if (span.fourcc == "PCO2") checkCueEntries(span, kCueExtCountOffset, kCueExtEntriesOffset);
      if (span.fourcc == "PSSI") checkPhraseCount(span);
    }
    checkCueListOrder("PCOB");
    checkCueListOrder("PCO2");
    const bool hasVbr = std::any_of(framing_.sections.begin(), framing_.sections.end(),
                                    [](const SectionSpan& span) { return span.fourcc == "PVBR"; });
    if (fileKind == kDatFile && !hasVbr) {
      add(report_.errors, "missingPvbr", "DAT: missing PVBR section", std::nullopt, std::nullopt);
    }
  }

 private:
  // Fills the issue's `file` from label_, but the message must already begin with the label.
  void add(std::vector<AnlzIssue>& list, std::string code, std::string message, std::optional<std::string> section,
           std::optional<std::uint64_t> offset) {
    list.push_back(AnlzIssue{std::move(code), std::move(message), label_, std::move(section), offset});
  }

  void checkPmaiHeader() {
    const std::uint32_t lenHeader = framing_.lenHeader;
    if (lenHeader != kRekordboxHeaderLength) {
      add(report_.errors, "pmaiHeader",
          label_ + " PMAI@0: len_header " + std::to_string(lenHeader) + ", expected " +
              std::to_string(kRekordboxHeaderLength),
          "PMAI", 4);
    }
    // checkFraming stores the stated file length without comparing it, so a wrong one is caught
    // here.
    if (framing_.fileLength != bytes_.size()) {
      add(report_.errors, "pmaiHeader",
          label_ + " PMAI@8: file length " + std::to_string(framing_.fileLength) + ", actual " +
              std::to_string(bytes_.size()),
          "PMAI", 8);
    }
    // The 16 bytes are known to exist: the framing walk began at 28 and ended exactly at the
    // buffer's end.
    if (lenHeader == kRekordboxHeaderLength) {
      const FileBytes extra = bytes_.subspan(12, kRekordboxHeaderExtra.size());
      if (!std::equal(extra.begin(), extra.end(), kRekordboxHeaderExtra.begin())) {
        add(report_.errors, "pmaiHeader",
            label_ + " PMAI@12: header extra " + hexBytes(extra) + ", expected " + hexBytes(kRekordboxHeaderExtra),
            "PMAI", 12);
      }
    }
  }

  // A PWAV column holds its height in the low five bits and its whiteness in the top three: 0xA5
  // is height 5, whiteness 5. A PWV2 column is taken whole, and any value above 15 is an error.
  void checkPreview(const SectionSpan& span) {
    const bool pwav = span.fourcc == "PWAV";
    const FileBytes columns = bytes_.subspan(span.offset + span.lenHeader, span.lenTag - span.lenHeader);
    if (columns.empty()) return;
    auto heightOf = [pwav](std::uint8_t column) { return pwav ? column & 0x1F : column; };
    const std::string prefix = label_ + " " + span.fourcc + "@" + std::to_string(span.offset);
    // A preview without any height gets one warning here instead of a zero-column error for each
    // column.
    if (std::all_of(columns.begin(), columns.end(), [&](std::uint8_t column) { return heightOf(column) == 0; })) {
      add(report_.warnings, "blankPreview", prefix + ": preview is entirely blank; players rebuild it from the audio",
          span.fourcc, span.offset);
      return;
    }
    // Whiteness is reported for the first offending column only, while height errors are reported
    // for each.
    bool whitenessReported = false;
    for (std::size_t i = 0; i < columns.size(); ++i) {
      const std::uint8_t column = columns[i];
      const std::uint64_t offset = span.offset + span.lenHeader + i;
      const std::string start = prefix + " column " + std::to_string(i);
      const int height = heightOf(column);
      // Some other column has a height, so this one is a gap in a drawn preview.
      if (height == 0) {
        add(report_.errors, "zeroColumn", start + ": zero column", span.fourcc, offset);
        continue;
      }
      if (pwav) {
        if (height < 2 || height > 25) {
          add(report_.errors, "pwavHeight", start + ": height " + std::to_string(height) + " outside 2..25",
              span.fourcc, offset);
        }
        // Three bits reach 7, so the values 6 and 7 are the ones warned about.
        const int whiteness = column >> 5;
        if (whiteness > 5 && !whitenessReported) {
          whitenessReported = true;
          add(report_.warnings, "pwavWhiteness",
              start + ": whiteness " + std::to_string(whiteness) + " above 5, never written by rekordbox",
              span.fourcc, offset);
        }
      } else if (column > 15) {
        add(report_.errors, "pwv2Whiteness",
            start + ": byte 0x" + hexBytes(columns.subspan(i, 1)) + " > 15 (whiteness bits set)", span.fourcc,
            offset);
      }
    }
  }

  // Reports only the first beat out of range, so a grid with a wrong tempo throughout gives one
  // warning.
  void checkTempoRange(const SectionSpan& span) {
    // The beat count fills header bytes 20 to 23; a shorter header does not hold it.
    if (span.lenHeader < 24) return;
    const std::uint64_t declared = u32At(bytes_, span.offset + 20);
    // The count is not trusted beyond the section. With a 24-byte header, 100 beats declared and a
    // len_tag of 64, the end is 64 and five beats of 8 bytes are read.
    const std::uint64_t end = std::min<std::uint64_t>(span.lenHeader + 8 * declared, span.lenTag);
    for (std::uint64_t k = 0; span.lenHeader + 8 * k + 8 <= end; ++k) {
      const std::uint64_t beatOffset = span.offset + span.lenHeader + 8 * k;
      // The tempo follows the two-byte beat number.
      const std::uint16_t tempo = u16At(bytes_, beatOffset + 2);
      if (tempo < kLowestTempo || tempo > kHighestTempo) {
        add(report_.warnings, "bpmRange",
            label_ + " PQTZ@" + std::to_string(span.offset) + " beat " + std::to_string(k) + ": tempo " +
                bpmText(tempo) + " BPM outside 40..499",
            "PQTZ", beatOffset);
        return;
      }
    }
  }

  // The reader ends a cue list at the first entry that is shorter than its fixed fields or reaches
  // past its section; the entries the count claims from there on are lost.
  void checkCueEntries(const SectionSpan& span, std::uint64_t countOffset, std::uint64_t entriesOffset) {
    if (span.lenTag < countOffset + 2) return;
    const std::uint16_t count = u16At(bytes_, span.offset + countOffset);
    const std::uint64_t end = span.offset + span.lenTag;
    const std::string prefix = label_ + " " + span.fourcc + "@" + std::to_string(span.offset);
    // Absolute file offset, moved on by each entry's own length. For a PCOB at 100 with len_tag
    // 80, the first entry is at 124 and the section ends at 180; if that entry is 56 bytes long, a
    // count of 2 fails at entry 1.
    std::uint64_t position = span.offset + entriesOffset;
    for (std::uint32_t k = 0; k < count; ++k) {
      const std::string start = prefix + " entry " + std::to_string(k) + " of " + std::to_string(count);
      // len_entry ends 12 bytes into the entry, so those bytes must exist before it is read.
      if (position + 12 > end) {
        add(report_.errors, "cueEntryLength", start + ": lies past the section's end; the list ends there", span.fourcc,
            position);
        return;
      }
      const std::uint64_t lenEntry = u32At(bytes_, position + 8);
      if (lenEntry < kCueEntryMinimumBytes) {
        add(report_.errors, "cueEntryLength",
            start + ": len_entry " + std::to_string(lenEntry) + " below " + std::to_string(kCueEntryMinimumBytes) +
                "; the list ends there",
            span.fourcc, position + 8);
        return;
      }
      if (position + lenEntry > end) {
        add(report_.errors, "cueEntryLength",
            start + ": len_entry " + std::to_string(lenEntry) + " reaches past the section's end at " +
                std::to_string(end) + "; the list ends there",
            span.fourcc, position + 8);
        return;
      }
      position += lenEntry;
    }
  }

  // The reader takes no more phrases than the section holds.
  void checkPhraseCount(const SectionSpan& span) {
    if (span.lenTag < kPhraseCountOffset + 2) return;
    const std::uint16_t count = u16At(bytes_, span.offset + kPhraseCountOffset);
    // Only whole phrases count: a len_tag of 104 holds 3, one of 103 holds 2. The comparison keeps
    // a section that ends before the first phrase from wrapping the subtraction.
    const std::uint64_t held = span.lenTag > kPhrasesOffset ? (span.lenTag - kPhrasesOffset) / kPhraseBytes : 0;
    // A section with room for more phrases than it counts is accepted.
    if (count <= held) return;
    add(report_.errors, "phraseCount",
        label_ + " PSSI@" + std::to_string(span.offset) + ": " + std::to_string(count) + " phrases counted, " +
            std::to_string(held) + " held in the section",
        "PSSI", span.offset + kPhraseCountOffset);
  }

  // Compares the first list of each type under one section code; if either type is absent there is
  // nothing to report.
  void checkCueListOrder(std::string_view code) {
    const SectionSpan* hot = nullptr;
    const SectionSpan* memory = nullptr;
    for (const SectionSpan& span : framing_.sections) {
      // The list type fills header bytes 12 to 15, so a shorter header is passed over.
      if (span.fourcc != code || span.lenHeader < 16) continue;
      const std::uint32_t listType = u32At(bytes_, span.offset + 12);
      if (listType == 1 && hot == nullptr) hot = &span;
      if (listType == 0 && memory == nullptr) memory = &span;
    }
    if (hot != nullptr && memory != nullptr && memory->offset < hot->offset) {
      add(report_.errors, "cueListOrder",
          label_ + " " + std::string(code) + "@" + std::to_string(memory->offset) +
              ": memory list (type 0) precedes hot cue list (type 1)",
          std::string(code), memory->offset);
    }
  }

  FileBytes bytes_;
  std::string label_;
  ValidationReport& report_;
  // Filled by checkFraming at the start of run and unchanged afterwards, so pointers to its spans
  // stay valid during the checks.
  AnlzFraming framing_;
};

}  // namespace

// Any value other than the DAT and EXT kinds gives "2EX". The strings are literals, so the pointer
// stays valid.
const char* fileKindLabel(int fileKind) {
  if (fileKind == kDatFile) return "DAT";
  if (fileKind == kExtFile) return "EXT";
  return "2EX";
}

// Findings already in the report are kept; new ones are added after them.
void validateAnlzBuffer(std::span<const std::uint8_t> bytes, int fileKind, ValidationReport& report) {
  Validation(bytes, fileKind, report).run(fileKind);
}

}  // namespace tessaro::exporter::rekordbox
