#pragma once
// Reading DNA strings and laying them out as patterns.
//
// Characters (by Unicode code point; lowercase is the muted form of a letter): A to Q and S to Z
// move the record to the letter's position (A 0 to Z 25) during the letter's slot; R runs forward
// at normal speed, < backward; ı (U+0131) and ſ (U+017F) are muted I and S; '.' separates beats;
// '-' as a beat's first character makes its first letter last twice as long as each other.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/scratch/patterns/dna.h"
#include "engine/scratch/patterns/pattern.h"
#include "engine/scratch/rendering/scratch_options.h"

namespace tessaro::audio_engine::scratch {

// Longest DNA string accepted, in code points.
inline constexpr std::size_t kMaxDnaCodePoints = 1024;

// Throws std::invalid_argument with "Empty DNA string", "DNA string is too long", "Invalid
// character in DNA string: " + the character, "No beats found in DNA string", "Invalid DNA
// letter: " + the character or "No valid beats found in DNA string".
Pattern buildPattern(std::string_view dna, const std::optional<ScratchOptions>& options = std::nullopt);
Dna parseDna(std::string_view dna);
// Without options, run and reverse letters do not move the record.
Pattern layoutPattern(const Dna& dna, const std::optional<ScratchOptions>& options = std::nullopt);
std::vector<Stroke> findStrokes(const std::vector<PatternSegment>& segments);
// The stroke that holds the segment of that index, or none.
const Stroke* strokeOf(const Pattern& pattern, int segmentIndex);

std::string trimWhitespace(std::string_view text);
DnaBeat parseDnaBeat(std::string_view beat);
DnaLetter parseDnaLetter(char32_t codePoint, std::string_view text);

}  // namespace tessaro::audio_engine::scratch
