/*
 * Rescales input sample counts, and the delay swresample holds, to output frames, counting a part
 * of a frame as a whole one.
 */
#include "engine/codec/resample/resample_room.h"

extern "C" {
#include <libavutil/mathematics.h>
}

namespace tessaro::audio_engine::codec {

std::int64_t resampleRoom(SwrContext* resampler, std::int64_t samples, int inputRate, int outputRate) noexcept {
  std::int64_t room = av_rescale_rnd(samples, outputRate, inputRate, AV_ROUND_UP);
  // The delay is asked for in input-rate samples, so it rescales as the samples do: 100 from 8000
  // Hz to 44100 gives 552.
  const std::int64_t delay = swr_get_delay(resampler, inputRate);
  if (delay > 0) room += av_rescale_rnd(delay, outputRate, inputRate, AV_ROUND_UP);
  return room;
}

std::int64_t drainRoom(SwrContext* resampler, int inputRate, int outputRate) noexcept {
  const std::int64_t delay = swr_get_delay(resampler, inputRate);
  if (delay <= 0) return 0;
  return av_rescale_rnd(delay, outputRate, inputRate, AV_ROUND_UP);
}

}  // namespace tessaro::audio_engine::codec
