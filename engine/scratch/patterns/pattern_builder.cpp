/*
 * Turns a DNA string into a pattern in two stages. parseDna trims and decodes the text, checks its
 * characters, splits it at '.' and reads each piece into a beat. layoutPattern then gives the
 * beats equal shares of a time line from 0 to 1 and walks the letters, carrying the record's
 * position from one to the next. Its last steps are ordered: positions are shifted so that none is
 * negative, and only then does findStrokes group the segments, because strokes copy those
 * positions. strokeOf later finds the stroke of a segment and depends on the strokes being in
 * segment order.
 */
#include "engine/scratch/patterns/pattern_builder.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace tessaro::audio_engine::scratch {
namespace {

// One code point read leniently, with the bytes it came from.
struct CodePoint {
  // The text beside the value is a view into the decoded string, which must therefore outlive the
  // code point; subtracting data pointers gives its byte offset.
  char32_t value = 0;
  std::string_view text;
};

// The lead byte alone decides the length; following bytes add their low 6 bits whatever their
// high bits are; a sequence that would run past the end is the single lead byte.
std::vector<CodePoint> decode(std::string_view text) {
  std::vector<CodePoint> points;
  for (std::size_t at = 0; at < text.size();) {
    const auto lead = static_cast<unsigned char>(text[at]);
    std::size_t length = lead < 0x80 ? 1 : (lead < 0xE0 ? 2 : (lead < 0xF0 ? 3 : 4));
    if (at + length > text.size()) length = 1;
    char32_t value = lead;
    if (length > 1) {
      // Keeps the payload bits of the lead byte. The bytes C4 B1 give 4, then (4 << 6) | 0x31 =
      // 0x131, the dotless i.
      value = lead & (length == 2 ? 0x1F : (length == 3 ? 0x0F : 0x07));
      for (std::size_t k = 1; k < length; ++k) value = (value << 6) | (static_cast<unsigned char>(text[at + k]) & 0x3F);
    }
    points.push_back({value, text.substr(at, length)});
    at += length;
  }
  return points;
}

// The same set that JavaScript's trim removes, line terminators and the byte order mark included.
bool isWhitespace(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) ||
         c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000 || c == 0xFEFF;
}

// Whether the bytes are exactly one well-formed UTF-8 character.
bool isWellFormed(std::string_view bytes) {
  if (bytes.empty()) return false;
  const auto b0 = static_cast<unsigned char>(bytes[0]);
  const auto continuation = [&](std::size_t k) {
    return k < bytes.size() && (static_cast<unsigned char>(bytes[k]) & 0xC0) == 0x80;
  };
  if (b0 < 0x80) return bytes.size() == 1;
  // The leads C0 and C1 are left out because they could encode only values below 0x80, which take
  // one byte.
  if (b0 >= 0xC2 && b0 <= 0xDF) return bytes.size() == 2 && continuation(1);
  if (b0 >= 0xE0 && b0 <= 0xEF) {
    if (bytes.size() != 3 || !continuation(1) || !continuation(2)) return false;
    const auto b1 = static_cast<unsigned char>(bytes[1]);
    if (b0 == 0xE0 && b1 < 0xA0) return false;  // overlong
    if (b0 == 0xED && b1 >= 0xA0) return false;  // surrogate
    return true;
  }
  if (b0 >= 0xF0 && b0 <= 0xF4) {
    if (bytes.size() != 4 || !continuation(1) || !continuation(2) || !continuation(3)) return false;
    const auto b1 = static_cast<unsigned char>(bytes[1]);
    // Below 0x90 the value would fit in three bytes; after F4, a second byte from 0x90 up would
    // exceed U+10FFFF.
    if (b0 == 0xF0 && b1 < 0x90) return false;
    if (b0 == 0xF4 && b1 >= 0x90) return false;
    return true;
  }
  return false;
}

// Error texts reach JSON events: a character that is not well-formed UTF-8 is shown as U+FFFD.
std::string shown(std::string_view bytes) { return isWellFormed(bytes) ? std::string(bytes) : std::string("\xEF\xBF\xBD"); }

// The letter a code point validates as, 0 when it is none.
char32_t validated(char32_t c) {
  if (c == '-' || c == '.' || c == '<') return c;
  if (c >= 'a' && c <= 'z') return c - 'a' + 'A';
  if (c == 0x131) return 'I';
  if (c == 0x17F) return 'S';
  return c >= 'A' && c <= 'Z' ? c : 0;
}

}  // namespace

std::string trimWhitespace(std::string_view text) {
  const std::vector<CodePoint> points = decode(text);
  std::size_t first = 0, end = points.size();
  while (first < end && isWhitespace(points[first].value)) ++first;
  while (end > first && isWhitespace(points[end - 1].value)) --end;
  if (first == end) return {};
  // The points view the original text, so pointer differences give byte offsets, and the result
  // keeps the original bytes between the first and last character that is not whitespace.
  const std::size_t from = static_cast<std::size_t>(points[first].text.data() - text.data());
  const std::size_t to = static_cast<std::size_t>(points[end - 1].text.data() - text.data()) + points[end - 1].text.size();
  return std::string(text.substr(from, to - from));
}

// Folds the muted forms to uppercase first and records the muting in open, so one set of branches
// serves both: 'c' gives target 2 with open false, and 'r' a muted run. The text keeps the bytes
// as written.
DnaLetter parseDnaLetter(char32_t c, std::string_view text) {
  DnaLetter letter;
  letter.text = std::string(text);
  if (c >= 'a' && c <= 'z') {
    c = c - 'a' + 'A';
    letter.open = false;
  } else if (c == 0x131 || c == 0x17F) {
    c = c == 0x131 ? 'I' : 'S';
    letter.open = false;
  }
  // R lies between A and Z, so it must be tested before the general letter range.
  if (c == 'R') {
    letter.target = -1;
    letter.run = true;
  } else if (c == '<') {
    letter.target = -1;
    letter.reverse = true;
    letter.open = true;
  } else if (c >= 'A' && c <= 'Z') {
    letter.target = static_cast<double>(c - 'A');
  } else {
    // A '-' that is not the first character of its beat ends here: "A-B" passes the character
    // check in parseDna but fails as a letter.
    throw std::invalid_argument("Invalid DNA letter: " + shown(text));
  }
  return letter;
}

// Strips a single leading '-'. A piece that is only '-' yields a held beat without letters, which
// parseDna drops.
DnaBeat parseDnaBeat(std::string_view text) {
  DnaBeat beat;
  if (!text.empty() && text[0] == '-') {
    beat.held = true;
    text.remove_prefix(1);
  }
  for (const CodePoint& point : decode(text)) beat.letters.push_back(parseDnaLetter(point.value, point.text));
  return beat;
}

Dna parseDna(std::string_view input) {
  // The code points and pieces below are views into this string, so it has to live until the beats
  // are read; the letters keep their own copies.
  const std::string trimmed = trimWhitespace(input);
  if (trimmed.empty()) throw std::invalid_argument("Empty DNA string");
  const std::vector<CodePoint> points = decode(trimmed);
  if (points.size() > kMaxDnaCodePoints) throw std::invalid_argument("DNA string is too long");
  for (const CodePoint& point : points) {
    if (validated(point.value) == 0) throw std::invalid_argument("Invalid character in DNA string: " + shown(point.text));
  }
  std::vector<std::string_view> pieces;
  std::size_t pieceStart = 0;
  for (const CodePoint& point : points) {
    if (point.value != '.') continue;
    const auto at = static_cast<std::size_t>(point.text.data() - trimmed.data());
    pieces.push_back(std::string_view(trimmed).substr(pieceStart, at - pieceStart));
    pieceStart = at + 1;
  }
  pieces.push_back(std::string_view(trimmed).substr(pieceStart));
  while (!pieces.empty() && pieces.back().empty()) pieces.pop_back();
  // A string of dots alone leaves no pieces and ends here, while a lone "-" gets as far as the
  // last check.
  if (pieces.empty()) throw std::invalid_argument("No beats found in DNA string");
  Dna dna;
  for (const std::string_view piece : pieces) {
    DnaBeat beat = parseDnaBeat(piece);
    // An empty beat between dots is dropped and does not act as a rest: "A..B" has two beats, just
    // like "A.B".
    if (!beat.letters.empty()) dna.beats.push_back(std::move(beat));
  }
  if (dna.beats.empty()) throw std::invalid_argument("No valid beats found in DNA string");
  return dna;
}

// Times are fractions of the whole pattern. The Dna must have at least one beat, and with options,
// tempo and msPerUnit must not be zero once a run or reverse occurs.
Pattern layoutPattern(const Dna& dna, const std::optional<ScratchOptions>& options) {
  Pattern pattern;
  const auto beats = static_cast<int>(dna.beats.size());
  const double beatShare = 1.0 / beats;
  double beatLength = 1.0;
  if (options && options->beatLength && std::isfinite(*options->beatLength) && *options->beatLength > 0) {
    beatLength = *options->beatLength;
  }
  double position = 0.0;
  int index = 0;
  for (int i = 0; i < beats; ++i) {
    const DnaBeat& beat = dna.beats[static_cast<std::size_t>(i)];
    const auto n = static_cast<double>(beat.letters.size());
    // Each beat starts from its own multiple of the share, so rounding in the slots does not add
    // up across beats.
    double time = i * beatShare;
    for (std::size_t k = 0; k < beat.letters.size(); ++k) {
      const DnaLetter& letter = beat.letters[k];
      double slot = beatShare / n;
      // The first letter takes two of n + 1 parts: "-ABC" splits its beat into a half and two
      // quarters. A held beat with one letter fills the beat like any other.
      if (beat.held && beat.letters.size() >= 2) slot = (k == 0 ? 2 * beatShare : beatShare) / (n + 1);
      PatternSegment segment;
      segment.startTime = time;
      segment.endTime = time + slot;
      segment.startPos = position;
      if (letter.run || letter.reverse) {
        // Slot times beats is a length in beats, which 60 / tempo * 1000 turns into milliseconds
        // and msPerUnit into letter units. One beat at tempo 120 with msPerUnit 50 and beatLength
        // 1 travels 10 units.
        const double travel = options ? (segment.endTime - segment.startTime) * beats * beatLength * 60 /
                                            options->tempo * 1000 / options->msPerUnit
                                      : 0.0;
        segment.endPos = letter.run ? position + travel : position - travel;
      } else {
        segment.endPos = letter.target;
      }
      segment.open = letter.open;
      segment.index = index++;
      segment.run = letter.run;
      segment.reverse = letter.reverse;
      position = segment.endPos;
      time = segment.endTime;
      pattern.segments.push_back(segment);
    }
  }
  // Starting at 0 means positions are only ever raised. A reverse of 10 units followed by C runs
  // 0, -10, 2 and becomes 10, 0, 12.
  double lowest = 0.0;
  for (const PatternSegment& segment : pattern.segments) lowest = std::min({lowest, segment.startPos, segment.endPos});
  if (lowest < 0) {
    for (PatternSegment& segment : pattern.segments) {
      segment.startPos -= lowest;
      segment.endPos -= lowest;
    }
  }
  pattern.strokes = findStrokes(pattern.segments);
  pattern.beatCount = beats;
  return pattern;
}

// A stroke grows until the direction flips or a run or reverse interrupts it; those belong to no
// stroke. Strokes store places in the vector, which match segment.index as layoutPattern assigns
// it.
std::vector<Stroke> findStrokes(const std::vector<PatternSegment>& segments) {
  std::vector<Stroke> strokes;
  int first = -1;
  int direction = 0;
  const auto close = [&](int last) {
    const PatternSegment& a = segments[static_cast<std::size_t>(first)];
    const PatternSegment& b = segments[static_cast<std::size_t>(last)];
    strokes.push_back({first, last, a.startTime, b.endTime, a.startPos, b.endPos});
    first = -1;
  };
  for (int i = 0; i < static_cast<int>(segments.size()); ++i) {
    const PatternSegment& segment = segments[static_cast<std::size_t>(i)];
    if (segment.run || segment.reverse) {
      if (first >= 0) close(i - 1);
      continue;
    }
    // A segment that does not move has direction 0 and never ends a stroke. In "ACBB" the still A
    // joins the move to C, and the last B joins the move back.
    const int move = segment.endPos > segment.startPos ? 1 : (segment.endPos < segment.startPos ? -1 : 0);
    if (first < 0) {
      first = i;
      direction = move;
    } else if (direction != 0 && move != 0 && move != direction) {
      close(i - 1);
      first = i;
      direction = move;
    } else if (direction == 0) {
      // A stroke that has stood still so far takes its direction from the first segment that
      // moves.
      direction = move;
    }
  }
  if (first >= 0) close(static_cast<int>(segments.size()) - 1);
  return strokes;
}

const Stroke* strokeOf(const Pattern& pattern, int index) {
  // Strokes are in segment order: the one that may hold the index is the last starting at or before it.
  const auto after = std::upper_bound(pattern.strokes.begin(), pattern.strokes.end(), index,
                                      [](int value, const Stroke& stroke) { return value < stroke.firstSegment; });
  if (after == pattern.strokes.begin()) return nullptr;
  const Stroke& stroke = *(after - 1);
  // An index past the stroke's end belongs to a run or reverse. The returned pointer stays valid
  // only while pattern.strokes is unchanged.
  return index <= stroke.lastSegment ? &stroke : nullptr;
}

Pattern buildPattern(std::string_view dna, const std::optional<ScratchOptions>& options) {
  return layoutPattern(parseDna(dna), options);
}

}  // namespace tessaro::audio_engine::scratch
