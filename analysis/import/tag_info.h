#pragma once
// What one file says about itself: its tags, stream facts and cover picture.
#include <cstdint>
#include <string>
#include <vector>

namespace tessaro::inference::import {

struct TagInfo {
  std::string title, artist, album, albumArtist, genre, date, comment, tagBpm, tagKey, label, isrc, track, year;
  std::vector<std::uint8_t> coverArt;
  std::string coverMime;
  double duration = 0.0;
  std::string codec;
  std::int32_t sampleRate = 0;
  std::int32_t channels = 0;
  std::int64_t bitRate = 0;
};

}  // namespace tessaro::inference::import
