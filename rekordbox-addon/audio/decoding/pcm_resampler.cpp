/*
 * Converts stereo PCM to another rate by one of two paths, chosen in resamplePcm by whether the
 * emulated converter takes both rates. Either path writes into an output already sized and zeroed,
 * and treats input outside the window [start, end) as silence, so output sample 0 still stands for
 * input sample 0. The kernel path splits the output into independent blocks for parallel workers,
 * while the FFmpeg path is a sequential stream through one resampler.
 */
#include "rekordbox-addon/audio/decoding/pcm_resampler.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/mathematics.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include "rekordbox-addon/audio/block_workers.h"
#include "rekordbox-addon/audio/decoding/ffmpeg_objects.h"

namespace tessaro::exporter::rekordbox {
namespace {

constexpr std::int64_t kOutputBlock = 16384;
constexpr int kSilentChunk = 4096;
constexpr int kInputChunk = 65536;
constexpr int kMaxSilentTailChunks = 64;

std::runtime_error resampleError(std::int32_t from, std::int32_t to) {
  return std::runtime_error("could not resample " + std::to_string(from) + " Hz audio to " + std::to_string(to) + " Hz");
}

// FFmpeg's resampler with 16-bit planar input and output and a float inside.
class FfmpegFallback {
 public:
  FfmpegFallback(std::int32_t from, std::int32_t to, PcmAudio& out) : from_(from), to_(to), out_(out) {
    AVChannelLayout stereo{};
    av_channel_layout_from_mask(&stereo, AV_CH_LAYOUT_STEREO);
    SwrContext* resampler = nullptr;
    if (swr_alloc_set_opts2(&resampler, &stereo, AV_SAMPLE_FMT_S16P, to, &stereo, AV_SAMPLE_FMT_S16P, from, 0,
                            nullptr) < 0) {
      swr_free(&resampler);
      throw resampleError(from, to);
    }
    // Ownership passes to the member before the next possible throw, so a failing constructor
    // still releases the resampler.
    resampler_.reset(resampler);
    // The internal format has to be set before swr_init, which settles the conversion from the
    // options.
    if (av_opt_set_sample_fmt(resampler, "internal_sample_fmt", AV_SAMPLE_FMT_FLTP, 0) < 0 || swr_init(resampler) < 0) {
      throw resampleError(from, to);
    }
  }

  // Feeds `count` samples of both channels (null: silence); false once a call has failed.
  bool feed(const std::int16_t* left, const std::int16_t* right, int count) {
    if (failed_) return false;
    const int room = swr_get_out_samples(resampler_.get(), count);
    if (room < 0) return fail();
    // The buffers only grow, and the extra element keeps them from being empty when the bound is
    // 0.
    if (left_.size() < static_cast<std::size_t>(room) + 1) {
      left_.resize(static_cast<std::size_t>(room) + 1);
      right_.resize(static_cast<std::size_t>(room) + 1);
    }
    std::uint8_t* out[2] = {reinterpret_cast<std::uint8_t*>(left_.data()), reinterpret_cast<std::uint8_t*>(right_.data())};
    // A null input to swr_convert would flush the resampler, so silence is passed as real zeros.
    // The zero buffer holds kSilentChunk samples, the largest count allowed with null pointers.
    const std::uint8_t* in[2] = {reinterpret_cast<const std::uint8_t*>(left != nullptr ? left : silence_.data()),
                                 reinterpret_cast<const std::uint8_t*>(right != nullptr ? right : silence_.data())};
    const int delivered = swr_convert(resampler_.get(), out, room + 1, in, count);
    if (delivered < 0) return fail();
    const std::int64_t length = out_.frames();
    // Whatever the resampler delivers beyond the planned length is dropped, so written_ never
    // passes out.frames().
    const std::int64_t copied = std::min<std::int64_t>(delivered, length - written_);
    if (copied > 0) {
      std::copy_n(left_.data(), copied, out_.left.data() + written_);
      std::copy_n(right_.data(), copied, out_.right.data() + written_);
      written_ += copied;
    }
    return true;
  }

  bool feedSilence(std::int64_t count) {
    for (; count > 0; count -= kSilentChunk) {
      if (!feed(nullptr, nullptr, static_cast<int>(std::min<std::int64_t>(count, kSilentChunk)))) return false;
    }
    return true;
  }

  std::int64_t written() const noexcept { return written_; }
  // Failure is only recorded while feeding; the feeding loops stop at the first false, and the
  // exception is raised here.
  void finish() const {
    if (failed_) throw resampleError(from_, to_);
  }

 private:
  bool fail() {
    failed_ = true;
    return false;
  }

  std::int32_t from_;
  std::int32_t to_;
  PcmAudio& out_;
  ResamplerPtr resampler_;
  std::vector<std::int16_t> silence_ = std::vector<std::int16_t>(kSilentChunk, 0);
  std::vector<std::int16_t> left_;
  std::vector<std::int16_t> right_;
  std::int64_t written_ = 0;
  bool failed_ = false;
};

void resampleWithFfmpeg(const PcmAudio& in, std::int64_t start, std::int64_t end, PcmAudio& out) {
  FfmpegFallback fallback(in.sampleRate, out.sampleRate, out);
  // Skipping the samples before start would shift the whole output earlier, so they are fed as
  // silence.
  bool going = fallback.feedSilence(start);
  for (std::int64_t i = start; going && i < end; i += kInputChunk) {
    const int count = static_cast<int>(std::min<std::int64_t>(kInputChunk, end - i));
    going = fallback.feed(in.left.data() + i, in.right.data() + i, count);
  }
  // The filter holds back its last samples until more input arrives, and silence pushes them out.
  // At most 64 * 4096 = 262144 samples are fed, so the loop ends even if the output never fills;
  // the rest stays zero.
  for (int round = 0; going && round < kMaxSilentTailChunks && fallback.written() < out.frames(); ++round) {
    going = fallback.feed(nullptr, nullptr, kSilentChunk);
  }
  fallback.finish();
}

}  // namespace

void convertWithKernel(const SrcKernel& kernel, const PcmAudio& in, std::int64_t start, std::int64_t end,
                       PcmAudio& out, SrcLoopFunction loop) {
  const std::int64_t phases = kernel.phases;
  const std::int64_t step = kernel.inputStep;
  // Unrounded decoder samples are preferred when present; both float vectors must then cover every
  // index below end.
  const bool fromFloat = !in.leftFloat.empty();
  const std::int64_t length = out.frames();
  // Rounds up so that a short last block counts: 40000 outputs make 3 blocks.
  const std::int64_t blocks = (length + kOutputBlock - 1) / kOutputBlock;
  // Every output block reads its own input window, so the blocks are converted side by side.
  const std::size_t workers = blockWorkers(blocks);
  std::vector<std::vector<float>> lefts(workers);
  std::vector<std::vector<float>> rights(workers);
  forEachBlock(blocks, workers, [&](std::size_t worker, std::int64_t index) {
    std::vector<float>& left = lefts[worker];
    std::vector<float>& right = rights[worker];
    const std::int64_t block = index * kOutputBlock;
    const std::int64_t blockEnd = std::min(block + kOutputBlock, length);
    // The window runs from the oldest tap of the block's first output to the newest tap of its
    // last. For 44100 to 48000 Hz (step 882, phases 960), block 0 reads -28 to 15051, and block 1
    // starts at 16384 * 882 / 960 - 28 = 15024.
    const std::int64_t first = block * step / phases - (kSrcTaps - 1);
    const std::int64_t last = step * (blockEnd - 1) / phases;
    left.assign(static_cast<std::size_t>(last - first + 1), 0.0f);
    right.assign(left.size(), 0.0f);
    // Samples outside the audio window are silence to the converter.
    const std::int64_t from = std::max(first, start);
    const std::int64_t to = std::min(last + 1, end);
    for (std::int64_t i = from; i < to; ++i) {
      const auto slot = static_cast<std::size_t>(i - first);
      if (fromFloat) {
        left[slot] = in.leftFloat[static_cast<std::size_t>(i)];
        right[slot] = in.rightFloat[static_cast<std::size_t>(i)];
      } else {
        // Scales to -1 up to just below 1, the range that toSample in the loops multiplies back by
        // 32768.
        left[slot] = static_cast<float>(in.left[static_cast<std::size_t>(i)]) * 0x1p-15f;
        right[slot] = static_cast<float>(in.right[static_cast<std::size_t>(i)]) * 0x1p-15f;
      }
    }
    loop(kernel, left.data(), right.data(), first, block, blockEnd, out);
  });
}

PcmAudio resamplePcm(const PcmAudio& pcm, const AnalysisTimeline& timeline, std::int32_t rate) {
  PcmAudio out;
  out.sampleRate = rate;
  out.channels = pcm.channels;
  out.reader = pcm.reader;
  out.firstPacketOffset = pcm.firstPacketOffset;
  out.lastPacketOffset = pcm.lastPacketOffset;
  const std::int64_t n = pcm.frames();
  // Rounds up so that a final fraction of a sample is kept: 100 samples from 44100 to 48000 Hz
  // give 109.
  const std::int64_t length = av_rescale_rnd(n, rate, pcm.sampleRate, AV_ROUND_UP);
  out.left.assign(static_cast<std::size_t>(length), 0);
  out.right.assign(static_cast<std::size_t>(length), 0);
  if (n == 0) return out;

  const std::int64_t start = std::min(n, std::max<std::int64_t>(0, timeline.audioBegin));
  // Without a frame map audioEnd is ignored and the audio runs to the end of the PCM. The clamps
  // keep 0 <= start <= end <= n, so neither path reads past the vectors.
  const std::int64_t end = timeline.frameMapped ? std::min(n, std::max(start, timeline.audioEnd)) : n;
  if (rekordboxRateSupported(pcm.sampleRate) && rekordboxRateSupported(rate)) {
    const auto kernel = getSrcKernel(pcm.sampleRate, rate);
    convertWithKernel(*kernel, pcm, start, end, out, srcLoops().front().function);
  } else {
    resampleWithFfmpeg(pcm, start, end, out);
  }
  return out;
}

}  // namespace tessaro::exporter::rekordbox
