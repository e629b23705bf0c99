#include "engine/cache/exports/source_inputs_decoder.h"

#include <algorithm>
#include <exception>
#include <limits>
#include <optional>
#include <stdexcept>
#include <thread>
#include <utility>

#include "common/file-replacement/stalled_rewrite.h"
#include "engine/cache/exports/converted_frames.h"
#include "engine/cache/exports/file_frames.h"
#include "engine/codec/pcm/pcm_file.h"
#include "engine/streaming/registry/stream_registry.h"
#include "engine/core/math/checked_conversions.h"
#include "engine/core/threads/thread_category.h"
#include "engine/core/threads/thread_names.h"
#include "engine/core/trace/trace_scope.h"

namespace tessaro::audio_engine::render {
namespace {

// Deletes a decoded plane, and keeps its bytes booked while the plane lives: an owner that hands
// the plane over to be freed elsewhere counts them as let go of at once (settle).
struct HeldPlaneDeleter {
  std::shared_ptr<SourceInputs::Decoder::Held> held;
  std::int64_t bytes = 0;
  core::memory::Account account;
  bool settled = false;

  void settle() noexcept {
    if (std::exchange(settled, true)) return;
    held->current.fetch_sub(bytes);
  }
  void operator()(const std::vector<float>* plane) noexcept {
    settle();
    delete plane;
  }
};

// How long until the file's last change (as it was opened) lies kUndecodableAfterRest in the past;
// at most that long, for a time ahead of this clock's.
std::chrono::nanoseconds restLeft(const media::HeldFile& file) {
  const auto changed = std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::nanoseconds(file.statusChangedNanoseconds())));
  const auto left = changed + SourceInputs::Decoder::kUndecodableAfterRest - std::chrono::system_clock::now();
  return std::clamp<std::chrono::nanoseconds>(left, std::chrono::nanoseconds(0), SourceInputs::Decoder::kUndecodableAfterRest);
}

void park(std::condition_variable& changed, std::unique_lock<std::mutex>& lock) {
  core::trace::mark("park");
  changed.wait(lock);
  core::trace::mark("wake");
}

}  // namespace

SourceInputs::Decoder::Decoder(SourceInputs& owner, core::CancellationToken token, std::function<bool()> test)
    : inputs(owner), cancellation(std::move(token)), cancelTest(std::move(test)) {}

SourceInputs::Decoder::~Decoder() {
  {
    std::lock_guard lock(mutex);
    stop = true;
    stopping = true;
  }
  changed.notify_all();
  for (std::thread& thread : threads) thread.join();
}

SourceInputs::SharedPlane SourceInputs::Decoder::hold(std::vector<float> plane, const std::shared_ptr<Held>& held,
                                                      std::uint32_t owner) {
  const auto bytes = static_cast<std::int64_t>(plane.capacity() * sizeof(float));
  HeldPlaneDeleter deleter;
  deleter.account = core::memory::Account(core::memory::Category::sources, core::memory::Kind::heap,
                                          static_cast<std::uint64_t>(bytes), owner);
  deleter.held = held;
  deleter.bytes = bytes;
  const std::int64_t now = held->current.fetch_add(bytes) + bytes;
  std::int64_t peak = held->peak.load();
  while (now > peak && !held->peak.compare_exchange_weak(peak, now)) {
  }
  // Should the shared owner fail to be made, it deletes the plane through the deleter.
  return SharedPlane(new std::vector<float>(std::move(plane)), std::move(deleter));
}

void SourceInputs::Decoder::discardPlanes(const synth::DiscardSink& sink, SharedPlane& left,
                                          SharedPlane& right) noexcept {
  // A mono source's one plane stands for both sides: one reference goes here, which frees nothing.
  if (right == left) right.reset();
  discardPlane(sink, left);
  discardPlane(sink, right);
}

void SourceInputs::Decoder::discardPlane(const synth::DiscardSink& sink, SharedPlane& plane) noexcept {
  if (!plane) return;
  // The last owner: no other thread can take a copy any more, and the plane is as good as freed.
  if (sink && plane.use_count() == 1) {
    if (auto* deleter = std::get_deleter<HeldPlaneDeleter>(plane)) deleter->settle();
  }
  synth::discard(sink, std::move(plane));
  plane.reset();
}

SourceInputs::Decoder::Opening SourceInputs::Decoder::openOnce(const std::string& key, double rate,
                                                               const codec::SourceFile& source) {
  const std::string& path = source.path;
  const std::uint32_t owner = core::memory::ownerId("source:" + key);
  const std::int32_t rate32 = core::saturatingCast<std::int32_t>(rate);
  Opening result;
  if (!source.held) {
    // A cancelled export or the inputs going away end the wait.
    const bool waited = streaming::waitForStreamedTrack(path, streamWaitSeconds.load(), [this] { return cancelled(); });
    if (!waited) throw std::runtime_error("cancelled");
  } else if (inPlaceReads.load()) {
    if (auto file = codec::openPcmFile(source.held, rate32)) {
      result.frames = std::make_shared<const detail::FileFrames>(std::move(file), path, owner, inPlace);
      inPlace->files.fetch_add(1);
      return result;
    }
    // PCM at another rate is read in place too, converted a window at a time: a stream would
    // decode from the file's start to any frame read and hold everything a read spans.
    if (auto converted = codec::ConvertedPcm::open(source, rate32)) {
      const auto holdPlane = [held = held, owner](std::vector<float> plane) { return hold(std::move(plane), held, owner); };
      result.frames = std::make_shared<const detail::ConvertedFrames>(std::move(converted), path, holdPlane, inPlace);
      inPlace->files.fetch_add(1);
      return result;
    }
  }
  if (streamDecoding.load()) {
    auto opened = std::make_shared<Stream>();
    opened->key = key;
    opened->source = source;
    opened->rate = rate;
    opened->owner = owner;
    opened->decoder = std::make_unique<codec::AudioDecoder>(source, rate32);
    if (opened->decoder->channels() < 1) throw std::runtime_error("no audio channels");
    result.stream = std::move(opened);
    return result;
  }
  codec::AudioDecoder whole(source, rate32, codec::AudioDecoder::Options{0});
  auto& planes = whole.planes();
  if (planes.empty()) throw std::runtime_error("no audio channels");
  const bool mono = planes.size() == 1;
  result.left = hold(std::move(planes[0]), held, owner);
  // A mono source shares its one plane for both sides.
  result.right = mono ? result.left : hold(std::move(planes[1]), held, owner);
  result.nonFinite = whole.nonFiniteSamples() > 0;
  return result;
}

bool SourceInputs::Decoder::cancelled() const {
  if (cancellation.cancelled() || stopping.load()) return true;
  if (!cancelTest || !cancelTest()) return false;
  cancellation.cancel();
  return true;
}

bool SourceInputs::Decoder::rest(std::chrono::nanoseconds pause) {
  const auto until = std::chrono::steady_clock::now() + pause;
  std::unique_lock lock(mutex);
  for (;;) {
    // The cancel test is the export's, which may take locks of its own.
    lock.unlock();
    const bool ended = cancelled();
    lock.lock();
    if (ended || stop) return false;
    const auto now = std::chrono::steady_clock::now();
    if (now >= until) return true;
    changed.wait_for(lock, std::min<std::chrono::steady_clock::duration>(until - now, kCancelLooks));
  }
}

SourceInputs::Decoder::Opening SourceInputs::Decoder::open(const std::string& key, double rate,
                                                           const std::string& path,
                                                           const std::optional<media::FileLocator>& identity) {
  // A cancelled export or the inputs going away end the waits of the opening: a rewrite in place by
  // another, and the rests between the attempts.
  const files::CancelTest waitEnds = [this] { return cancelled(); };
  const auto cancelledOpening = [&] {
    Opening result;
    result.message = "cannot decode " + path + ": cancelled";
    return result;
  };
  // The file of the attempt before when it failed while its times showed no change, and a sample of
  // its bytes then.
  std::shared_ptr<const media::HeldFile> failedFile;
  std::optional<files::Sha256> failedBytes;
  for (int attempt = 1;; ++attempt) {
    const std::shared_ptr<const media::HeldFile> failedBefore = std::exchange(failedFile, nullptr);
    const std::optional<files::Sha256> bytesBefore = std::exchange(failedBytes, std::nullopt);
    // Every reader of the attempt reads the one file held here: a change meanwhile that altered its
    // audio (not a tag written beside it, media::HeldFile) spoils what the attempt read, even where
    // FFmpeg took a failed read for the file's end. Nothing of the track was used yet, so the file
    // as it is then is opened again; a file that keeps changing fails the export, naming it,
    // instead of playing as silence.
    std::optional<codec::SourceFile> source;
    try {
      if (identity && !media::FileLocator::at(path)) {
        source = codec::holdSameSourceFile(path, *identity, waitEnds);
        if (!source) {
          inPlace->recordFailure("cannot decode " + path +
                                 ": it was moved, removed or replaced on disk during the export");
          return Opening{};
        }
      } else {
        source = codec::holdSourceFile(path, waitEnds);
      }
      Opening result = openOnce(key, rate, *source);
      result.file = source->held;
      if (!source->held || !source->held->changed()) return result;
      if (result.frames) inPlace->files.fetch_sub(1);
    } catch (const files::StalledRewrite&) {
      // Its writer may be stopped for good: the export ends, naming the file, rather than wait on.
      inPlace->recordFailure("cannot read " + path + ": it " + files::StalledRewrite::why());
      return Opening{};
    } catch (const std::exception& error) {
      if (cancelled()) return cancelledOpening();
      // A failure after any change of the file (also one its readers took, as a tag written
      // beside the audio) may come from reading across that change. One without a change its times
      // show may still come from a writer's torn bytes (a writer paused part way, its writes within
      // one tick of the clock or through a mapping): only a file that fails again, once it has
      // rested, on the bytes it held after the failure before is one that cannot be decoded. Those
      // bytes are told by a sample where an opening reads, so that a large file is not read whole.
      const auto undecodable = [&] {
        Opening result;
        result.message = "cannot decode " + path + ": " + error.what();
        return result;
      };
      if (!source || !source->held) return undecodable();
      if (!source->held->changedSinceOpened()) {
        std::optional<files::Sha256> bytes = source->held->sampleHash();
        if (failedBefore && bytes && bytes == bytesBefore && failedBefore->isSameFile(*source->held)) {
          return undecodable();
        }
        failedFile = source->held;
        failedBytes = std::move(bytes);
      }
    }
    if (cancelled()) return cancelledOpening();
    if (attempt == kOpenAttempts) {
      inPlace->recordFailure("cannot decode " + path + ": the file changed on disk while it was opened");
      return Opening{};
    }
    std::chrono::nanoseconds pause = kOpenRetryPause * attempt;
    if (failedFile) pause = std::max(pause, restLeft(*failedFile));
    if (!rest(pause)) return cancelledOpening();
  }
}

void SourceInputs::Decoder::checkFile(const media::HeldFile& file, const std::string& path) {
  if (file.checkOwed()) return;
  if (file.change() == media::HeldFile::Change::lost) {
    inPlace->recordFailure("cannot read " + path + ": it was moved, removed or replaced on disk during the export");
    return;
  }
  inPlace->recordFailure("cannot read " + path +
                         ": its audio changed on disk during the export (audio the export read no longer holds "
                         "what was read)");
}

void SourceInputs::Decoder::startThreadIfNeeded() {
  if (threads.size() >= maximumThreads || stop) return;
  const auto number = static_cast<std::int32_t>(threads.size() + 1);
  threads.emplace_back([this, number] { threadLoop(number); });
}

void SourceInputs::Decoder::queueStream(const std::shared_ptr<Stream>& stream) {
  {
    std::lock_guard lock(mutex);
    streamQueue.push_back(stream);
    startThreadIfNeeded();
  }
  changed.notify_all();
}

void SourceInputs::Decoder::freeChunks(Stream& stream, std::int64_t before) {
  for (Chunk& chunk : stream.chunks) {
    if (!chunk.left || chunk.firstFrame + chunk.frames > before) continue;
    if (chunk.published) {
      std::unique_lock guard(inputs.streamLock_);
      inputs.cache_.releaseBlocks(stream.key, 0, chunk.firstFrame);
      chunk.published = false;
    }
    chunk.left.reset();
    chunk.right.reset();
    stream.droppedThrough = std::max(stream.droppedThrough, chunk.firstFrame + chunk.frames);
  }
}

bool SourceInputs::Decoder::decodeChunk(Stream& stream) {
  core::trace::Scope scope("decode chunk", "frame", stream.decodedThrough);
  std::unique_lock lock(stream.mutex);
  if (stream.stopped || stream.done || stream.decodedThrough >= stream.wantedThrough || !stream.decoder) {
    stream.busy = false;
    stream.changed.notify_all();
    return false;
  }
  const std::int64_t through = stream.decodedThrough;
  codec::AudioDecoder& decoder = *stream.decoder;
  lock.unlock();

  std::vector<std::vector<float>> planes;
  bool failed = false;
  bool ended = false;
  std::string message;
  try {
    const std::int64_t target = through + kChunkFrames;
    const std::int64_t reached = decoder.decodeUntil(target);
    planes = decoder.take(kChunkFrames);
    const auto taken = planes.empty() ? 0 : static_cast<std::int64_t>(planes[0].size());
    ended = reached < target && through + taken >= reached;
    if (decoder.nonFiniteSamples() > 0) stream.nonFinite.store(true);
  } catch (const std::exception& error) {
    failed = true;
    message = "cannot decode " + stream.source.path + ": " + error.what();
  }

  lock.lock();
  const auto taken = planes.empty() ? 0 : static_cast<std::int64_t>(planes[0].size());
  if (failed) {
    stream.message = std::move(message);
    stream.done = true;
  } else if (taken == 0) {
    stream.done = true;  // nothing more comes
  } else if (ended) {
    stream.done = true;
  }
  if (taken > 0 && !stream.stopped) {
    Chunk chunk;
    chunk.firstFrame = through;
    chunk.frames = taken;
    if (through + taken > stream.keepFrom) {
      const bool mono = planes.size() == 1;
      chunk.left = hold(std::move(planes[0]), held, stream.owner);
      chunk.right = mono ? chunk.left : hold(std::move(planes[1]), held, stream.owner);
    } else {
      stream.droppedThrough = std::max(stream.droppedThrough, through + taken);
    }
    stream.chunks.push_back(std::move(chunk));
  }
  stream.decodedThrough = through + taken;
  if (stream.done) stream.decoder.reset();
  const bool more = !stream.stopped && !stream.done && stream.decodedThrough < stream.wantedThrough;
  if (!more) stream.busy = false;
  stream.changed.notify_all();
  return more;
}

std::size_t SourceInputs::Decoder::takeQueuedSource() {
  auto taken = sourceQueue.begin();
  if (awaitedSources > 0) {
    taken = std::find_if(sourceQueue.begin(), sourceQueue.end(), [this](std::size_t index) {
      return entries[index].awaited && entries[index].state == queued;
    });
    if (taken == sourceQueue.end()) taken = sourceQueue.begin();
  }
  const std::size_t index = *taken;
  sourceQueue.erase(taken);
  if (entries[index].awaited) {
    entries[index].awaited = false;
    --awaitedSources;
  }
  return index;
}

void SourceInputs::Decoder::threadLoop(std::int32_t number) {
  core::setThreadName(core::threadName("decode", number), "decode " + std::to_string(number));
  std::unique_lock lock(mutex);
  while (!stop) {
    if (streamQueue.empty() && sourceQueue.empty()) {
      park(changed, lock);
      continue;
    }
    if (!streamQueue.empty() && awaitedSources == 0) {
      std::shared_ptr<Stream> stream = std::move(streamQueue.front());
      streamQueue.pop_front();
      lock.unlock();
      const bool more = decodeChunk(*stream);
      lock.lock();
      if (more) streamQueue.push_back(std::move(stream));
      continue;
    }
    const std::size_t index = takeQueuedSource();
    Entry& entry = entries[index];
    if (entry.state != queued) continue;
    entry.state = opening;
    openedKeys.push_back(inputs.sources_[index].key);
    const std::string key = inputs.sources_[index].key;
    const double rate = inputs.sources_[index].rate;
    const std::string path = entry.path;
    const std::optional<media::FileLocator> identity = entry.identity;
    // The file of this source's last unload is checked here, before it is opened again.
    const std::shared_ptr<const media::HeldFile> unloaded = std::move(entry.unloadedFile);
    lock.unlock();
    if (unloaded) checkFile(*unloaded, path);
    Opening result;
    {
      core::trace::Scope scope("decode", "source", static_cast<std::int64_t>(index));
      result = open(key, rate, path, identity);
    }
    lock.lock();
    if (result.stream) {
      std::lock_guard streamGuard(result.stream->mutex);
      result.stream->wantedThrough = kAheadFrames;
      result.stream->busy = true;
      streamQueue.push_back(result.stream);
    }
    entries[index].result = std::move(result);
    entries[index].state = opened;
    changed.notify_all();
  }
}

// The decoder operations of the source inputs.

void SourceInputs::queue(const std::string& key) {
  Decoder& decoder = *decoder_;
  {
    std::lock_guard lock(decoder.mutex);
    const auto found = decoder.index.find(key);
    if (found == decoder.index.end()) return;
    Decoder::Entry& entry = decoder.entries[found->second];
    if ((entry.state != Decoder::idle && entry.state != Decoder::unloaded) || entry.path.empty()) return;
    entry.state = Decoder::queued;
    decoder.sourceQueue.push_back(found->second);
    decoder.startThreadIfNeeded();
  }
  decoder.changed.notify_all();
}

namespace {

std::shared_ptr<SourceInputs::Decoder::Stream> loadedStream(SourceInputs::Decoder& decoder, const std::string& key) {
  std::lock_guard lock(decoder.mutex);
  const auto found = decoder.index.find(key);
  if (found == decoder.index.end()) return nullptr;
  const SourceInputs::Decoder::Entry& entry = decoder.entries[found->second];
  return entry.state == SourceInputs::Decoder::loaded ? entry.result.stream : nullptr;
}

}  // namespace

void SourceInputs::readAhead(const std::string& key, std::int64_t first, std::int64_t end) {
  Decoder& decoder = *decoder_;
  const auto stream = loadedStream(decoder, key);
  if (!stream) return;
  const std::int64_t from = std::max<std::int64_t>(first, 0);
  std::unique_lock lock(stream->mutex);
  if (from < stream->droppedThrough) {
    while (stream->busy) park(stream->changed, lock);
    decoder.freeChunks(*stream, std::numeric_limits<std::int64_t>::max());
    stream->chunks.clear();
    stream->decodedThrough = 0;
    stream->droppedThrough = 0;
    stream->wantedThrough = 0;
    stream->done = false;
    stream->keepFrom = from;
    try {
      // A restart reads the file that the stream opened, which a tag editor's rename leaves whole.
      const std::int32_t rate = core::saturatingCast<std::int32_t>(stream->rate);
      stream->decoder = std::make_unique<codec::AudioDecoder>(stream->source, rate);
    } catch (const std::exception& error) {
      stream->decoder.reset();
      stream->message = "cannot decode " + stream->source.path + ": " + error.what();
      stream->done = true;
    }
    decoder.restarts.fetch_add(1);
  }
  stream->wantedThrough = std::max(stream->wantedThrough, end + Decoder::kAheadFrames);
  if (!stream->busy && !stream->done && stream->decodedThrough < stream->wantedThrough) {
    stream->busy = true;
    lock.unlock();
    decoder.queueStream(stream);
    lock.lock();
  }
  while (stream->decodedThrough < end && !stream->done) park(stream->changed, lock);
  if (!stream->message.empty() && !decoder.inPlace->failed.load()) decoder.inPlace->recordFailure(stream->message);
  const auto& source = sources_[sourceIndex_.at(key)];
  for (Decoder::Chunk& chunk : stream->chunks) {
    if (!chunk.left || chunk.published) continue;
    std::unique_lock guard(streamLock_);
    cache_.setSampleRate(key, source.rate);
    cache_.putShared(chunk.left, chunk.right, key, 0, chunk.firstFrame, chunk.frames, 0);
    cache_.setDuration(key, 0, source.lastTime);
    chunk.published = true;
  }
}

void SourceInputs::consumed(const std::string& key, std::int64_t frame) {
  const auto stream = loadedStream(*decoder_, key);
  if (!stream) return;
  std::lock_guard lock(stream->mutex);
  stream->keepFrom = std::max(stream->keepFrom, frame);
  decoder_->freeChunks(*stream, frame);
}

bool SourceInputs::isDropped(const std::string& key, std::int64_t frame) const {
  const auto stream = loadedStream(*decoder_, key);
  if (!stream) return false;
  std::lock_guard lock(stream->mutex);
  return std::max<std::int64_t>(frame, 0) < stream->droppedThrough;
}

std::vector<SourceInputs::StreamChunk> SourceInputs::streamChunks(const std::string& key) const {
  std::vector<StreamChunk> chunks;
  streamChunks(key, chunks);
  return chunks;
}

void SourceInputs::streamChunks(const std::string& key, std::vector<StreamChunk>& into) const {
  into.clear();
  const auto stream = loadedStream(*decoder_, key);
  if (!stream) return;
  std::lock_guard lock(stream->mutex);
  for (const Decoder::Chunk& chunk : stream->chunks) {
    if (!chunk.published) continue;
    synth::growKeeping(into, into.size() + 1, discards_);
    into.push_back({chunk.firstFrame, chunk.frames, chunk.left, chunk.right});
  }
}

void SourceInputs::unload(const std::string& key) { unloadSource(key, true); }

bool SourceInputs::tryUnload(const std::string& key) { return unloadSource(key, false); }

bool SourceInputs::unloadSource(const std::string& key, bool wait) {
  Decoder& decoder = *decoder_;
  std::unique_lock lock(decoder.mutex, std::defer_lock);
  if (wait) {
    lock.lock();
  } else if (!lock.try_lock()) {
    return false;
  }
  const auto found = decoder.index.find(key);
  if (found == decoder.index.end()) return true;
  Decoder::Entry& entry = decoder.entries[found->second];
  if (entry.state == Decoder::opening && !wait) return false;
  while (entry.state == Decoder::opening) park(decoder.changed, lock);
  // Locks in their order: the stream's, then the cache's.
  const std::shared_ptr<Decoder::Stream>& stream = entry.result.stream;
  std::unique_lock streamGuard = stream ? std::unique_lock(stream->mutex, std::defer_lock) : std::unique_lock<std::mutex>();
  std::unique_lock cacheGuard(streamLock_, std::defer_lock);
  if (wait) {
    if (stream) streamGuard.lock();
    cacheGuard.lock();
  } else if ((stream && !streamGuard.try_lock()) || !cacheGuard.try_lock()) {
    return false;
  }
  SourceEntry& source = sources_[found->second];
  if (entry.state == Decoder::loaded) noteNonFinite(found->second);
  // The cache's blocks let go of references that the source (or its chunks) still holds, so that
  // releasing them frees nothing; what the source holds goes to the discards.
  if (entry.state == Decoder::loaded && (source.left || source.frames)) cache_.releaseBlocks(key, 0, 0);
  if (stream) {
    stream->stopped = true;
    for (Decoder::Chunk& chunk : stream->chunks) {
      if (chunk.published) cache_.releaseBlocks(key, 0, chunk.firstFrame);
      chunk.published = false;
      Decoder::discardPlanes(discards_, chunk.left, chunk.right);
    }
    stream->chunks.clear();
    streamGuard.unlock();
  }
  cacheGuard.unlock();
  Decoder::discardPlanes(discards_, source.left, source.right);
  if (source.frames) synth::discard(discards_, std::move(source.frames));
  source.frames.reset();
  source.streamed = false;
  source.nonFinite = false;
  Decoder::Opening& opening = entry.result;
  Decoder::discardPlanes(discards_, opening.left, opening.right);
  if (opening.frames) synth::discard(discards_, std::move(opening.frames));
  if (opening.stream) synth::discard(discards_, std::move(opening.stream));
  if (!opening.message.empty()) synth::discard(discards_, std::move(opening.message));
  // The render is done with a loaded source: its file is kept for the check of what it owes, which
  // reads and may wait, so it is not made here.
  if (entry.state == Decoder::loaded && opening.file && !entry.unloadedFile) entry.unloadedFile = std::move(opening.file);
  if (opening.file) synth::discard(discards_, std::move(opening.file));
  opening = Decoder::Opening{};
  entry.state = Decoder::unloaded;
  return true;
}

void SourceInputs::checkHeldFiles() {
  Decoder& decoder = *decoder_;
  for (std::size_t index = 0; index < decoder.entries.size(); ++index) {
    std::shared_ptr<const media::HeldFile> loaded;
    std::shared_ptr<const media::HeldFile> unloaded;
    {
      std::lock_guard lock(decoder.mutex);
      const Decoder::Entry& entry = decoder.entries[index];
      if (entry.state == Decoder::loaded) loaded = entry.result.file;
      unloaded = entry.unloadedFile;
    }
    for (const std::shared_ptr<const media::HeldFile>& file : {loaded, unloaded}) {
      if (file) decoder.checkFile(*file, decoder.entries[index].path);
    }
  }
}

std::vector<std::string> SourceInputs::openedKeys() const {
  std::lock_guard lock(decoder_->mutex);
  return decoder_->openedKeys;
}

void SourceInputs::appendOpenedKeys(std::vector<std::string>& keys) const {
  std::lock_guard lock(decoder_->mutex);
  const std::vector<std::string>& opened = decoder_->openedKeys;
  if (keys.size() >= opened.size()) return;
  // The list's old room goes to the discards: the export's render thread appends to it.
  synth::growKeeping(keys, opened.size(), discards_);
  keys.insert(keys.end(), opened.begin() + static_cast<std::ptrdiff_t>(keys.size()), opened.end());
}

std::vector<SourceInputs::SourceMemory> SourceInputs::memoryBySource() const {
  std::vector<SourceMemory> all;
  memoryOfSources(all);
  std::vector<SourceMemory> holding;
  for (SourceMemory& memory : all) {
    if (memory.decodedBytes > 0 || memory.inPlaceBytes > 0) holding.push_back(std::move(memory));
  }
  return holding;
}

void SourceInputs::memoryOfSources(std::vector<SourceMemory>& into) const {
  const auto planeBytes = [](const SharedPlane& left, const SharedPlane& right) {
    std::int64_t bytes = left ? static_cast<std::int64_t>(left->capacity() * sizeof(float)) : 0;
    if (right && right != left) bytes += static_cast<std::int64_t>(right->capacity() * sizeof(float));
    return bytes;
  };
  if (into.size() != sources_.size()) {
    into.resize(sources_.size());
    for (std::size_t i = 0; i < sources_.size(); ++i) into[i].key = sources_[i].key;
  }
  std::lock_guard lock(decoder_->mutex);
  for (std::size_t i = 0; i < sources_.size(); ++i) {
    SourceMemory& memory = into[i];
    memory.loaded = false;
    memory.decodedBytes = 0;
    memory.inPlaceBytes = 0;
    const Decoder::Entry& entry = decoder_->entries[i];
    if (entry.state != Decoder::loaded && entry.state != Decoder::opened) continue;
    const bool loaded = entry.state == Decoder::loaded;
    const SharedPlane& left = loaded ? sources_[i].left : entry.result.left;
    const SharedPlane& right = loaded ? sources_[i].right : entry.result.right;
    const auto& frames = loaded ? sources_[i].frames : entry.result.frames;
    memory.decodedBytes = planeBytes(left, right);
    if (const auto stream = entry.result.stream) {
      std::lock_guard streamGuard(stream->mutex);
      for (const Decoder::Chunk& chunk : stream->chunks) memory.decodedBytes += planeBytes(chunk.left, chunk.right);
    }
    if (const auto* file = dynamic_cast<const detail::FileFrames*>(frames.get())) {
      memory.inPlaceBytes = file->frames() * static_cast<std::int64_t>(file->bytesPerFrame());
    }
    if (const auto* converted = dynamic_cast<const detail::ConvertedFrames*>(frames.get())) {
      memory.decodedBytes += converted->heldBytes();
    }
    // Only a source that holds memory counts as loaded, as the sources that hold none are left out.
    memory.loaded = loaded && (memory.decodedBytes > 0 || memory.inPlaceBytes > 0);
  }
}

SourceInputs::InPlaceStatistics SourceInputs::inPlaceStats() const {
  const InPlaceReads& stats = *decoder_->inPlace;
  return {stats.files.load(), stats.reads.load(), static_cast<double>(stats.nanoseconds.load()) / 1e9};
}

std::int64_t SourceInputs::peakHeldBytes() const { return decoder_->held->peak.load(); }

std::int64_t SourceInputs::streamRestarts() const { return decoder_->restarts.load(); }

std::optional<std::string> SourceInputs::firstReadFailure() const {
  InPlaceReads& stats = *decoder_->inPlace;
  if (!stats.failed.load()) return std::nullopt;
  std::lock_guard lock(stats.mutex);
  return stats.message;
}

void SourceInputs::setStreamDecoding(bool enabled) { decoder_->streamDecoding = enabled; }
void SourceInputs::setInPlaceReads(bool enabled) { decoder_->inPlaceReads = enabled; }
void SourceInputs::setStreamWaitSeconds(double seconds) { decoder_->streamWaitSeconds = seconds; }

}  // namespace tessaro::audio_engine::render
