#pragma once
// The source audio of one export. Every source the export needs is decoded whole, read in place
// from its PCM file (converted a window at a time when at another rate), or decoded as a stream of
// chunks ahead of the render; stems are read from the stem cache folder segment by segment, each
// freed once the last premix item or scratch that reads it is done. Premixes read everything
// through PremixInputs from the inputs' own stream cache.
//
// load and the decoder operations are called by the export's source feed, one thread at a time;
// reads and releases come from the premix threads at the same time. A reader-writer lock keeps
// reads of the stream cache apart from every change of it.
#include <atomic>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <set>
#include <span>
#include <string>
#include <tuple>
#include <vector>

#include "engine/cache/exports/in_place_reads.h"
#include "engine/cache/premix/premix_inputs.h"
#include "engine/core/threads/cancellation_token.h"
#include "engine/model/project/project.h"
#include "engine/schedule/export_schedule.h"
#include "engine/synth/block_frames.h"
#include "engine/synth/discards.h"
#include "engine/synth/stream_cache.h"

namespace tessaro::audio_engine::render {

class SourceInputs final : public PremixInputs {
 public:
  using SharedPlane = std::shared_ptr<const std::vector<float>>;
  using InPlaceReads = render::InPlaceReads;
  class Decoder;

  // One stem read of a scratch.
  struct ScratchRead {
    std::string key;
    std::int32_t channel = 0;
    std::int64_t firstFrame = 0;
    std::int64_t frames = 0;
  };

  // The premix items [firstItem, endItem) of a lane (an index in the schedule's conversations).
  struct Requests {
    std::uint64_t lane = 0;
    std::uint64_t firstItem = 0;
    std::uint64_t endItem = 0;
  };

  struct SourceEntry {
    std::string key;
    double rate = 0;
    double lastTime = 0;  // seconds of the last frame
    SharedPlane left, right;
    std::shared_ptr<const synth::BlockFrames> frames;
    bool streamed = false;
    // Its whole decode held samples that were not finite numbers.
    bool nonFinite = false;
  };

  struct StreamChunk {
    std::int64_t firstFrame = 0;
    std::int64_t frames = 0;
    SharedPlane left, right;
  };

  struct SourceMemory {
    std::string key;
    bool loaded = false;
    std::int64_t decodedBytes = 0;
    std::int64_t inPlaceBytes = 0;
  };

  struct InPlaceStatistics {
    std::int64_t files = 0;
    std::int64_t reads = 0;
    double seconds = 0;
  };

  // threads 0: the pool's worker count. A cancelled token, or a cancel test that says so (asked
  // while an opening waits: the export's own, which nothing else asks meanwhile), ends the waits of
  // the openings: for streamed tracks, between the attempts at a source, and for another's rewrite
  // in place of its file.
  SourceInputs(const model::Project& project, const schedule::ExportSchedule& schedule,
               std::filesystem::path stemCacheDirectory, std::int32_t threads,
               std::vector<std::vector<ScratchRead>> scratchReads, core::CancellationToken cancellation = {},
               std::function<bool()> cancelTest = {});
  ~SourceInputs() override;
  SourceInputs(const SourceInputs&) = delete;
  SourceInputs& operator=(const SourceInputs&) = delete;

  // Loads the named sources and the stem segments the named premix items and scratches read;
  // returns when all are in the stream cache or have failed. Throws std::out_of_range for a lane,
  // item or scratch outside the registrations.
  void load(const std::vector<std::string>& keys, const std::vector<Requests>& requests,
            const std::vector<std::uint64_t>& scratches);
  // The same over keys the caller keeps in a list of its own.
  void loadKeyed(std::span<const std::string> keys, const std::vector<Requests>& requests,
                 const std::vector<std::uint64_t>& scratches);
  // Loads the one source.
  void load(const std::string& key);

  bool read(const std::string& key, std::int32_t channel, std::int64_t start, std::int64_t count, float* left,
            float* right, std::uint64_t capacity) override;
  bool stemMissIsSilence() const override { return false; }
  // Frees the stem segments that no other pending item or scratch reads. std::out_of_range for
  // indexes outside the registrations.
  void releaseItem(std::uint64_t lane, std::uint64_t item) override;
  void releaseScratch(std::uint64_t scratch);

  std::optional<SourceEntry> findLoaded(const std::string& key) const;
  // The loaded source's entry without a copy (a copy of a long key allocates and frees); it stays
  // as it is until the caller's next load or unload.
  const SourceEntry* loadedEntry(const std::string& key) const;
  // findLoaded(key).has_value(), without copying the entry.
  bool isLoaded(const std::string& key) const;

  // Decoding by a decoder thread ahead of a load.
  void queue(const std::string& key);
  // Streamed sources: decodes frames [first, end) (and ahead), puts them into the stream cache and
  // waits until they are there; a range before what was freed restarts the stream there.
  void readAhead(const std::string& key, std::int64_t first, std::int64_t end);
  // Streamed sources: the render has passed the frame; chunks ending by it are freed.
  void consumed(const std::string& key, std::int64_t frame);
  bool isDropped(const std::string& key, std::int64_t frame) const;
  std::vector<StreamChunk> streamChunks(const std::string& key) const;
  // The same written into `into`, whose room is kept (what outgrows it goes to the discards), so
  // that a caller that keeps the list neither allocates nor frees for it from call to call.
  void streamChunks(const std::string& key, std::vector<StreamChunk>& into) const;
  // Lets go of the source's audio (to the discards when set); a later load opens it again. Waits
  // for a source being opened.
  void unload(const std::string& key);
  // The same without waiting for any lock or opening: false, changing nothing, when one is held
  // or the source is being opened, so that the caller tries again later.
  bool tryUnload(const std::string& key);
  // Where unload puts what it lets go of (planes, frames sources, streams and the cache's blocks'
  // data), for one thread's unloads to free none of it; empty: freed at once.
  void setDiscards(synth::DiscardSink discards) { discards_ = std::move(discards); }

  std::vector<std::string> openedKeys() const;
  // Appends the keys opened since `keys` was filled (keys are only ever added), so that a caller
  // that keeps its list copies no key twice.
  void appendOpenedKeys(std::vector<std::string>& keys) const;
  // The sources that hold memory.
  std::vector<SourceMemory> memoryBySource() const;
  // The memory of every registered source in registration order, written into `into` in place: it
  // is sized to the sources and its keys are written on the first call only, so that the export's
  // render thread, which reads it every beat, neither allocates nor frees for it.
  void memoryOfSources(std::vector<SourceMemory>& into) const;
  InPlaceStatistics inPlaceStats() const;
  std::int64_t peakHeldBytes() const;
  std::int64_t streamRestarts() const;
  std::optional<std::string> firstReadFailure() const;
  // Once the render is done with every loaded source: what each one's file still owes a check of
  // the audio read from it is checked now, whatever the budget of its looks, on whatever thread
  // read it (in place, converted, decoded whole or as a stream); audio that changed since it was
  // read records the first read failure, naming the file. The file of a source unloaded since its
  // last opening is checked so too (an opening checks the one its last unload kept).
  void checkHeldFiles();
  void setStreamDecoding(bool enabled);
  void setInPlaceReads(bool enabled);
  // The longest wait for a streamed track to become readable (600 s unless changed).
  void setStreamWaitSeconds(double seconds);

  // For the export's report.
  std::vector<std::string> notes() const;
  // notes().size(), without copying them.
  std::size_t noteCount() const;
  double seconds() const;
  std::int64_t missingSegments() const { return missingSegments_.load(); }

 private:
  struct SegmentRecord {
    std::string key;
    std::int32_t channel = 0;
    std::int32_t stemNumber = 0;
    std::int64_t segment = 0;
    std::int64_t firstFrame = 0;
    bool cached = false;
    bool inside = true;
    // Its last read held samples that no separation gives (set by the load's job that read it).
    bool damaged = false;
    std::atomic<std::int32_t> readers{0};
    // The load that last collected it.
    std::uint64_t loadMark = 0;
  };
  using Registration = std::vector<SegmentRecord*>;

  void registerSpan(Registration& registration, const std::string& key, const schedule::SourceRead& span);
  void registerRange(Registration& registration, const std::string& key, std::int32_t channel, std::int64_t first,
                     std::int64_t frames);
  void release(const Registration& registration);
  void loadKeys(std::span<const std::string> keys, const std::vector<Requests>& requests,
                const std::vector<std::uint64_t>& scratches);
  bool unloadSource(const std::string& key, bool wait);
  const Registration& itemRegistration(std::uint64_t lane, std::uint64_t item) const;
  // Notes, once, that the loaded source's decode or in-place reads met samples that were not
  // finite numbers. The caller holds the decoder's mutex.
  void noteNonFinite(std::size_t source) const;
  // The same for every loaded source; the caller holds the decoder's mutex.
  void noteNonFiniteOfLoaded() const;

  // Destroyed in reverse: the decoder (and its threads) before the stream cache and the sources.
  std::vector<SourceEntry> sources_;
  std::map<std::string, std::size_t, std::less<>> sourceIndex_;
  mutable std::shared_mutex streamLock_;
  synth::StreamCache cache_;
  const std::filesystem::path stemCache_;
  std::deque<SegmentRecord> segments_;
  std::map<std::tuple<std::int64_t, std::int32_t, std::string>, SegmentRecord*> segmentIndex_;
  std::vector<std::vector<Registration>> itemRegistrations_;  // per lane, per item
  std::vector<Registration> scratchRegistrations_;
  // Under the decoder's mutex; the sources found to hold non-finite samples are noted when found.
  mutable std::vector<std::string> notes_;
  mutable std::set<std::size_t> nonFiniteNoted_;
  double seconds_ = 0;
  std::atomic<std::int64_t> missingSegments_{0};
  synth::DiscardSink discards_;
  // A load's working lists, with room for every source and segment made at construction, so that a
  // load during the render frees none of them; and the mark of the load, set in sourceMarks_ and
  // the segments it collected.
  struct LoadLists {
    std::vector<SegmentRecord*> records;
    std::vector<std::size_t> toOpen, toWait, published;
    std::vector<std::uint64_t> sourceMarks;
    std::uint64_t mark = 0;
  };
  LoadLists loadLists_;
  std::unique_ptr<Decoder> decoder_;
};

}  // namespace tessaro::audio_engine::render
