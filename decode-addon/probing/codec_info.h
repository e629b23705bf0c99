#pragma once
// The facts of an audio stream's codec, as the probe and the stream information report them.
#include <cstdint>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

struct CodecInfo {
  std::string codecName;
  std::int64_t codecId = 0;
  std::int32_t sampleRate = 0;
  std::int32_t channels = 0;
  std::int64_t bitRate = 0;
  std::int32_t frameSize = 0;
  std::uint64_t channelLayout = 0;
  std::int32_t sampleFormat = AV_SAMPLE_FMT_FLTP;
  std::vector<std::uint8_t> extraData;
  std::int32_t timeBaseDen = 0;
  std::int32_t timeBaseNum = 0;
  std::int32_t streamIndex = -1;
  // False for codecs whose frames decode independently enough to restart anywhere (PCM, MP3, AAC,
  // FLAC and the like); true for the rest.
  bool statefulCodec = true;

  // The facts of a stream; a missing sample format (-1) is reported as planar float (8).
  static CodecInfo of(const AVStream* stream);
};
