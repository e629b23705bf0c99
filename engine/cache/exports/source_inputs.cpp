/*
 * Prepares the audio of an export and hands it to the premixes. Construction turns the schedule
 * into one entry per source and one record per stem segment with a count of its readers. A load
 * collects what is asked for under the decoder's mutex, opens and reads it in parallel without
 * that mutex, then publishes the results and fills the stream cache under the write lock. Reads
 * share that lock, and releases count the readers down until a segment can be freed. One numbering
 * runs through sources_, the decoder's index and its entries.
 */
#include "engine/cache/exports/source_inputs.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <set>
#include <stdexcept>

#include "engine/cache/exports/converted_frames.h"
#include "engine/cache/exports/file_frames.h"
#include "engine/cache/exports/source_inputs_decoder.h"
#include "engine/codec/decoding/finite_samples.h"
#include "engine/cache/premix/stem_channel.h"
#include "engine/codec/resample/decode_rate.h"
#include "engine/streaming/registry/stream_registry.h"
#include "engine/core/memory/memory_account.h"
#include "engine/core/threads/thread_pool.h"
#include "engine/core/trace/trace_scope.h"
#include "engine/stems/stem_segment.h"

namespace tessaro::audio_engine::render {
namespace {

double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// A stem file is outside input. The separators refuse audio whose squares overflow single
// precision, and the engine's own level and filter arithmetic squares what it mixes: a sample at
// or beyond the square root of the largest float (2^64, about 1.8e19) comes from no separation,
// and a sample that is not a finite number from none either. Such a segment is damaged.
constexpr float kLoudestSeparatedSample = 0x1p64f;

// The comparison is negated so that NaN, which compares false with everything, counts as damaged.
// Infinities and 2^64 itself fail it too; an empty plane passes as undamaged.
bool holdsDamagedSamples(const std::vector<float>& plane) {
  return std::any_of(plane.begin(), plane.end(),
                     [](float sample) { return !(std::fabs(sample) < kLoudestSeparatedSample); });
}

std::string damagedSegmentText(const std::string& key, std::int32_t channel, std::int64_t segment,
                               const std::filesystem::path& stemCache) {
  return "stem segment " + std::to_string(segment) + " of audio " + key + " (stem channel " + std::to_string(channel) +
         ") in " + stemCache.string() +
         " is damaged: it holds samples that are not finite numbers or beyond any level a separation gives";
}

}  // namespace

SourceInputs::SourceInputs(const model::Project& project, const schedule::ExportSchedule& schedule,
                           std::filesystem::path stemCacheDirectory, std::int32_t threads,
                           std::vector<std::vector<ScratchRead>> scratchReads, core::CancellationToken cancellation,
                           std::function<bool()> cancelTest)
    : stemCache_(std::move(stemCacheDirectory)) {
  const auto started = std::chrono::steady_clock::now();
  // Made before the loop below, which fills the decoder's index and entries side by side with
  // sources_.
  decoder_ = std::make_unique<Decoder>(*this, std::move(cancellation), std::move(cancelTest));
  const std::int32_t workers = threads > 0 ? threads : core::defaultWorkerCount();
  // A quarter of the workers, held between 1 and 4: 2 workers give 0, raised to 1; 12 give 3; 32
  // give 8, cut to 4.
  decoder_->maximumThreads = static_cast<std::uint32_t>(std::clamp(workers / 4, 1, 4));

  // The schedule's source keys in ascending order, each with where it first occurs.
  std::map<std::string, std::size_t> firstUse;
  // emplace leaves an existing value alone, so a key used by clips 2 and 7 stays at 2.
  for (std::size_t i = 0; i < schedule.clipSources.size(); ++i) firstUse.emplace(schedule.clipSources[i].audioKey, i);
  const auto providers = streaming::currentProviders();
  for (const auto& [key, first] : firstUse) {
    const auto record = project.audio.find(key);
    const model::Audio* audio = record == project.audio.end() ? nullptr : &record->second;
    if (audio == nullptr || audio->filePath.empty()) {
      // The source still gets an entry below, so that its index exists and a load can mark it
      // loaded without opening anything.
      notes_.push_back("audio " + key + " has no file; its notes and stretcher read silence");
    }
    if (audio != nullptr && streaming::isStreamUrl(audio->filePath) && providers) {
      // The priority is the index of the first clip that uses the track, so it follows the order
      // of the schedule.
      providers->setPriority(audio->filePath, static_cast<double>(first));
    }
    SourceEntry entry;
    entry.key = key;
    if (audio != nullptr) {
      entry.rate = codec::kDecodeRate;
      // The last frame begins one frame length before the end: at a rate of 100, a duration of 2 s
      // gives 1.99 s.
      entry.lastTime = audio->duration - 1 / entry.rate;
    }
    // Both indexes take the size before the entry is added, and each pass adds exactly one element
    // to sources_ and one to the decoder's entries. A pass that added only one of them would shift
    // every later source.
    sourceIndex_.emplace(key, sources_.size());
    decoder_->index.emplace(key, sources_.size());
    Decoder::Entry decoding;
    if (audio != nullptr) {
      decoding.path = audio->filePath;
      // The file it is now: one moved away during the export is not taken for one missing before.
      if (!streaming::isStreamUrl(decoding.path)) decoding.identity = media::FileLocator::at(decoding.path);
    }
    decoder_->entries.push_back(std::move(decoding));
    sources_.push_back(std::move(entry));
  }

  // What every premix item (and, for the first of a lane, the lane's lead request) reads.
  itemRegistrations_.resize(schedule.conversations.size());
  for (std::size_t lane = 0; lane < schedule.conversations.size(); ++lane) {
    const schedule::ConversationPlan& plan = schedule.conversations[lane];
    auto& items = itemRegistrations_[lane];
    items.resize(plan.requests.size());
    for (std::size_t item = 0; item < plan.requests.size(); ++item) {
      // A request can read up to three spans: its own, that of its jump and its lead-in. All go to
      // the same item, so their segments stay until that item is released.
      const auto registerRequest = [&](const schedule::StretchRequest& request) {
        registerSpan(items[item], plan.audioKey, request.read);
        if (request.jump) registerSpan(items[item], plan.audioKey, request.jump->read);
        if (request.leadIn) registerSpan(items[item], plan.audioKey, *request.leadIn);
      };
      registerRequest(plan.requests[item]);
      // The lead request has no item number of its own; counted with item 0, it is loaded and
      // released together with that item.
      if (item == 0 && plan.leadRequest) registerRequest(*plan.leadRequest);
    }
  }
  scratchRegistrations_.resize(scratchReads.size());
  for (std::size_t scratch = 0; scratch < scratchReads.size(); ++scratch) {
    for (const ScratchRead& read : scratchReads[scratch]) {
      if (read.frames > 0) registerRange(scratchRegistrations_[scratch], read.key, read.channel, read.firstFrame, read.frames);
    }
  }

  for (SegmentRecord& record : segments_) {
    const auto found = project.audio.find(record.key);
    // With an unknown audio or no positive duration the record keeps its default, inside.
    // Otherwise a segment that begins at or after the end of the audio is outside, and its absence
    // is not counted as missing.
    if (found == project.audio.end() || !(found->second.duration > 0)) continue;
    record.inside = static_cast<double>(record.firstFrame) < found->second.duration * codec::kDecodeRate;
  }
  if (!segments_.empty() && stemCache_.empty()) {
    notes_.push_back("stems are read but no stem cache was given: the stretcher premixes read silence, scratch blocks "
                     "their plain source");
    for (const SegmentRecord& record : segments_) {
      if (record.inside) ++missingSegments_;
    }
  } else {
    std::int64_t absent = 0;
    for (SegmentRecord& record : segments_) {
      const auto stem = stemCacheNumber(record.channel);
      if (!stem) continue;
      record.stemNumber = *stem;
      // The range is tested first because the cast to 32 bits would turn a larger number into that
      // of another segment.
      record.cached = record.segment <= std::numeric_limits<std::int32_t>::max() &&
                      stems::segmentFileExists(stemCache_, record.key, *stem, static_cast<std::int32_t>(record.segment),
                                               false);
      if (record.cached) continue;
      ++absent;
      if (record.inside) ++missingSegments_;
    }
    if (absent > 0) {
      notes_.push_back(std::to_string(absent) + " stem segments the premixes and scratches read are not in " +
                       stemCache_.string());
    }
  }
  loadLists_.records.reserve(segments_.size());
  loadLists_.toOpen.reserve(sources_.size());
  loadLists_.toWait.reserve(sources_.size());
  loadLists_.published.reserve(sources_.size());
  // Marks start at 0 and the first load uses 1, so no source looks collected before any load has
  // run.
  loadLists_.sourceMarks.assign(sources_.size(), 0);
  // Every source may add a message and a note of samples that were not finite numbers.
  notes_.reserve(notes_.size() + 2 * sources_.size());
  seconds_ = secondsSince(started);
}

// Defined here, where Decoder is a complete type, as the unique_ptr needs that to delete it. The
// decoder was given this object, so it goes while every other member is still alive.
SourceInputs::~SourceInputs() { decoder_.reset(); }

// A span of the full mix needs no stem segments and registers nothing. Otherwise the same frames
// are registered once for each stem channel.
void SourceInputs::registerSpan(Registration& registration, const std::string& key, const schedule::SourceRead& span) {
  if (span.fullMix) return;
  for (const std::int32_t channel : span.stems) registerRange(registration, key, channel, span.first, span.count);
}

// Registers every segment that the frames [first, first + frames) touch. If a segment had 100
// frames, 200 frames from 250 on would end with frame 449 and touch segments 2, 3 and 4. A start
// before 0 is raised to 0.
void SourceInputs::registerRange(Registration& registration, const std::string& key, std::int32_t channel,
                                 std::int64_t first, std::int64_t frames) {
  if (frames <= 0) return;
  const std::int64_t last = (first + frames - 1) / kStemSegmentFrames;
  for (std::int64_t segment = std::max<std::int64_t>(first, 0) / kStemSegmentFrames; segment <= last; ++segment) {
    // A new key gives a null pointer, and the reference points into the map, so assigning the
    // record below also stores it in the index.
    SegmentRecord*& record = segmentIndex_[{segment, channel, key}];
    if (record == nullptr) {
      // A deque keeps its elements in place when it grows at the end, so the pointers held by the
      // index and the registrations stay valid.
      SegmentRecord& made = segments_.emplace_back();
      made.key = key;
      made.channel = channel;
      made.segment = segment;
      made.firstFrame = segment * kStemSegmentFrames;
      record = &made;
    }
    // Several spans of one item may touch the same segment. It counts as one reader all the same,
    // because a release takes off one per record in the registration; counted twice, it would
    // never reach zero.
    if (std::find(registration.begin(), registration.end(), record) != registration.end()) continue;
    registration.push_back(record);
    record->readers.fetch_add(1);
  }
}

const SourceInputs::Registration& SourceInputs::itemRegistration(std::uint64_t lane, std::uint64_t item) const {
  if (lane >= itemRegistrations_.size()) throw std::out_of_range("lane " + std::to_string(lane) + " has no premixes");
  const auto& items = itemRegistrations_[lane];
  if (item >= items.size()) {
    throw std::out_of_range("lane " + std::to_string(lane) + " has no premix item " + std::to_string(item));
  }
  return items[item];
}

void SourceInputs::load(const std::vector<std::string>& keys, const std::vector<Requests>& requests,
                        const std::vector<std::uint64_t>& scratches) {
  loadKeys(keys, requests, scratches);
}

void SourceInputs::loadKeyed(std::span<const std::string> keys, const std::vector<Requests>& requests,
                             const std::vector<std::uint64_t>& scratches) {
  loadKeys(keys, requests, scratches);
}

// The span views the caller's string without a copy, which holds because the load ends before this
// call returns. With both lists empty, no stem segment is read.
void SourceInputs::load(const std::string& key) { loadKeys(std::span(&key, 1), {}, {}); }

// Files are opened and read while the decoder's mutex is free, so slow work does not hold up
// others that need it. What a load has taken on is marked in the entries' states before the mutex
// is let go. The time spent waiting for other openings counts in seconds_ too.
void SourceInputs::loadKeys(std::span<const std::string> keys, const std::vector<Requests>& requests,
                            const std::vector<std::uint64_t>& scratches) {
  const auto started = std::chrono::steady_clock::now();
  // The lists are the load's own: one thread loads at a time.
  LoadLists& lists = loadLists_;
  // A new number for each load makes all earlier marks stale at once, so neither the segments nor
  // the sources need clearing.
  const std::uint64_t mark = ++lists.mark;
  std::vector<SegmentRecord*>& records = lists.records;
  std::vector<std::size_t>& toOpen = lists.toOpen;
  std::vector<std::size_t>& toWait = lists.toWait;
  std::vector<std::size_t>& published = lists.published;
  records.clear();
  toOpen.clear();
  toWait.clear();
  published.clear();
  // Two items often share a segment; the mark makes sure it is read from disk once per load.
  const auto collect = [&](SegmentRecord* record) {
    if (record->loadMark == mark) return;
    record->loadMark = mark;
    records.push_back(record);
  };
  // Checked first: a bad index changes nothing.
  for (const Requests& request : requests) {
    for (std::uint64_t item = request.firstItem; item < request.endItem; ++item) {
      for (SegmentRecord* record : itemRegistration(request.lane, item)) collect(record);
    }
  }
  for (const std::uint64_t scratch : scratches) {
    if (scratch >= scratchRegistrations_.size()) {
      throw std::out_of_range("no scratch " + std::to_string(scratch));
    }
    for (SegmentRecord* record : scratchRegistrations_[scratch]) collect(record);
  }

  Decoder& decoder = *decoder_;
  {
    std::lock_guard lock(decoder.mutex);
    for (const std::string& key : keys) {
      const auto found = decoder.index.find(key);
      // Unknown keys are passed over without an error, unlike bad lanes, items or scratches, and a
      // key named twice is handled once.
      if (found == decoder.index.end() || lists.sourceMarks[found->second] == mark) continue;
      lists.sourceMarks[found->second] = mark;
      Decoder::Entry& entry = decoder.entries[found->second];
      switch (entry.state) {
        case Decoder::queued:
          // A decoder thread opens it, before anything else: opened here, on an export's render
          // thread, its decoder's buffers would be made and freed there.
          if (!entry.awaited) {
            entry.awaited = true;
            ++decoder.awaitedSources;
          }
          toWait.push_back(found->second);
          break;
        case Decoder::idle:
        case Decoder::unloaded:
          if (entry.path.empty()) {
            entry.state = Decoder::loaded;  // nothing to read: it reads silence
          } else {
            // Set under the mutex, so that from here on the source is seen as taken although its
            // opening starts only after the mutex is released.
            entry.state = Decoder::opening;
            toOpen.push_back(found->second);
            synth::growKeeping(decoder.openedKeys, decoder.openedKeys.size() + 1, discards_);
            decoder.openedKeys.push_back(key);
          }
          break;
        case Decoder::opening:
        case Decoder::opened:
          // A source already opened needs no waiting, but its place in the list keeps the early
          // return below from skipping its publication.
          toWait.push_back(found->second);
          break;
        default:
          break;
      }
    }
  }
  if (toOpen.empty() && toWait.empty() && records.empty()) return;

  // Each job writes only to its own slot of these two lists, which are sized beforehand, so the
  // jobs need no lock for their results.
  std::vector<Decoder::Opening> opened(toOpen.size());
  std::vector<std::optional<stems::StemSegment>> read(records.size());
  const auto jobs = static_cast<std::int64_t>(toOpen.size() + records.size());
  // Sources come first in the numbering: with 2 to open and 3 segments, jobs 0 and 1 open sources
  // and jobs 2 to 4 read segments 0 to 2.
  core::parallelForChunks(jobs, 1, [&](std::int64_t job, std::int64_t, std::int64_t) {
    const auto index = static_cast<std::size_t>(job);
    if (index < toOpen.size()) {
      const std::size_t source = toOpen[index];
      core::trace::Scope scope("decode", "source", static_cast<std::int64_t>(source));
      const Decoder::Entry& entry = decoder.entries[source];
      opened[index] = decoder.open(sources_[source].key, sources_[source].rate, entry.path, entry.identity);
      return;
    }
    SegmentRecord& record = *records[index - toOpen.size()];
    core::trace::Scope scope("stem read", "segment", record.segment);
    // Without a cache folder, or with a number beyond 32 bits, the slot stays empty and the
    // segment is later treated as not read.
    if (!stemCache_.empty() && record.segment <= std::numeric_limits<std::int32_t>::max()) {
      std::optional<stems::StemSegment>& segment = read[index - toOpen.size()];
      segment = stems::readStemSegment(stemCache_, record.key, record.stemNumber,
                                       static_cast<std::int32_t>(record.segment), false);
      // Scanned here, in the parallel job, and assigned on each read, so a segment that is read
      // again does not keep an earlier verdict.
      record.damaged = segment && (holdsDamagedSamples(segment->left) || holdsDamagedSamples(segment->right));
    }
  });

  {
    std::unique_lock lock(decoder.mutex);
    for (std::size_t i = 0; i < toOpen.size(); ++i) {
      Decoder::Entry& entry = decoder.entries[toOpen[i]];
      entry.result = std::move(opened[i]);
      entry.state = Decoder::opened;
    }
    if (decoder.awaitedSources > 0) decoder.changed.notify_all();
    for (const std::size_t source : toWait) {
      // The state is tested again after every wake, as a wake may concern another source. Once the
      // decoder stops, a source still queued is no longer waited for; it stays queued, and the
      // loop below passes over it.
      while (decoder.entries[source].state == Decoder::opening ||
             (decoder.entries[source].state == Decoder::queued && !decoder.stop)) {
        core::trace::mark("park");
        decoder.changed.wait(lock);
        core::trace::mark("wake");
      }
    }
    for (const std::string& key : keys) {
      const auto found = decoder.index.find(key);
      if (found == decoder.index.end()) continue;
      Decoder::Entry& entry = decoder.entries[found->second];
      // Only opened sources are published. The first pass over a key sets it to loaded, so the
      // same key later in the list does nothing.
      if (entry.state != Decoder::opened) continue;
      entry.state = Decoder::loaded;
      SourceEntry& source = sources_[found->second];
      source.left = std::move(entry.result.left);
      source.right = std::move(entry.result.right);
      source.frames = std::move(entry.result.frames);
      // The stream itself stays in the decoder's entry, where the step below fetches it; the
      // source only records that there is one.
      source.streamed = entry.result.stream != nullptr;
      source.nonFinite = entry.result.nonFinite;
      // The exchange leaves the message empty, so it cannot be noted a second time from this
      // result.
      if (!entry.result.message.empty()) notes_.push_back(std::exchange(entry.result.message, {}));
      // Comes after the fields are filled, since it looks at the source's frames and its nonFinite
      // flag, and runs under the mutex it requires.
      noteNonFinite(found->second);
      published.push_back(found->second);
    }
  }

  for (const std::size_t index : published) {
    SourceEntry& source = sources_[index];
    if (source.streamed) {
      std::shared_ptr<Decoder::Stream> stream;
      {
        // The pointer is copied under the decoder's mutex, which is released before the stream's
        // own is taken, so the two are not held together here.
        std::lock_guard lock(decoder.mutex);
        stream = decoder.entries[index].result.stream;
      }
      bool queue = false;
      {
        std::lock_guard streamGuard(stream->mutex);
        // The target is only ever raised here; a stream already wanted further on keeps its larger
        // value.
        stream->wantedThrough = std::max(stream->wantedThrough, Decoder::kAheadFrames);
        // busy is set under the same lock as the test, so the stream is not queued twice. Nothing
        // is queued when it is done or has already decoded as far as wanted.
        if (!stream->busy && !stream->done && stream->decodedThrough < stream->wantedThrough) {
          stream->busy = true;
          queue = true;
        }
      }
      if (queue) decoder.queueStream(stream);
      continue;
    }
    // The opening gave no audio, because there was none or it failed, so nothing goes into the
    // cache.
    if (!source.left && !source.frames) continue;
    // The write lock is taken anew for each source, so premix threads can read between two of
    // them.
    std::unique_lock guard(streamLock_);
    cache_.setSampleRate(source.key, source.rate);
    if (source.frames) {
      cache_.put(source.frames, source.key, 0, 0, source.frames->frames(), 0);
    } else {
      // Planes decoded whole go in as a single block on channel 0 from frame 0; the cache shares
      // them with the entry instead of getting a copy.
      cache_.putShared(source.left, source.right, source.key, 0, 0, static_cast<std::int64_t>(source.left->size()), 0);
    }
    cache_.setDuration(source.key, 0, source.lastTime);
  }

  for (std::size_t i = 0; i < records.size(); ++i) {
    SegmentRecord& record = *records[i];
    if (!read[i]) {
      if (record.inside) ++missingSegments_;
      continue;
    }
    // Never played as a dropout or a burst: the export fails naming the segment.
    if (record.damaged) {
      decoder.inPlace->recordFailure(damagedSegmentText(record.key, record.channel, record.segment, stemCache_));
      continue;
    }
    // One owner per audio and channel, so that all segments of a stem are booked together: key "a"
    // and channel 3 give "stems:a/3".
    const std::uint32_t owner = core::memory::ownerId("stems:" + record.key + "/" + std::to_string(record.channel));
    // Taken before the planes are moved out below, after which the size could no longer be read
    // from them.
    const auto frames = static_cast<std::int64_t>(read[i]->left.size());
    auto left = core::memory::share(std::move(read[i]->left), core::memory::Category::stems, owner);
    auto right = core::memory::share(std::move(read[i]->right), core::memory::Category::stems, owner);
    std::unique_lock guard(streamLock_);
    cache_.putShared(std::move(left), std::move(right), record.key, record.channel, read[i]->startFrame, frames, 0);
  }
  // seconds_ is kept under the decoder's mutex because seconds() may be called from another
  // thread.
  std::lock_guard lock(decoder.mutex);
  seconds_ += secondsSince(started);
}

// The shared lock lets premix threads read at the same time and keeps them apart from puts and
// releases. The samples are written straight into the caller's buffers, described by the span with
// their capacity.
bool SourceInputs::read(const std::string& key, std::int32_t channel, std::int64_t start, std::int64_t count,
                        float* left, float* right, std::uint64_t capacity) {
  synth::StereoSpan target{left, right, capacity};
  std::shared_lock guard(streamLock_);
  return cache_.read(target, key, channel, start, count);
}

// Expects each registration to be released once, as every call takes one reader off each of its
// segments.
void SourceInputs::release(const Registration& registration) {
  for (SegmentRecord* record : registration) {
    // fetch_sub returns the count before the subtraction, so 1 means this was the last reader. If
    // two threads release a segment with 2 readers, one sees 2 and goes on, the other sees 1 and
    // frees it. Only that last one takes the write lock.
    if (record->readers.fetch_sub(1) != 1) continue;
    std::unique_lock guard(streamLock_);
    cache_.releaseBlocks(record->key, record->channel, record->firstFrame);
  }
}

void SourceInputs::releaseItem(std::uint64_t lane, std::uint64_t item) { release(itemRegistration(lane, item)); }

void SourceInputs::releaseScratch(std::uint64_t scratch) {
  if (scratch >= scratchRegistrations_.size()) throw std::out_of_range("no scratch " + std::to_string(scratch));
  release(scratchRegistrations_[scratch]);
}

// Null both for an unknown key and for a source that is not loaded. A source without a file counts
// as loaded once a load has named it, and its entry then holds neither planes nor frames.
const SourceInputs::SourceEntry* SourceInputs::loadedEntry(const std::string& key) const {
  std::lock_guard lock(decoder_->mutex);
  const auto found = decoder_->index.find(key);
  if (found == decoder_->index.end() || decoder_->entries[found->second].state != Decoder::loaded) return nullptr;
  return &sources_[found->second];
}

// The entry is copied while the mutex is held. The copy shares the planes and frames rather than
// duplicating samples, and keeps them alive even if the source is unloaded afterwards.
std::optional<SourceInputs::SourceEntry> SourceInputs::findLoaded(const std::string& key) const {
  std::lock_guard lock(decoder_->mutex);
  const auto found = decoder_->index.find(key);
  if (found == decoder_->index.end() || decoder_->entries[found->second].state != Decoder::loaded) return std::nullopt;
  return sources_[found->second];
}

bool SourceInputs::isLoaded(const std::string& key) const {
  std::lock_guard lock(decoder_->mutex);
  const auto found = decoder_->index.find(key);
  return found != decoder_->index.end() && decoder_->entries[found->second].state == Decoder::loaded;
}

// Brings the notes up to date before copying them, which is why this const method may add to the
// mutable list.
std::vector<std::string> SourceInputs::notes() const {
  std::lock_guard lock(decoder_->mutex);
  noteNonFiniteOfLoaded();
  return notes_;
}

// Does the same update first, so the count includes samples found since the last call and not just
// the notes already written.
std::size_t SourceInputs::noteCount() const {
  std::lock_guard lock(decoder_->mutex);
  noteNonFiniteOfLoaded();
  return notes_.size();
}

void SourceInputs::noteNonFiniteOfLoaded() const {
  // In-place reads and streamed decodes meet their samples after the load.
  for (std::size_t source = 0; source < sources_.size(); ++source) {
    if (decoder_->entries[source].state == Decoder::loaded) noteNonFinite(source);
  }
}

// A source without such samples is examined again on each call, since reads may still meet some;
// one already noted returns at once.
void SourceInputs::noteNonFinite(std::size_t index) const {
  if (nonFiniteNoted_.count(index) != 0) return;
  const SourceEntry& source = sources_[index];
  bool found = source.nonFinite;
  // The cast gives null for another kind of frames and also when there are none, so sources
  // decoded whole simply pass both tests.
  if (const auto* file = dynamic_cast<const detail::FileFrames*>(source.frames.get())) {
    found = found || file->nonFiniteSamples() > 0;
  }
  if (const auto* converted = dynamic_cast<const detail::ConvertedFrames*>(source.frames.get())) {
    found = found || converted->nonFiniteSamples() > 0;
  }
  // For a stream the flag is atomic, as its decoding may set it while this runs.
  if (const auto& stream = decoder_->entries[index].result.stream) found = found || stream->nonFinite.load();
  if (!found) return;
  nonFiniteNoted_.insert(index);
  notes_.push_back(codec::nonFiniteSamplesText(source.key));
}

double SourceInputs::seconds() const {
  std::lock_guard lock(decoder_->mutex);
  return seconds_;
}

}  // namespace tessaro::audio_engine::render
