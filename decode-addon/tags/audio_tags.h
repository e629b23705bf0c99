#pragma once
// The tag record between the tag functions and the TagLib readers and writers. Texts are UTF-8; an
// empty text is an absent field, and so is 0 for the integers, except the rating, which is absent
// only when it holds no value (0 stars is a rating).
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

struct CoverArtData {
  std::vector<std::uint8_t> data;  // the picture is present exactly when this is not empty
  std::string mimeType;
  std::string description;
  std::int32_t type = 0;  // ID3v2 APIC / FLAC picture type: 3 front cover, 0 other
};

struct GeobObject {
  std::vector<std::uint8_t> data;
  std::string mimeType;
  std::string name;
  std::string description;
};

struct AudioTags {
  std::string title;
  std::string artist;
  std::string album;
  std::string comment;
  std::string genre;
  std::string label;
  std::string isrc;
  std::string key;
  std::string releaseDate;
  std::int32_t year = 0;
  std::int32_t track = 0;
  std::int32_t bpm = 0;
  std::int32_t duration = 0;  // seconds, from the audio properties (reading only)
  std::optional<std::int32_t> rating;
  std::int32_t bitrate = 0;     // kbit/s (reading only)
  std::int32_t sampleRate = 0;  // Hz (reading only)
  std::string tagType;          // "ID3", "MP4", "VORBIS" or "UNKNOWN" (reading only)
  CoverArtData coverArt;
  std::vector<GeobObject> geob;
  std::map<std::string, std::string> other;
};
