// The project records as the engine holds them, the project built from them, and the caches that
// follow each new project.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>
#include <map>
#include <set>

#include "engine/cache/live/audio_cache.h"
#include "engine/cache/side_files/source_index.h"
#include "engine/codec/frames/decoder_chunk_name.h"
#include "engine/core/memory/memory_account.h"
#include "engine/core/memory/memory_report.h"
#include "engine/engine/engine_impl.h"
#include "engine/model/project/project.h"
#include "engine/model/store/record_store.h"
#include "engine/codec/resample/decode_rate.h"

namespace tessaro::audio_engine::engine {
namespace {

constexpr const char* kOutOfSync =
    "the records are out of sync since a change set that made no project; load the project";

}  // namespace

// Applies a change set to the store in place, then builds a new project from the whole store. A
// change set the store refuses leaves the current project in use and later calls possible; one
// that the store takes but that makes no project blocks further calls until loadProject succeeds.
RecordsResult Engine::Impl::applyRecords(model::ChangeSet changes) {
  // Taken before the lock, so the stored seconds include any wait for it.
  const auto start = std::chrono::steady_clock::now();
  std::lock_guard<std::mutex> lock(recordsMutex_);
  if (outOfSync_) return {false, kOutOfSync, store_->revision(), {}};
  const std::uint64_t before = store_->revision();
  std::uint64_t revision = 0;
  try {
    revision = store_->apply(std::move(changes));
  } catch (const std::exception& error) {
    return {false, error.what(), before, {}};
  }
  std::string error;
  std::shared_ptr<const model::Project> project = makeProject(*store_, error);
  if (!project) {
    // The store already holds the changes and is not rolled back, while project_ and the caches
    // stay with the last project that could be built.
    outOfSync_ = true;
    return {false, error, revision, {}};
  }
  project_ = project;
  syncSourceIndex(*project);
  syncAudioCache(*project);
  loadAddedMultiEffects(project);
  recordsApplySeconds_.store(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  revision_ = revision;
  recordsChangeCount_.fetch_add(1);
  // Runs with recordsMutex_ held, after the project, its revision and the change count are in
  // place. Nothing it does on this thread may lock that mutex again, as project() would.
  notifyLiveChange();
  return recordsAccepted();
}

// Works on a fresh store and swaps it in only once a project has been built from it, so a failed
// load keeps the old store, project and out-of-sync state. It does not test that state, which
// makes it the way out of it.
RecordsResult Engine::Impl::loadProject(model::ChangeSet changes) {
  std::lock_guard<std::mutex> lock(recordsMutex_);
  auto store = std::make_unique<model::RecordStore>();
  try {
    store->load(std::move(changes));
  } catch (const std::exception& error) {
    return {false, error.what(), store_->revision(), {}};
  }
  std::string error;
  std::shared_ptr<const model::Project> project = makeProject(*store, error);
  if (!project) return {false, error, store_->revision(), {}};
  store_ = std::move(store);
  project_ = project;
  outOfSync_ = false;
  syncSourceIndex(*project);
  syncAudioCache(*project);
  projectLoadCount_.fetch_add(1);
  revision_ = store_->revision();
  recordsChangeCount_.fetch_add(1);
  notifyLiveChange();
  return recordsAccepted();
}

std::shared_ptr<const model::Project> Engine::Impl::project() const {
  std::lock_guard<std::mutex> lock(recordsMutex_);
  return project_;
}

// Both are read under one lock, so the revision belongs to the project. It can lag behind the
// store's: if a change set takes the store from 7 to 8 but makes no project, this still answers 7.
std::pair<std::shared_ptr<const model::Project>, std::uint64_t> Engine::Impl::projectAndRevision() const {
  std::lock_guard<std::mutex> lock(recordsMutex_);
  return {project_, revision_};
}

std::shared_ptr<const model::Project> Engine::Impl::makeProject(const model::RecordStore& store, std::string& error) {
  try {
    const std::int64_t mark = core::memory::heapMark();
    std::shared_ptr<const model::Project> project = model::buildProject(*store.snapshot());
    const std::int64_t growth = core::memory::heapGrowthSince(mark);
    // Negative growth counts as 0; cast to unsigned as it is, -1 would book an enormous size.
    return core::memory::booked(std::move(project), core::memory::Category::records,
                                static_cast<std::uint64_t>(std::max<std::int64_t>(growth, 0)),
                                core::memory::ownerId("records:project"));
  } catch (const std::exception& failure) {
    error = failure.what();
    return nullptr;
  }
}

// The caller holds recordsMutex_; this reads the store and the project without locking.
RecordsResult Engine::Impl::recordsAccepted() const {
  return {true, {}, store_->revision(), project_ ? project_->diagnostics : std::vector<std::string>{}};
}

void Engine::Impl::syncSourceIndex(const model::Project& project) {
  std::set<std::string> keys;
  for (const auto& [key, audio] : project.audio) {
    keys.insert(key);
    sourceIndex_->setName(key, codec::decoderChunkName(audio.fileIdentity));
  }
  sourceIndex_->setLiveKeys(std::move(keys));
}

// Gives each audio with a file a priority, where lower means earlier. With 3 mix entries and 2
// jingle tracks, the mix gets 0 to 2, the jingles 3 and 4, and audio that neither uses gets 5. A
// null mix entry still uses up its number.
void Engine::Impl::syncAudioCache(const model::Project& project) {
  std::shared_ptr<render::AudioCache> cache = audioCache();
  // Tracks decode first in mix order, then the jingles' tracks by their place in the mix.
  std::map<std::string, double> priorities;
  // A key used more than once keeps its smallest number: a track at places 0 and 3 gets 0.
  auto give = [&priorities](const std::string& libraryKey, double priority) {
    auto [entry, added] = priorities.emplace(libraryKey, priority);
    if (!added) entry->second = std::min(entry->second, priority);
  };
  const std::size_t tracks = project.resolvedMixList.size();
  for (std::size_t index = 0; index < tracks; ++index) {
    if (project.resolvedMixList[index] != nullptr) give(project.resolvedMixList[index]->libraryKey, double(index));
  }
  std::vector<const model::MixData*> jingleTracks;
  for (const model::Jingle* jingle : project.resolvedJingleList) {
    if (jingle != nullptr && jingle->resolvedMixData != nullptr) jingleTracks.push_back(jingle->resolvedMixData);
  }
  // Jingles at equal positions keep their list order.
  std::stable_sort(jingleTracks.begin(), jingleTracks.end(), [](const model::MixData* a, const model::MixData* b) {
    return a->absolutePosition < b->absolutePosition;
  });
  for (std::size_t index = 0; index < jingleTracks.size(); ++index) {
    give(jingleTracks[index]->libraryKey, double(tracks + index));
  }
  const double unused = double(tracks + jingleTracks.size());
  for (const auto& [key, audio] : project.audio) {
    if (audio.filePath.empty()) continue;
    const double rate = codec::kDecodeRate;
    const auto priority = priorities.find(key);
    // The length passed is the start time of the last frame: N frames give (N - 1) / rate.
    cache->prefetchSource(key, audio.filePath, rate, audio.duration - 1.0 / rate,
                          priority != priorities.end() ? priority->second : unused);
  }
}

// Makes the cache on first use and returns the same one afterwards. syncAudioCache comes here with
// recordsMutex_ held, so code holding audioCacheMutex_ must not go on to take recordsMutex_, or
// the two could deadlock.
std::shared_ptr<render::AudioCache> Engine::Impl::audioCache() {
  std::lock_guard<std::mutex> lock(audioCacheMutex_);
  if (!audioCache_) {
    render::AudioCache::Options cacheOptions;
    cacheOptions.stemCacheDirectory = options_.stemCache;
    cacheOptions.sourceIndex = sourceIndex_;
    cacheOptions.chunkFrames = 88200;
    cacheOptions.decoderThreads = 2;
    cacheOptions.backgroundOpenDelay = 5.0;
    cacheOptions.memoryLimit = options_.cacheBytes;
    audioCache_ = std::make_shared<render::AudioCache>(std::move(cacheOptions));
    if (!options_.stems) audioCache_->setStemReadsEnabled(false);
  }
  return audioCache_;
}

// Returns an empty reader when there is no project, the key is unknown or the audio has no file,
// so test it before calling. The reader shares ownership of the cache and keeps the length found
// now, whatever project follows.
stems::StemSourceReader Engine::Impl::stemSource(const std::string& audioKey) {
  std::shared_ptr<const model::Project> current = project();
  if (!current) return {};
  const auto found = current->audio.find(audioKey);
  if (found == current->audio.end() || found->second.filePath.empty()) return {};
  const model::Audio& audio = found->second;
  const double rate = codec::kDecodeRate;
  std::shared_ptr<render::AudioCache> cache = audioCache();
  cache->addSource(audioKey, audio.filePath, rate, audio.duration - 1.0 / rate);
  const auto length = static_cast<std::int64_t>(std::floor(rate * audio.duration));
  return [cache, audioKey, length](std::int64_t start, std::int64_t count, float* left, float* right) {
    if (count <= 0) return true;
    std::fill(left, left + count, 0.0f);
    std::fill(right, right + count, 0.0f);
    // Frames outside the source stay silent. A start of -100 and a count of 300 in a long source
    // read frames 0 to 199 into the buffers from index 100; a range wholly outside succeeds with
    // silence.
    const std::int64_t from = std::max<std::int64_t>(start, 0);
    const std::int64_t end = std::min(length, start + count);
    if (from >= end) return true;
    return cache->read(audioKey, from, end - from, left + (from - start), right + (from - start));
  };
}

}  // namespace tessaro::audio_engine::engine
