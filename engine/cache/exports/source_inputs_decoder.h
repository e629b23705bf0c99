#pragma once
// The part of an export's source inputs that turns source files into audio: it opens each source
// (decoded whole, read in place, or decoded as a stream of chunks), runs the decoder threads that
// open queued sources and decode streamed chunks ahead of the render, and counts the decoded bytes
// it holds (internal to the source inputs).
//
// Locks: the decoder's mutex guards the entries, both queues, the opened keys and the threads; each
// stream has a mutex of its own. Where both are held the decoder's comes first, and the decoder's
// is never taken while a stream's is held. The source inputs' stream lock is taken last.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/media-input/file_locator.h"
#include "engine/cache/exports/source_inputs.h"
#include "engine/codec/decoding/audio_decoder.h"
#include "engine/codec/ffmpeg/source_file.h"
#include "engine/core/threads/cancellation_token.h"
#include "engine/core/memory/memory_account.h"

namespace tessaro::audio_engine::render {

class SourceInputs::Decoder {
 public:
  enum State : std::int32_t { idle = 0, queued = 1, opening = 2, opened = 3, loaded = 4, unloaded = 5 };

  // Decoded plane bytes held now, and the most ever held at once.
  struct Held {
    std::atomic<std::int64_t> current{0};
    std::atomic<std::int64_t> peak{0};
  };

  struct Chunk {
    std::int64_t firstFrame = 0;
    std::int64_t frames = 0;
    SharedPlane left, right;
    bool published = false;
  };

  struct Stream {
    std::string key;
    // The file its first decoder opened, which a restart reads too; a streamed track's URL.
    codec::SourceFile source{std::string()};
    double rate = 0;
    std::uint32_t owner = 0;
    std::mutex mutex;
    std::condition_variable changed;
    std::unique_ptr<codec::AudioDecoder> decoder;  // incremental; gone once done
    std::vector<Chunk> chunks;
    std::int64_t decodedThrough = 0;
    std::int64_t wantedThrough = 0;
    std::int64_t keepFrom = 0;
    std::int64_t droppedThrough = 0;
    bool done = false;
    bool busy = false;
    bool stopped = false;
    std::string message;
    // Its decoder met samples that were not finite numbers; read without the stream's mutex.
    std::atomic<bool> nonFinite{false};
  };

  // One opening's result, and what an entry holds.
  struct Opening {
    SharedPlane left, right;
    std::shared_ptr<const synth::BlockFrames> frames;
    std::shared_ptr<Stream> stream;
    // The file every reader of it reads (none for a stream URL): what it still owes a check of the
    // audio read is checked once the render is done with the source.
    std::shared_ptr<const media::HeldFile> file;
    std::string message;
    bool nonFinite = false;
  };

  struct Entry {
    std::int32_t state = idle;
    std::string path;
    Opening result;
    // The file the path led to when the export began; none for a stream or a file missing then.
    std::optional<media::FileLocator> identity;
    // The file of a source the render unloaded, kept for the check of what it owes, made off the
    // render thread: when the source is opened again, else by SourceInputs::checkHeldFiles.
    std::shared_ptr<const media::HeldFile> unloadedFile;
    // A load waits for this queued source: the decoder threads open it before anything else.
    bool awaited = false;
  };

  Decoder(SourceInputs& inputs, core::CancellationToken cancellation, std::function<bool()> cancelTest = {});
  ~Decoder();

  // Wraps the plane so that its capacity counts in held and is booked (sources, heap) while any
  // copy of the pointer lives.
  static SharedPlane hold(std::vector<float> plane, const std::shared_ptr<Held>& held, std::uint32_t owner);
  // Hands the plane to the sink (empty: drops it here); a plane of hold's whose last owner this
  // was counts as no longer held at once.
  static void discardPlane(const synth::DiscardSink& sink, SharedPlane& plane) noexcept;
  // Both planes of a source or chunk (the same one for mono).
  static void discardPlanes(const synth::DiscardSink& sink, SharedPlane& left, SharedPlane& right) noexcept;

  // Opens the source, once more when its file changed while it was opened (up to kOpenAttempts), and
  // when it failed without a change its times show: such a file is one that cannot be decoded only
  // when it fails again, after a rest, on the same bytes (told by its times and a sample of them).
  // A file the path led to when the export began and that it leads to no more is looked for under
  // its new name in its folder; moved elsewhere or removed, it fails the export, naming it. A
  // rewrite in place of the file by another program is waited for while it shows progress; one that
  // shows none fails the export, naming the file. A cancel (cancelled) ends every wait of it at once,
  // the result a note "cannot decode <path>: cancelled".
  Opening open(const std::string& key, double rate, const std::string& path,
               const std::optional<media::FileLocator>& identity);
  // Whether the openings are to end: the export was cancelled (its token, or its cancel test, which
  // then cancels the token too), or the inputs stop.
  bool cancelled() const;
  // Waits for `pause`, or less: false once cancelled says so, which the inputs' stop wakes at once
  // and the export's cancel within kCancelLooks.
  bool rest(std::chrono::nanoseconds pause);
  // One attempt over the source's file held open (a stream URL: its path); throws what the
  // source's opening throws.
  Opening openOnce(const std::string& key, double rate, const codec::SourceFile& source);
  // Starts one more decoder thread when fewer than the maximum run; under the mutex.
  void startThreadIfNeeded();
  // Puts the stream on the stream queue; takes the mutex, so the stream's must not be held.
  void queueStream(const std::shared_ptr<Stream>& stream);
  // Decodes one chunk; true when the stream needs more.
  bool decodeChunk(Stream& stream);
  // Frees the stream cache blocks of the stream's published chunks and the chunks' planes from
  // `before` on (all: before = max), with the stream's mutex held.
  void freeChunks(Stream& stream, std::int64_t before);
  void threadLoop(std::int32_t number);
  // The queued source the decoder threads open next: an awaited one first, else the queue's first.
  std::size_t takeQueuedSource();
  // Checks what the source's file still owes a check, whatever its looks' budget; audio read from it
  // that changed since, or a file lost meanwhile, records the export's failure, naming the path.
  void checkFile(const media::HeldFile& file, const std::string& path);

  SourceInputs& inputs;
  const core::CancellationToken cancellation;
  const std::function<bool()> cancelTest;
  std::map<std::string, std::size_t, std::less<>> index;
  std::vector<Entry> entries;
  std::uint32_t maximumThreads = 1;
  std::atomic<bool> inPlaceReads{true};
  std::atomic<bool> streamDecoding{true};
  std::deque<std::shared_ptr<Stream>> streamQueue;
  const std::shared_ptr<InPlaceReads> inPlace = std::make_shared<InPlaceReads>();
  std::vector<std::string> openedKeys;
  const std::shared_ptr<Held> held = std::make_shared<Held>();
  mutable std::mutex mutex;
  std::condition_variable changed;
  std::deque<std::size_t> sourceQueue;
  // Queued sources a load waits for (Entry::awaited).
  std::size_t awaitedSources = 0;
  std::atomic<std::int64_t> restarts{0};
  bool stop = false;
  std::atomic<bool> stopping{false};  // stop, readable without the mutex by waits for streams
  std::atomic<double> streamWaitSeconds{600};
  std::vector<std::thread> threads;

  static constexpr int kOpenAttempts = 6;
  static constexpr std::chrono::milliseconds kOpenRetryPause{25};  // times the attempt's number
  // How long a file whose opening failed with no change shown by its times must have gone without a
  // change before the attempt that may find it one that cannot be decoded.
  static constexpr std::chrono::seconds kUndecodableAfterRest{1};
  // How often a rest asks the export's cancel test, which nothing can wake.
  static constexpr std::chrono::milliseconds kCancelLooks{20};
  static constexpr std::int64_t kChunkFrames = 524288;
  static constexpr std::int64_t kAheadFrames = 1048576;
};

}  // namespace tessaro::audio_engine::render
