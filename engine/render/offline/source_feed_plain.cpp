// Plain source reads of the source feed: when sources are opened, decoded, mirrored into the
// stream cache, released and unloaded, and the peak of the memory they hold.
#include <algorithm>
#include <chrono>
#include <utility>

#include "engine/render/offline/source_feed_impl.h"

namespace tessaro::audio_engine::render {

namespace {

// Runs the work in place and returns its wall time in seconds; an exception from the work passes
// through and no time is returned.
template <typename F>
double timed(F&& work) {
  const auto started = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
}

}  // namespace

// Files one plain note under its audio key: a frame range to decode, the beat that asks for it and
// the time it ends. The four read queues get one entry each, because the other methods index them
// with the same offset from readBase.
void SourceFeed::Impl::enterPlainNote(std::uint64_t beat, const schedule::ScheduledNote& note) {
  const double rate =
      note.clipSource < schedule.clipSources.size() ? schedule.clipSources[note.clipSource].sampleRate : 44100.0;
  const double block = schedule.blockSeconds;
  // The range starts two blocks early and spans twice the sounding time plus two blocks and a
  // frame. At 48000 Hz with blocks of 1/64 s, a note at source second 1 that sounds for 0.5 s
  // gives first = 48000 - 1500 = 46500 and length = 49500 + 1 = 49501, so frames 46500 to 96001.
  const std::int64_t first = detail::floorFrames((note.sourcePosition - 2 * block) * rate);
  const std::int64_t length = detail::addFrames(
      detail::ceilFrames((2 * block + 2 * (note.releaseAt - note.start + note.releaseLength)) * rate), 1);
  // A reversed note also reads below its position, so the range reaches the same length to both
  // sides of first: -3001 to 96001 with the numbers above. The lower bound can therefore be
  // negative.
  const Range range = note.rate >= 0 ? Range{first, detail::addFrames(first, length)}
                                     : Range{detail::subtractFrames(first, length), detail::addFrames(first, length)};
  const double end = note.releaseAt + note.releaseLength;
  PlainReads& reads = plainReads[note.audioKey];
  reads.readRanges.push_back(range);
  reads.readBeats.push_back(beat);
  reads.readEnds.push_back(end);
  // The use is not known yet, since addUse runs last; settleReads finds the read by this mark.
  reads.readGeneration.push_back(kNoGeneration);
  unsettledKeys.insert(note.audioKey);
  PlainNotes& notes = plainNotes[note.audioKey];
  notes.starts.push_back(note.start);
  // Stores the running maximum, not the note's own end: ends of 8, 4 and 10 are kept as 8, 8 and
  // 10. updatePeak can then judge all earlier notes by one entry and drop the older ones.
  notes.endTimes.push_back(notes.endTimes.empty() ? end : std::max(end, notes.endTimes.back()));
  addUse(note.audioKey, beat, end);
}

// Extends the key's latest use or begins a new one. With a window of 5 s and a use that last
// sounds at 20, a beat rendered at 35 still joins it, while one at 36 begins another. A joined use
// keeps its first beat and mix time.
void SourceFeed::Impl::addUse(const std::string& key, std::uint64_t beat, double lastTime) {
  PlainReads& reads = plainReads[key];
  if (!reads.uses.empty() && reads.uses.back().lastTime + options.windowSeconds + 10.0 >= renderTimeOf(beat)) {
    reads.uses.back().lastTime = std::max(reads.uses.back().lastTime, lastTime);
    return;
  }
  reads.uses.push_back({beat, mixTimeOf(beat), lastTime});
  // Only new uses are listed, so openEarly queues a source once per use.
  sourceUses.push_back({mixTimeOf(beat), key});
}

// Gives the beat's new reads the key's latest use as generation. The subtraction needs at least
// one use, which holds because enterPlainNote calls addUse for every key it marks unsettled.
void SourceFeed::Impl::settleReads(std::uint64_t) {
  for (const std::string& key : unsettledKeys) {
    PlainReads& reads = plainReads[key];
    const std::uint64_t generation = reads.uses.size() - 1;
    // Unset generations sit at the tail, so walking back from the end finds the first new read.
    std::uint64_t k = reads.readGeneration.size();
    while (k > 0 && reads.readGeneration[k - 1] == kNoGeneration) --k;
    // Both read numbers and first frames rise from front to back in this queue. Reads 0, 1 and 2
    // starting at frames 100, 50 and 80 leave (1, 50) and (2, 80): read 0 goes because read 1
    // needs a lower frame and lives longer in the order.
    auto& queue = reads.keepQueues[generation];
    for (; k < reads.readGeneration.size(); ++k) {
      reads.readGeneration[k] = generation;
      const std::int64_t from = reads.readRanges[k].from;
      while (!queue.empty() && queue.back().second >= from) queue.pop_back();
      queue.emplace_back(reads.readBase + k, from);
    }
  }
  unsettledKeys.clear();
}

// Drops the entries of reads that nextLiveRead has passed and moves readBase along, so that a
// read's number minus readBase stays its index in all four queues.
void SourceFeed::Impl::trimReads(PlainReads& reads) {
  while (reads.readBase < reads.nextLiveRead && !reads.readRanges.empty()) {
    reads.readRanges.pop_front();
    reads.readBeats.pop_front();
    reads.readEnds.pop_front();
    reads.readGeneration.pop_front();
    ++reads.readBase;
  }
  if (reads.readGeneration.empty()) return;
  // The front read must be settled by now: kNoGeneration is the largest value, and as the bound
  // below it would erase the queue of every real use.
  const std::uint64_t live = reads.readGeneration.front();
  reads.keepQueues.erase(reads.keepQueues.begin(), reads.keepQueues.lower_bound(live));
  auto& queue = reads.keepQueues[live];
  while (!queue.empty() && queue.front().first < reads.nextLiveRead) queue.pop_front();
}

// A key without uses gives 0, the same number as a first use.
std::uint64_t SourceFeed::Impl::currentGeneration(const std::string& key) const {
  const auto found = plainReads.find(key);
  return found == plainReads.end() || found->second.uses.empty() ? 0 : found->second.uses.size() - 1;
}

// Needs a read number still held, from readBase up. The first queue entry not before the read has
// the lowest frame of that read and its successors: with (1, 50) and (2, 80) queued, read 0 gives
// 50 and read 2 gives 80.
std::int64_t SourceFeed::Impl::keepFromRead(const PlainReads& reads, std::uint64_t read) const {
  const auto queue = reads.keepQueues.find(reads.readGeneration[read - reads.readBase]);
  if (queue == reads.keepQueues.end()) return kNoFrame;
  for (const auto& [index, from] : queue->second) {
    if (index >= read) return from;
  }
  return kNoFrame;
}

// Asks both sides: the feed's flag is set as soon as a load call returns, whatever became of it,
// so the inputs have to confirm it.
bool SourceFeed::Impl::loadedAndReady(const std::string& key) const {
  const auto found = loadedKeys.find(key);
  return found != loadedKeys.end() && found->second && inputs->isLoaded(key);
}

// Opens channel 0 of a source when a use begins by this beat. The cursor passes every use that has
// begun, and nothing more happens unless it moved and the channel is closed, so a use that begins
// while the channel is open simply carries on with it.
void SourceFeed::Impl::openPlain(const std::string& key, std::uint64_t beat, CacheSink* sink) {
  const auto found = plainReads.find(key);
  if (found == plainReads.end()) return;
  PlainReads& reads = found->second;
  const std::uint64_t before = reads.useCursor;
  while (reads.useCursor < reads.uses.size() && reads.uses[reads.useCursor].beat <= beat) ++reads.useCursor;
  if (reads.useCursor == before || reads.opened) return;
  // Set before the load and kept even if no entry comes back, so a failed load is not tried again
  // at each beat.
  reads.opened = true;
  loadSource(key);
  const SourceInputs::SourceEntry* entry = inputs->loadedEntry(key);
  if (!entry || !sink) return;
  // Whole sources go to the sink here at frame 0, as one frames object or as two planes. A
  // streamed source has nothing to put yet; its chunks follow through mirrorBlocks, but its
  // duration is set like the others'.
  if (entry->frames) {
    sink->put(key, 0, 0, entry->frames->frames(), entry->frames);
  } else if (entry->left && entry->right) {
    sink->putShared(key, 0, 0, static_cast<std::int64_t>(entry->right->size()), entry->left, entry->right);
  } else if (!entry->streamed) {
    return;
  }
  sink->setDuration(key, 0, entry->lastTime);
  ++stats.sourcesOpened;
}

// Loads several sources in one call and counts the time as load time. Every key is flagged as
// loaded without a look at the outcome, which loadedAndReady checks later.
void SourceFeed::Impl::loadSources(std::span<const std::string> keys,
                                   const std::vector<SourceInputs::Requests>& requests,
                                   const std::vector<std::uint64_t>& scratchIndexes) {
  addLoadTime(timed([&] { inputs->loadKeyed(keys, requests, scratchIndexes); }));
  for (const std::string& key : keys) loadedKeys[key] = true;
  refreshInputs();
}

std::span<const std::string> SourceFeed::Impl::conversationKeys(const std::vector<std::uint64_t>& indexes) {
  // The list only grows. The returned span points into it, so it holds only until the next call.
  if (keyScratch.size() < indexes.size()) {
    synth::growKeeping(keyScratch, indexes.size(), discards->sink());
    keyScratch.resize(indexes.size());
  }
  for (std::size_t k = 0; k < indexes.size(); ++k) keyScratch[k] = conversations[indexes[k]].plan->audioKey;
  return {keyScratch.data(), indexes.size()};
}

void SourceFeed::Impl::loadSource(const std::string& key) {
  addLoadTime(timed([&] { inputs->load(key); }));
  loadedKeys[key] = true;
  refreshInputs();
}

// Reads a range of a loaded source ahead; an empty or inverted range does nothing.
void SourceFeed::Impl::decodeRange(const std::string& key, std::int64_t from, std::int64_t to, CacheSink* sink) {
  if (from >= to || !loadedAndReady(key)) return;
  // When the inputs report the first frame as dropped, the blocks mirrored so far are withdrawn
  // before the read. Emptying the record makes the next mirrorBlocks put every chunk again.
  if (sink && inputs->isDropped(key, from)) {
    auto found = plainReads.find(key);
    if (found != plainReads.end()) {
      for (const auto& [start, plane] : found->second.mirrored) sink->releaseBlocks(key, 0, start);
      found->second.mirrored.clear();
    }
  }
  addLoadTime(timed([&] { inputs->readAhead(key, from, to); }));
}

// Moves each source's reads forward: takes in those of beats below the limit, passes those that
// ended before the cutoff, then decodes, reports what may go and mirrors, in that order. nextRead
// advances even for a source that is not open, so a range is offered for decoding once and
// openPlain has to come first.
void SourceFeed::Impl::advancePlainReads(std::uint64_t beatLimit, double cutoff, CacheSink* sink) {
  for (auto& [key, reads] : plainReads) {
    // Starts inverted, so that it stays empty when no read is taken. Reads of 100 to 200 and 150
    // to 400 merge into 100 to 400; a gap between two reads would be decoded too.
    Range range{kNoFrame, std::numeric_limits<std::int64_t>::min()};
    const std::uint64_t taken = reads.readBase + reads.readBeats.size();
    for (; reads.nextRead < taken && reads.readBeats[reads.nextRead - reads.readBase] < beatLimit; ++reads.nextRead) {
      range.from = std::min(range.from, reads.readRanges[reads.nextRead - reads.readBase].from);
      range.to = std::max(range.to, reads.readRanges[reads.nextRead - reads.readBase].to);
    }
    // Stops at the first read still sounding, so a long read holds back shorter ones behind it,
    // and never passes a read not yet taken.
    while (reads.nextLiveRead < reads.nextRead && reads.readEnds[reads.nextLiveRead - reads.readBase] < cutoff) {
      ++reads.nextLiveRead;
    }
    trimReads(reads);
    if (!loadedAndReady(key)) continue;
    if (reads.opened && range.from < range.to) decodeRange(key, range.from, range.to, sink);
    // The keep point uses the nextLiveRead just advanced, and mirroring comes after so that chunks
    // given up here also leave the sink.
    inputs->consumed(key, keepPoint(key));
    mirrorBlocks(key, sink);
  }
  refreshInputs();
}

// Finds the lowest source frame still needed, or kNoFrame when nothing needs one. It first finds
// the earliest use that a live read, an unfinished conversation or a waiting scratch belongs to,
// then takes the minimum over the needs that count for that use.
std::int64_t SourceFeed::Impl::keepPoint(const std::string& key) const {
  const auto found = plainReads.find(key);
  const PlainReads* reads = found == plainReads.end() ? nullptr : &found->second;
  const std::uint64_t i = reads ? reads->nextLiveRead : 0;
  const bool isRead = reads && i >= reads->readBase && i < reads->readBase + reads->readRanges.size();
  std::uint64_t generation = isRead ? reads->readGeneration[i - reads->readBase] : kNoGeneration;
  const auto byKey = conversationsByKey.find(key);
  const std::vector<std::uint64_t> none;
  const std::vector<std::uint64_t>& keyed = byKey == conversationsByKey.end() ? none : byKey->second;
  for (const std::uint64_t index : keyed) {
    const Conversation& c = conversations[index];
    if (c.submitted < c.requestCount()) generation = std::min(generation, c.generation);
  }
  for (std::uint64_t s = nextScratch; s < scratches.size(); ++s) {
    if (scratches[s].job.sourceKey == key) generation = std::min(generation, scratches[s].generation);
  }
  // A live read of a later use does not hold frames back. If it needs frame 5000 in use 2 while a
  // conversation of use 1 still needs 90000, the result is 90000.
  std::int64_t result =
      isRead && reads->readGeneration[i - reads->readBase] == generation ? keepFromRead(*reads, i) : kNoFrame;
  // The round's beat is capped at the last one taken in, so no time is asked of a beat not entered
  // yet.
  const double window = beatCount() == 0 ? 0 : mixTimeOf(std::min(roundBeat, lastBeat())) + options.windowSeconds;
  for (const std::uint64_t index : keyed) {
    const Conversation& c = conversations[index];
    if (c.submitted >= c.requestCount()) continue;
    const bool heard = c.firstBeat != std::numeric_limits<std::uint64_t>::max();
    // A conversation of a later use counts as well once it has sent a request or is first heard
    // within the window, because its input is wanted soon.
    if (c.submitted > 0 || c.generation == generation || (heard && c.firstMixTime <= window)) {
      result = std::min(result, c.remainingInputFrom[c.submitted]);
    }
  }
  for (std::uint64_t s = nextScratch; s < scratches.size(); ++s) {
    if (scratches[s].job.sourceKey == key && scratches[s].generation == generation) {
      result = std::min(result, scratches[s].sourceFrom);
    }
  }
  return result;
}

// Makes channel 0 match the chunks the stream holds now. With 0, 4096 and 8192 mirrored and 4096,
// 8192 and 12288 listed, block 0 is released and 12288 is put. Whole sources have their planes put
// by openPlain instead.
void SourceFeed::Impl::mirrorBlocks(const std::string& key, CacheSink* sink) {
  const auto found = plainReads.find(key);
  if (found == plainReads.end() || !found->second.opened || !sink) return;
  PlainReads& reads = found->second;
  // A stream holds a few chunks at a time: plain searches over kept lists, which free nothing.
  std::vector<SourceInputs::StreamChunk>& chunks = chunkScratch;
  inputs->streamChunks(key, chunks);
  const auto current = [&](std::int64_t first) {
    return std::any_of(chunks.begin(), chunks.end(), [&](const SourceInputs::StreamChunk& chunk) {
      return chunk.firstFrame == first && chunk.right;
    });
  };
  // Going backwards lets the last entry fill a removed slot: it has been checked already, so none
  // is skipped. The order of the record does not matter.
  for (std::size_t i = reads.mirrored.size(); i-- > 0;) {
    if (current(reads.mirrored[i].first)) continue;
    sink->releaseBlocks(key, 0, reads.mirrored[i].first);
    reads.mirrored[i] = reads.mirrored.back();
    reads.mirrored.pop_back();
  }
  for (SourceInputs::StreamChunk& chunk : chunks) {
    if (!chunk.left || !chunk.right) continue;
    const auto recorded = std::find_if(reads.mirrored.begin(), reads.mirrored.end(),
                                       [&](const auto& entry) { return entry.first == chunk.firstFrame; });
    // The plane's address serves only to tell whether this very plane was put; a new plane at a
    // known start is put again.
    if (recorded != reads.mirrored.end() && recorded->second == chunk.left.get()) continue;
    if (recorded != reads.mirrored.end()) {
      recorded->second = chunk.left.get();
    } else {
      synth::growKeeping(reads.mirrored, reads.mirrored.size() + 1, discards->sink());
      reads.mirrored.emplace_back(chunk.firstFrame, chunk.left.get());
    }
    // Counted before the call, whose arguments move the planes away.
    const auto frames = static_cast<std::int64_t>(chunk.left->size());
    sink->putShared(key, 0, chunk.firstFrame, frames, std::move(chunk.left), std::move(chunk.right));
  }
  // The stream still holds every chunk listed: letting go of the copies frees none.
  chunks.clear();
}

// Queues sources ahead of need: plain uses within the window after the beat, and conversations
// within the window after the round's beat. It also rebuilds upcomingKeys, which keeps
// unloadSources from dropping those sources.
void SourceFeed::Impl::openEarly(std::uint64_t beat, std::uint64_t round) {
  const double first = mixTimeOf(beat) + options.windowSeconds;
  for (; sourceUseCursor < sourceUses.size() && sourceUses[sourceUseCursor].time <= first; ++sourceUseCursor) {
    inputs->queue(sourceUses[sourceUseCursor].key);
  }
  const double second = mixTimeOf(round) + options.windowSeconds;
  while (conversationOrderCursor < conversationOrder.size() &&
         conversations[conversationOrder[conversationOrderCursor]].started) {
    ++conversationOrderCursor;
  }
  upcomingKeys.clear();
  // The limit counts distinct keys, so several conversations on one source take one place.
  // Stopping at the first late one relies on the order rising by first mix time.
  for (std::uint64_t k = conversationOrderCursor;
       k < conversationOrder.size() && upcomingKeys.size() < options.maxConversations; ++k) {
    const Conversation& c = conversations[conversationOrder[k]];
    if (c.started) continue;
    if (c.firstMixTime > second) break;
    inputs->queue(c.plan->audioKey);
    upcomingKeys.insert(c.plan->audioKey);
  }
}

// Closes a channel once its latest begun use ended before the cutoff; an end equal to the cutoff
// keeps it open. The sink must not be null here.
void SourceFeed::Impl::closePlainChannels(double cutoff, CacheSink* sink) {
  for (auto& [key, reads] : plainReads) {
    if (!reads.opened || reads.useCursor == 0) continue;
    if (reads.uses[reads.useCursor - 1].lastTime >= cutoff) continue;
    reads.opened = false;
    // Forgotten together with the channel, so a later use puts its chunks afresh.
    reads.mirrored.clear();
    sink->resetChannel(key, 0);
  }
}

// Unloads sources that nothing needs soon: not upcoming, not open, with no plain use inside the
// window and no conversation partly submitted. At mix time 100 with a window of 5 s, a next use at
// 104 keeps the source and one at 106 does not.
void SourceFeed::Impl::unloadSources(std::uint64_t beat) {
  const double window = mixTimeOf(beat) + options.windowSeconds;
  for (auto& [key, loaded] : loadedKeys) {
    if (!loaded) continue;
    bool candidate = upcomingKeys.count(key) == 0;
    if (candidate) {
      const auto found = plainReads.find(key);
      if (found != plainReads.end()) {
        const PlainReads& reads = found->second;
        candidate = !reads.opened && (reads.useCursor >= reads.uses.size() || reads.uses[reads.useCursor].mixTime > window);
      }
    }
    if (candidate) {
      const auto byKey = conversationsByKey.find(key);
      if (byKey != conversationsByKey.end()) {
        for (const std::uint64_t index : byKey->second) {
          const Conversation& c = conversations[index];
          // A conversation halfway through its requests still has input to read; one not begun is
          // covered by upcomingKeys.
          if (c.submitted > 0 && c.submitted < c.requestCount()) candidate = false;
        }
      }
    }
    // A source whose locks another thread holds now is unloaded at a later beat (which keeps its file
    // for the check of what it owes).
    if (candidate && inputs->tryUnload(key)) loaded = false;
  }
}

void SourceFeed::Impl::takeInputNotes() {
  // Copied only when there is a new one: the render thread looks every beat.
  if (inputs->noteCount() <= inputNotesTaken) return;
  const std::vector<std::string> notes = inputs->notes();
  // keepDiagnostic needs the lock held; the notes are copied before it is taken, to keep the hold
  // short.
  std::lock_guard guard(lock);
  for (; inputNotesTaken < notes.size(); ++inputNotesTaken) keepDiagnostic(notes[inputNotesTaken]);
}

// Most figures are running totals and overwrite the old value, so calling this often counts
// nothing twice.
void SourceFeed::Impl::refreshInputs() {
  takeInputNotes();
  stats.missingStemSegments = core::saturatingCast<std::uint64_t>(inputs->missingSegments());
  stats.inputsFigure = core::saturatingCast<std::uint64_t>(inputs->peakHeldBytes());
  stats.inputsCount = core::saturatingCast<std::uint64_t>(inputs->streamRestarts());
  inputs->appendOpenedKeys(stats.loadedSourceKeys);
  const SourceInputs::InPlaceStatistics totals = inputs->inPlaceStats();
  stats.decodeCountA = core::saturatingCast<std::uint64_t>(totals.files);
  stats.decodeCountB = core::saturatingCast<std::uint64_t>(totals.reads);
  stats.decodeSeconds = totals.seconds;
}

// Records how the sources' memory divides at the moment it is highest. The split is worked out
// only when the total beats the recorded peak.
void SourceFeed::Impl::updatePeak(std::uint64_t beat) {
  if (beatCount() == 0) return;
  // Only the latest note started by now tells whether a source plays.
  const double started = renderTimeOf(beat);
  for (auto& [key, notes] : plainNotes) {
    // Keeps the latest note begun, or the only one left, so the queue is not emptied and the
    // running maximum of ends carries on to notes added later.
    while (notes.starts.size() > 1 && notes.starts[1] <= started) {
      notes.starts.pop_front();
      notes.endTimes.pop_front();
    }
  }
  inputs->memoryOfSources(sourceMemory);
  std::int64_t total = 0;
  for (const SourceInputs::SourceMemory& source : sourceMemory) {
    if (source.loaded) total += source.decodedBytes + source.inPlaceBytes;
  }
  if (total <= stats.peak.total.decodedBytes + stats.peak.total.inPlaceBytes) return;
  SourcePeak peak;
  peak.beat = beat;
  peak.time = mixTimeOf(beat);
  const double now = renderTimeOf(beat);
  for (const SourceInputs::SourceMemory& source : sourceMemory) {
    if (!source.loaded) continue;
    const auto add = [&](PeakGroup& group) {
      group.sources += 1;
      group.decodedBytes += source.decodedBytes;
      group.inPlaceBytes += source.inPlaceBytes;
    };
    // Each loaded source joins the total and exactly one group below, first match first, so the
    // four groups add up to the total.
    add(peak.total);
    bool playing = false;
    if (const auto notes = plainNotes.find(source.key); notes != plainNotes.end()) {
      const auto& starts = notes->second.starts;
      // With starts 3 and 9 and kept ends 8 and 10, at time 5 the note at 9 is skipped and the end
      // of 8 says playing, even if the note at 3 itself stopped at 4 and an earlier one sounds on.
      for (std::size_t k = starts.size(); k-- > 0;) {
        if (starts[k] > now) continue;
        playing = notes->second.endTimes[k] > now;
        break;
      }
    }
    // Counts from the moment a conversation is upcoming until it finishes.
    bool stretching = upcomingKeys.count(source.key) != 0;
    if (const auto byKey = conversationsByKey.find(source.key); byKey != conversationsByKey.end()) {
      for (const std::uint64_t index : byKey->second) {
        stretching = stretching || (conversations[index].started && !conversations[index].finished);
      }
    }
    const auto reads = plainReads.find(source.key);
    if (playing) {
      add(peak.playing);
    } else if (stretching) {
      add(peak.stretching);
    } else if (reads != plainReads.end() && reads->second.opened) {
      add(peak.openPlain);
    } else {
      add(peak.idle);
    }
  }
  stats.peak = peak;
}

}  // namespace tessaro::audio_engine::render
