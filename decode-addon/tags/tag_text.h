#pragma once
// Small conversions shared by the tag readers and writers.
#include <cstdint>
#include <optional>
#include <string>

#include <taglib/id3v2tag.h>
#include <taglib/tstring.h>

inline std::string utf8(const TagLib::String& text) { return text.to8Bit(true); }

inline TagLib::String fromUtf8(const std::string& text) { return TagLib::String(text, TagLib::String::UTF8); }

// A number read from text the way std::stoi reads it (leading space, sign, digits, anything after
// ignored); empty when there are no digits or the value does not fit 32 bits.
inline std::optional<std::int32_t> parseDecimal(const std::string& text) {
  try {
    return std::stoi(text);
  } catch (...) {
    return std::nullopt;
  }
}

// MP4 atom names that begin with the copyright sign, held as TagLib does (U+00A9 and three letters).
inline TagLib::String mp4Atom(const char* utf8Name) { return TagLib::String(utf8Name, TagLib::String::UTF8); }

// The frames of one ID in an ID3v2 tag, without adding an entry for an ID the tag lacks.
inline const TagLib::ID3v2::FrameList& framesOf(const TagLib::ID3v2::Tag* tag, const char* id) {
  static const TagLib::ID3v2::FrameList none;
  const TagLib::ID3v2::FrameListMap& frames = tag->frameListMap();
  const auto found = frames.find(TagLib::ByteVector(id));
  return found == frames.end() ? none : found->second;
}
