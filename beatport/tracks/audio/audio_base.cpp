/*
 * Opens a track's bytes for decoding in one pass: the constructor opens the input, reads the
 * stream information, picks the best audio stream and opens a decoder for it. A failure at any of
 * these steps throws AudioContextException, so a constructed object holds both an open input and
 * an open decoder. Derived classes reach these through the protected accessors and ask
 * requireAudioStream() for the stream's index, which is looked up again and not stored.
 */
#include "beatport/tracks/audio/audio_base.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <memory>
#include <stdexcept>

#include "beatport/tracks/audio/audio_context_exception.h"
#include "common/media-input/media_input_error.h"
#include "engine/codec/ffmpeg/memory_cursor.h"
#include "platform/os/threads/processor_affinity.h"

namespace {

const char* openFailureText(tessaro::media::MediaInputError::Stage stage) {
  using Stage = tessaro::media::MediaInputError::Stage;
  switch (stage) {
    case Stage::AllocateIoBuffer: return "Could not allocate AVIO context buffer";
    case Stage::AllocateIoContext: return "Could not allocate AVIO context";
    case Stage::AllocateFormatContext: return "Could not allocate format context";
    // Leaves the switch to share the general text below with any value that has no case.
    case Stage::Open: break;
  }
  return "Could not open input";
}

// Both -1 values leave the choice to FFmpeg: no wanted stream and no related one. The constructor
// and requireAudioStream() both choose through this function, so the index belongs to the stream
// the decoder was opened for. Negative if there is no audio stream.
int findBestAudioStream(AVFormatContext* format) {
  return av_find_best_stream(format, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
}

}  // namespace

AudioBase::AudioBase(const std::vector<std::uint8_t>& bytes) {
  tessaro::media::MediaInputOptions options;
  options.formatOptions = {{"analyzeduration", "0"}};
  options.ioBufferSize = 131072;
  try {
    input_.emplace(tessaro::media::MediaInput::openSource(
        std::make_unique<tessaro::audio_engine::codec::MemoryCursor>(bytes.data(),
                                                                     static_cast<std::int64_t>(bytes.size())),
        options));
  } catch (const tessaro::media::MediaInputError& failure) {
    throw AudioContextException(openFailureText(failure.stage()));
  }
  AVFormatContext* format = input_->context();
  if (avformat_find_stream_info(format, nullptr) < 0) throw AudioContextException("Could not find stream information");
  const int stream = findBestAudioStream(format);
  if (stream < 0) throw AudioContextException("Could not find audio stream");
  const AVCodecParameters* parameters = format->streams[stream]->codecpar;
  const AVCodec* codec = avcodec_find_decoder(parameters->codec_id);
  if (codec == nullptr) throw AudioContextException("Could not find codec");
  decoder_.reset(avcodec_alloc_context3(codec));
  if (!decoder_) throw AudioContextException("Could not allocate codec context");
  // The decoder needs the stream's parameters, such as codec-specific header data, before it is
  // opened.
  if (avcodec_parameters_to_context(decoder_.get(), parameters) < 0) {
    throw AudioContextException("Could not copy codec parameters to context");
  }
  // Has to be set before avcodec_open2(), which sets up the decoder's threads from it.
  decoder_->thread_count = tessaro::platform::os::allowedProcessorCount();
  if (avcodec_open2(decoder_.get(), codec, nullptr) < 0) throw AudioContextException("Could not open codec");
}

int AudioBase::requireAudioStream() const {
  // Checked first because the stream search reads the format context.
  if (!decoder_ || formatContext() == nullptr) throw std::runtime_error("Audio input not initialized");
  const int stream = findBestAudioStream(formatContext());
  if (stream < 0) throw std::runtime_error("Audio stream not found");
  return stream;
}
