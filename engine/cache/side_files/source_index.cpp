/*
 * Keeps, for each source key, a name and perhaps a chunk map in memory, and stores chunk maps and
 * frame tables as side files in one directory. A name is turned into a file stem, so a key needs a
 * name before anything of it reaches the disk. The in-memory entries are guarded by a mutex. Side
 * files are written without holding it, and each store is followed by a pruning pass that deletes
 * the least recently used files above a byte limit. An empty directory path switches the files
 * off.
 */
#include "engine/cache/side_files/source_index.h"

#include <algorithm>
#include <chrono>
#include <fstream>
#include <system_error>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/atomic-file/atomic_file.h"
#include "engine/cache/side_files/chunk_map_json.h"
#include "engine/cache/side_files/frame_table_file.h"
#include "engine/codec/frames/decoder_chunk_name.h"
#include "engine/core/system/files.h"
#include "engine/core/system/log.h"

namespace tessaro::audio_engine::render {
namespace {

constexpr std::string_view kJsonEnding = ".json";
constexpr std::string_view kFramesEnding = ".frames";
// Every chunk-map file this index writes begins so (compact, members in byte order).
constexpr std::string_view kChunkMapSignature = "{\"chunkVersion\":";

// The size test comes first because the subtraction would wrap for a text shorter than the ending.
bool endsWith(std::string_view text, std::string_view ending) {
  return text.size() >= ending.size() && text.substr(text.size() - ending.size()) == ending;
}

// The chunk-map name a side file was written under: the stem before ".json", or before
// ".<rate>.frames"; none for any other file.
std::optional<std::string> stemOfSideFile(std::string_view fileName, bool& frameTable) {
  if (endsWith(fileName, kJsonEnding)) {
    frameTable = false;
    return std::string(fileName.substr(0, fileName.size() - kJsonEnding.size()));
  }
  if (!endsWith(fileName, kFramesEnding)) return std::nullopt;
  const std::string_view withRate = fileName.substr(0, fileName.size() - kFramesEnding.size());
  // The last dot separates the rate, so dots within the stem survive: "a.b.48000.frames" gives the
  // stem "a.b" and the rate "48000".
  const std::size_t dot = withRate.rfind('.');
  if (dot == std::string_view::npos) return std::nullopt;
  std::string_view rate = withRate.substr(dot + 1);
  // A leading minus is allowed because the path is built from a signed rate. A bare minus leaves
  // nothing and is refused below.
  if (!rate.empty() && rate.front() == '-') rate.remove_prefix(1);
  if (rate.empty() || !std::all_of(rate.begin(), rate.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  frameTable = true;
  return std::string(withRate.substr(0, dot));
}

// True when the file begins as the side files of this index do, so that pruning never deletes
// anything it did not write.
bool writtenHere(const std::filesystem::path& path, bool frameTable) {
  const std::string_view signature = frameTable ? kFrameTableMagic : kChunkMapSignature;
  std::ifstream file(path, std::ios::binary);
  std::string head(signature.size(), '\0');
  // A file shorter than the signature fails this read and counts as foreign, so it is neither
  // deleted nor added to the total.
  if (!file.read(head.data(), static_cast<std::streamsize>(head.size()))) return false;
  return head == signature;
}

// Pruning deletes by last write time, so renewing it whenever a file is used turns that order into
// least recently used first. A failure only makes the file look older than it is.
void touch(const std::filesystem::path& path) {
  std::error_code ignored;
  std::filesystem::last_write_time(path, std::filesystem::file_time_type::clock::now(), ignored);
}

// A writer's temporary file is taken as left behind by a writer that died once it is this old.
constexpr auto kAbandonedTemporaryAge = std::chrono::hours(1);

// The 64-bit FNV-1a hash of the bytes, as 16 lower-case hexadecimal digits.
std::string fnv1aHex(std::string_view bytes) {
  std::uint64_t hash = 0xcbf29ce484222325ull;
  for (const char c : bytes) {
    // The cast keeps bytes from 0x80 up from being sign-extended, which would alter the upper bits
    // of the hash where char is signed.
    hash ^= static_cast<unsigned char>(c);
    hash *= 0x100000001b3ull;
  }
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text(16, '0');
  // Fills from the last digit to the first, four bits at a time, so small hashes keep their
  // leading zeros and the text is always 16 long.
  for (int i = 15; i >= 0; --i, hash >>= 4) text[static_cast<std::size_t>(i)] = kDigits[hash & 0xF];
  return text;
}

// True for a temporary file of this index's own writes: a side file's name with the atomic
// write's temporary ending.
bool isSideFileTemporary(std::string_view fileName) {
  if (!files::isTemporaryFileName(fileName)) return false;
  // The search for the dot skips the last eight characters, so a dot among them is not taken for
  // the start of the temporary ending. What remains must itself be a side file's name.
  const std::string_view withoutEnding = fileName.substr(0, fileName.rfind('.', fileName.size() - 9));
  bool frameTable = false;
  return stemOfSideFile(withoutEnding, frameTable).has_value();
}

}  // namespace

// Every path and the pruning's keep list go through this function, so a given name always leads to
// the same stem. Changing the result leaves existing files unfound.
std::string sideFileStem(const std::string& name) {
  std::string stem = codec::isDecoderChunkName(name) ? name : codec::percentEncoded(name);
  if (stem.size() <= kMaxSideFileStemBytes) return stem;
  // A readable prefix, cut before an escape it would split, and the hash of the whole name.
  const std::string tag = "-" + fnv1aHex(name);
  // The tag is 17 bytes, a dash and 16 digits, so prefix and tag together never exceed the limit.
  // A prefix that would end in "%" loses one character and one that would end in "%2" loses two;
  // one ending in a whole "%20" stays.
  std::size_t cut = kMaxSideFileStemBytes - tag.size();
  if (stem[cut - 1] == '%') {
    cut -= 1;
  } else if (stem[cut - 2] == '%') {
    cut -= 2;
  }
  stem.resize(cut);
  return stem + tag;
}

// Never throws: a failed write gives false. Copying the message can itself throw, hence the inner
// try, and the text stays untouched when the error is not a standard exception.
bool writeSideFile(const std::filesystem::path& path, std::string_view bytes, std::string* failure) noexcept {
  try {
    core::writeFileAtomically(path, bytes);
    return true;
  } catch (const std::exception& error) {
    // A side file that cannot be written only costs a rebuild later.
    try {
      if (failure != nullptr) *failure = error.what();
    } catch (...) {
    }
  } catch (...) {
  }
  return false;
}

SourceIndex::SourceIndex(std::filesystem::path directory, std::uint64_t byteLimit)
    : directory_(std::move(directory)), byteLimit_(byteLimit) {}

void SourceIndex::store(const std::filesystem::path& path, std::string_view bytes) {
  std::string failure;
  // The flag is exchanged only after a failed write. The first failure finds it false and goes on
  // to log; later ones find it true and return.
  if (writeSideFile(path, bytes, &failure) || storeFailureLogged_.exchange(true)) return;
  core::log(core::LogLevel::warning, "cannot store the side file " + path.string() + " (" + failure +
                                         "); the source is decoded afresh on its next load, and further failures "
                                         "of this folder are not logged");
}

// Creates an empty entry for an unknown key. The caller must hold the mutex, as all callers here
// do.
SourceIndex::Entry& SourceIndex::entryOf(const std::string& key) { return entries_[key]; }

void SourceIndex::setName(const std::string& key, const std::string& name) {
  std::lock_guard lock(mutex_);
  Entry& entry = entryOf(key);
  // A name given by the application is never replaced here. Setting the same name again keeps the
  // loaded map.
  if (entry.fromApplication || entry.name == name) return;
  entry.name = name;
  entry.chunkMap.reset();
  // Lets the next request for the chunk map look for the file of the new name.
  entry.settled = false;
}

void SourceIndex::setLiveKeys(std::set<std::string> keys) {
  std::lock_guard lock(mutex_);
  liveKeys_ = std::move(keys);
}

void SourceIndex::applySourceIndex(const std::string& key, const std::string& name,
                                   std::optional<codec::ChunkMap> chunkMap) {
  std::lock_guard lock(mutex_);
  Entry& entry = entryOf(key);
  if (entry.name != name) {
    entry.name = name;
    entry.chunkMap.reset();
    entry.settled = false;
  }
  entry.fromApplication = true;
  // A map that is not well formed is ignored without an error: the name still applies, and a map
  // already held under the same name stays. As the entry is not settled here, its file may still
  // be tried.
  if (chunkMap && chunksAreWellFormed(*chunkMap)) {
    entry.chunkMap = std::move(chunkMap);
    entry.settled = true;
  }
}

// Takes the mutex itself, so it is called only where the mutex is free. An unknown key gives an
// empty name, which the path functions turn into an empty path.
std::string SourceIndex::nameOf(const std::string& key) const {
  std::lock_guard lock(mutex_);
  const auto found = entries_.find(key);
  return found == entries_.end() ? std::string() : found->second.name;
}

// An empty path means that there is no file to use, and callers test for it. No lock is taken, so
// this can be called with the mutex held.
std::filesystem::path SourceIndex::chunkMapPath(const std::string& name) const {
  if (directory_.empty() || name.empty()) return {};
  return directory_ / (sideFileStem(name) + ".json");
}

std::filesystem::path SourceIndex::frameTablePath(const std::string& name, std::int32_t outputRate) const {
  if (directory_.empty() || name.empty()) return {};
  return directory_ / (sideFileStem(name) + "." + std::to_string(outputRate) + ".frames");
}

std::optional<codec::ChunkMap> SourceIndex::chunkMap(const std::string& key, std::int32_t sampleRate) {
  std::lock_guard lock(mutex_);
  const auto found = entries_.find(key);
  if (found == entries_.end()) return std::nullopt;
  Entry& entry = found->second;
  if (!entry.chunkMap && !entry.settled) {
    // Set before the file is read, so a missing or damaged file is tried once and not on every
    // call. A new name clears it again.
    entry.settled = true;
    const std::filesystem::path path = chunkMapPath(entry.name);
    if (!path.empty()) {
      const std::string text = core::readFileOrEmpty(path);
      // Parsing without exceptions gives a discarded value for bad text, including the empty text
      // of a file that could not be read.
      const nlohmann::json value = nlohmann::json::parse(text, nullptr, false);
      if (!value.is_discarded()) entry.chunkMap = chunkMapFromJson(value);
      if (entry.chunkMap) touch(path);
    }
  }
  // A map of another rate is withheld but kept, so a later request at its own rate still gets it.
  if (!entry.chunkMap || entry.chunkMap->sampleRate != sampleRate) return std::nullopt;
  return entry.chunkMap;
}

void SourceIndex::storeChunkMap(const std::string& key, const codec::ChunkMap& chunkMap) {
  std::string name;
  {
    std::lock_guard lock(mutex_);
    Entry& entry = entryOf(key);
    entry.chunkMap = chunkMap;
    entry.settled = true;
    // The name is copied so that the lock can be released before the disk is touched. It must be
    // free by the time pruning runs, which takes it again.
    name = entry.name;
  }
  const std::filesystem::path path = chunkMapPath(name);
  // Without a name, a directory or any chunks, the map lives only in memory.
  if (path.empty() || chunkMap.chunks.empty()) return;
  store(path, chunkMapText(chunkMap, name));
  prune();
}

void SourceIndex::dropChunkMap(const std::string& key) {
  std::filesystem::path path;
  {
    std::lock_guard lock(mutex_);
    const auto found = entries_.find(key);
    if (found == entries_.end()) return;
    found->second.chunkMap.reset();
    // Stops a later request from reading the file again, even when the removal below fails. Frame
    // tables of the same name are left alone.
    found->second.settled = true;
    path = chunkMapPath(found->second.name);
  }
  if (path.empty()) return;
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
}

void SourceIndex::storeFrameTable(const std::string& key, const std::filesystem::path& source,
                                  const codec::AudioInformation& table, const codec::ChunkMap& chunkMap) {
  storeFrameTable(key, core::fileStamp(source), table, chunkMap);
}

void SourceIndex::storeFrameTable(const std::string& key, const core::FileStamp& stamp,
                                  const codec::AudioInformation& table, const codec::ChunkMap& chunkMap) {
  const std::int32_t rate = table.outputRate();
  const std::filesystem::path path = frameTablePath(nameOf(key), rate);
  // Only tables that resample are stored, and only with a usable stamp of a source that is not
  // empty, since the stamp is what later decides whether the file still applies.
  if (path.empty() || !table.resamples() || !stamp.ok || stamp.size == 0) return;
  const codec::FrameTableRecord record = table.toRecord(codec::chunkStartEntries(chunkMap, table.entries()));
  store(path, writeFrameTable(record, stamp));
  prune();
}

std::shared_ptr<const codec::AudioInformation> SourceIndex::frameTable(const std::string& key,
                                                                       const std::filesystem::path& source,
                                                                       std::int32_t outputRate) {
  core::FileStamp stamp = core::fileStamp(source);
  // Replaces a failed stamp with a default one, so that no half-filled values are compared with
  // the file.
  if (!stamp.ok) stamp = core::FileStamp{};
  return frameTable(key, stamp, outputRate);
}

std::shared_ptr<const codec::AudioInformation> SourceIndex::frameTable(const std::string& key,
                                                                       const core::FileStamp& stamp,
                                                                       std::int32_t outputRate) {
  const std::filesystem::path path = frameTablePath(nameOf(key), outputRate);
  if (path.empty()) return nullptr;
  const std::string bytes = core::readFileOrEmpty(path);
  if (bytes.empty()) return nullptr;
  std::optional<codec::FrameTableRecord> record = readFrameTable(bytes, stamp);
  // The rate inside the file must agree with the one in its name. The file is touched only after
  // passing every check, so a stale one goes on ageing towards removal.
  if (!record || record->outputRate != static_cast<std::uint32_t>(outputRate)) return nullptr;
  touch(path);
  return std::make_shared<const codec::AudioInformation>(std::move(*record));
}

void SourceIndex::prune() {
  if (directory_.empty()) return;
  std::set<std::string> keep;
  {
    // The stems to keep are gathered under the lock, which is then released before the slow
    // directory scan. Live keys without an entry or a name protect nothing.
    std::lock_guard lock(mutex_);
    for (const std::string& key : liveKeys_) {
      const auto found = entries_.find(key);
      if (found != entries_.end() && !found->second.name.empty()) keep.insert(sideFileStem(found->second.name));
    }
  }

  struct SideFile {
    std::filesystem::path path;
    std::string stem;
    std::uint64_t size = 0;
    std::filesystem::file_time_type time;
  };
  std::vector<SideFile> files;
  std::uint64_t total = 0;
  std::error_code error;
  const auto abandonedBefore = std::filesystem::file_time_type::clock::now() - kAbandonedTemporaryAge;
  std::filesystem::directory_iterator listing(directory_, error);
  // A listing that fails part way ends pruning quietly: the map just stored stays where it is.
  for (; !error && listing != std::filesystem::directory_iterator(); listing.increment(error)) {
    const std::filesystem::directory_entry& entry = *listing;
    std::error_code status;
    if (!entry.is_regular_file(status) || status) continue;
    const std::string fileName = entry.path().filename().string();
    if (isSideFileTemporary(fileName)) {
      std::error_code timeError;
      const std::filesystem::file_time_type time = entry.last_write_time(timeError);
      std::error_code ignored;
      // Old temporaries go whatever the total is. Younger ones stay, as their writer may still be
      // at work, and neither kind counts towards the total.
      if (!timeError && time < abandonedBefore) std::filesystem::remove(entry.path(), ignored);
      continue;
    }
    bool frameTable = false;
    const std::optional<std::string> stem = stemOfSideFile(fileName, frameTable);
    if (!stem || !writtenHere(entry.path(), frameTable)) continue;
    std::error_code sizeError;
    std::error_code timeError;
    const std::uint64_t size = entry.file_size(sizeError);
    const std::filesystem::file_time_type time = entry.last_write_time(timeError);
    // A file whose size or time cannot be read, perhaps because it has just been removed, is left
    // out of both the list and the total.
    if (sizeError || timeError) continue;
    files.push_back(SideFile{entry.path(), *stem, size, time});
    total += size;
  }
  if (total <= byteLimit_) return;
  std::stable_sort(files.begin(), files.end(), [](const SideFile& a, const SideFile& b) { return a.time < b.time; });
  // Going down to nine tenths leaves room, so that not every store has to delete again. With a
  // limit of 1000, a total of 1000 deletes nothing, while 1050 removes the oldest files until at
  // most 900 remain.
  const auto target = static_cast<std::uint64_t>(static_cast<double>(byteLimit_) * 0.9);
  for (const SideFile& file : files) {
    if (total <= target) break;
    // Compared by stem, so a live source keeps its chunk map and its frame tables of every rate.
    // The total can therefore stay above the target.
    if (keep.count(file.stem) != 0) continue;
    std::error_code removal;
    std::filesystem::remove(file.path, removal);
    // Only a removal without an error lowers the total; after a failure the loop makes up for it
    // with newer files.
    if (!removal) total -= file.size;
  }
}

}  // namespace tessaro::audio_engine::render
