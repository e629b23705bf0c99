#include "common/media-input/media_input.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/mem.h>
}

#include <cerrno>
#include <cstddef>
#include <mutex>

#include "common/file-replacement/interrupted_rewrite.h"
#include "common/file-replacement/unmended_rewrite.h"
#include "common/long-paths/local_file.h"
#include "common/media-input/descriptor_source.h"
#include "common/media-input/held_file_source.h"
#include "common/media-input/media_input_error.h"

namespace tessaro::media {
namespace {

constexpr const char* kAudioDemuxers = "mp3,mov,aac,flac,ogg,wav,w64,aiff,caf,matroska,asf,ape,wv,mpc,mpc8,tta,au";
constexpr const char* kAudioAndVideoDemuxers =
    "mp3,mov,aac,flac,ogg,wav,w64,aiff,caf,matroska,asf,ape,wv,mpc,mpc8,tta,au,avi,flv,mpeg,mpegts";

// A demuxer that tries to open another resource (a playlist entry, a referenced file) gets nothing.
int refuseNestedOpen(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**) { return AVERROR(EPERM); }

int readSource(void* opaque, std::uint8_t* buffer, int size) {
  return static_cast<ByteSource*>(opaque)->read(buffer, size);
}

std::int64_t seekSource(void* opaque, std::int64_t offset, int whence) {
  return static_cast<ByteSource*>(opaque)->seek(offset, whence);
}

struct DictionaryGuard {
  AVDictionary* entries = nullptr;
  ~DictionaryGuard() { av_dict_free(&entries); }
};

// FFmpeg sizes some buffers from a length a file declares before it reads them (a WAV INFO entry
// claiming 1.8 GB in a file of 1 KB): none of its allocations in this process may pass this, far
// above a decoded frame or packet of any input we read (FFmpeg's own cap is INT_MAX).
constexpr std::size_t kLargestFfmpegAllocation = std::size_t(512) << 20;

AVFormatContext* allocateGuardedContext(DemuxerSet demuxers) {
  static std::once_flag capped;
  std::call_once(capped, [] { av_max_alloc(kLargestFfmpegAllocation); });
  AVFormatContext* context = avformat_alloc_context();
  if (context == nullptr) throw MediaInputError(MediaInputError::Stage::AllocateFormatContext, 0);
  context->format_whitelist = av_strdup(MediaInput::allowedDemuxers(demuxers));
  context->protocol_whitelist = av_strdup("file");
  context->io_open = refuseNestedOpen;
  if (context->format_whitelist == nullptr || context->protocol_whitelist == nullptr) {
    avformat_free_context(context);
    throw MediaInputError(MediaInputError::Stage::AllocateFormatContext, 0);
  }
  return context;
}

// Opens the input of a context whose I/O is already set; frees the context on failure.
void openContext(AVFormatContext*& context, const char* url, const MediaInputOptions& options) {
  DictionaryGuard formatOptions;
  for (const auto& [key, value] : options.formatOptions) {
    av_dict_set(&formatOptions.entries, key.c_str(), value.c_str(), 0);
  }
  const int result = avformat_open_input(&context, url, options.format, &formatOptions.entries);
  if (result < 0) throw MediaInputError(MediaInputError::Stage::Open, result);
}

void releaseIo(AVIOContext*& io) noexcept {
  if (io == nullptr) return;
  av_freep(&io->buffer);
  avio_context_free(&io);
}

}  // namespace

const char* MediaInput::allowedDemuxers(DemuxerSet demuxers) noexcept {
  return demuxers == DemuxerSet::AudioAndVideo ? kAudioAndVideoDemuxers : kAudioDemuxers;
}

MediaInput MediaInput::openPath(const std::string& utf8Path, const MediaInputOptions& options,
                                const files::CancelTest& cancelled) {
  // A rewrite in place that a kill stopped is finished before the file is read, and one under way
  // waited for, since the reads take no lock; a file it tore that cannot be mended now is not read.
  try {
    if (files::finishInterruptedRewrite(utf8Path, files::LockWait::throughRewriteInPlace, cancelled) == files::Finish::cancelled) {
      throw MediaInputError(MediaInputError::Stage::Open, AVERROR(ECANCELED));
    }
  } catch (const files::UnmendedRewrite& unmended) {
    throw MediaInputError(MediaInputError::Stage::Open, AVERROR(unmended.code().value()));
  }
  // FFmpeg reads the descriptor that the regular-file check was made on (opened without blocking, so
  // a FIFO or a device is refused, not waited on): a path swapped after the check is never read.
  const int descriptor = paths::openDescriptor(utf8Path, paths::FileAccess::ReadOnly);
  if (descriptor < 0) throw MediaInputError(MediaInputError::Stage::Open, AVERROR(errno));
  // The name only guides the format probe by its extension; "file:" keeps it from naming a protocol.
  return openSourceNamed(std::make_unique<DescriptorSource>(descriptor), ("file:" + utf8Path).c_str(), options);
}

MediaInput MediaInput::openHeld(std::shared_ptr<const HeldFile> file, const MediaInputOptions& options) {
  const std::string name = "file:" + file->path();
  return openSourceNamed(std::make_unique<HeldFileSource>(std::move(file)), name.c_str(), options);
}

MediaInput MediaInput::openSource(std::unique_ptr<ByteSource> source, const MediaInputOptions& options) {
  return openSourceNamed(std::move(source), nullptr, options);
}

MediaInput MediaInput::openFileSource(std::unique_ptr<ByteSource> source, const std::string& utf8Path,
                                      const MediaInputOptions& options) {
  return openSourceNamed(std::move(source), ("file:" + utf8Path).c_str(), options);
}

MediaInput MediaInput::openSourceNamed(std::unique_ptr<ByteSource> source, const char* name,
                                       const MediaInputOptions& options) {
  auto* buffer = static_cast<std::uint8_t*>(av_malloc(static_cast<std::size_t>(options.ioBufferSize)));
  if (buffer == nullptr) throw MediaInputError(MediaInputError::Stage::AllocateIoBuffer, 0);
  AVIOContext* io = avio_alloc_context(buffer, options.ioBufferSize, 0, source.get(), readSource, nullptr, seekSource);
  if (io == nullptr) {
    av_free(buffer);
    throw MediaInputError(MediaInputError::Stage::AllocateIoContext, 0);
  }
  AVFormatContext* context = nullptr;
  try {
    context = allocateGuardedContext(options.demuxers);
    context->pb = io;
    context->flags |= AVFMT_FLAG_CUSTOM_IO;
    openContext(context, name, options);
  } catch (...) {
    releaseIo(io);
    throw;
  }
  return MediaInput(context, std::move(source));
}

MediaInput::MediaInput(AVFormatContext* context, std::unique_ptr<ByteSource> source) noexcept
    : context_(context), source_(std::move(source)) {}

MediaInput::MediaInput(MediaInput&& other) noexcept
    : context_(std::exchange(other.context_, nullptr)), source_(std::move(other.source_)) {}

MediaInput& MediaInput::operator=(MediaInput&& other) noexcept {
  if (this != &other) {
    close();
    context_ = std::exchange(other.context_, nullptr);
    source_ = std::move(other.source_);
  }
  return *this;
}

MediaInput::~MediaInput() { close(); }

void MediaInput::close() noexcept {
  if (context_ != nullptr) {
    AVIOContext* io = context_->pb;
    context_->pb = nullptr;
    avformat_close_input(&context_);
    releaseIo(io);
  }
  source_.reset();
}

}  // namespace tessaro::media
