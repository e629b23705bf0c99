/*
 * Takes a track's length and codec facts from the opened container, in the constructor, so a
 * finished object is always probed.
 */
#include "decode-addon/probing/audio_duration.h"

#include <stdexcept>

AudioDuration::AudioDuration(const std::string& path) : AudioBase(path, 0) { probe(); }

AudioDuration::AudioDuration(const std::vector<std::uint8_t>& bytes) : AudioBase(bytes, 0) { probe(); }

void AudioDuration::probe() {
  const int streamIndex = bestAudioStream();
  if (streamIndex < 0) throw std::runtime_error("Could not find audio stream");
  const AVStream* stream = formatContext()->streams[streamIndex];
  codec_ = CodecInfo::of(stream);
  totalPts_ = stream->duration;
  duration_ = (double(stream->time_base.num) / double(stream->time_base.den)) * double(stream->duration);
  // An unset stream duration is a large negative number and fails this test too. The container
  // counts microseconds: 2500000 gives 2.5 seconds.
  if (!(duration_ > 0) && formatContext()->duration > 0) {
    duration_ = double(formatContext()->duration) / 1000000.0;
    totalPts_ = formatContext()->duration;
  }
}
