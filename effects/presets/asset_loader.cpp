/*
 * Turns an asset name into decoded audio: the name is resolved to a canonical path, which is the
 * cache key, and a cached entry is used only while the file's size and modification time match. On
 * a miss the reader is made under the lock, but the samples are decoded outside it, so that other
 * loads can go on meanwhile. The result is then stored under the lock and the cache trimmed.
 * Cached data is shared and never altered; a caller whose name or tempo differs gets a copy.
 */
#include "effects/presets/asset_loader.h"

#include "effects/foundation/audio_input/bounded_audio_input.h"
#include "effects/foundation/audio_input/readable_audio_frames.h"
#include "effects/foundation/text/outside_text.h"

#include <cmath>
#include <filesystem>
#include <limits>
#include <system_error>

namespace tso {

namespace {

namespace fs = std::filesystem;

// The canonical form of an existing path, or empty.
fs::path canonicalOrEmpty(const fs::path& path) {
  std::error_code error;
  fs::path resolved = fs::canonical(path, error);
  return error ? fs::path() : resolved;
}

// Whether `path` lies inside `directory` (both canonical).
bool isInside(const fs::path& path, const fs::path& directory) {
  // Compared by whole path components, not as text: /a/bc does not count as inside /a/b.
  auto d = directory.begin();
  auto p = path.begin();
  for (; d != directory.end(); ++d, ++p) {
    if (p == path.end() || *p != *d) return false;
  }
  // Something must be left after the directory's own components, so the directory itself is not
  // inside.
  return p != path.end();
}

bool isRegularFile(const fs::path& path) {
  std::error_code error;
  return fs::is_regular_file(path, error);
}

}  // namespace

AssetLoader::AssetLoader(std::size_t cacheBytes) : cacheBytes_(cacheBytes) { formats_.registerBasicFormats(); }

AssetResolver AssetLoader::resolver() {
  return [this](const std::string& name, std::string& error) { return load(name, error); };
}

// The cache can stay as it is: load resolves the name against the new directories first, so files
// outside them are no longer reached.
void AssetLoader::setSearchDirectories(std::vector<std::string> directories) {
  std::lock_guard<std::mutex> guard(lock_);
  searchDirectories_ = std::move(directories);
}

// Returns a copy, so that findFile can touch the disk without the lock. The mutex is not
// recursive: load calls both before it takes the lock.
std::vector<std::string> AssetLoader::searchDirectories() const {
  std::lock_guard<std::mutex> guard(lock_);
  return searchDirectories_;
}

void AssetLoader::setTempo(double bpm) {
  std::lock_guard<std::mutex> guard(lock_);
  // Zero, negative, infinite and NaN tempos all become 0. A stored NaN would never compare equal
  // in load and would force a copy each time.
  tempo_ = bpm > 0.0 && std::isfinite(bpm) ? bpm : 0.0;
}

std::string AssetLoader::findFile(const std::string& name) const {
  // A null inside the name would end the path early in the system calls.
  if (name.empty() || name.find('\0') != std::string::npos) return {};
  const fs::path asked(name);
  for (const std::string& directory : searchDirectories()) {
    const fs::path root = canonicalOrEmpty(directory);
    if (root.empty()) continue;
    const fs::path candidate = canonicalOrEmpty(asked.is_absolute() ? asked : fs::path(directory) / asked);
    if (!candidate.empty() && isInside(candidate, root) && isRegularFile(candidate)) return candidate.string();
  }
  return {};
}

std::shared_ptr<const AssetData> AssetLoader::load(const std::string& name, std::string& error) {
  const std::string path = findFile(name);
  if (path.empty()) {
    error = "asset '" + name + "' not found";
    const std::vector<std::string> directories = searchDirectories();
    if (!directories.empty()) {
      error += " (looked in ";
      for (std::size_t i = 0; i < directories.size(); ++i) error += (i > 0 ? ", " : "") + directories[i];
      error += ")";
    }
    return nullptr;
  }
  const std::optional<juce::String> checkedPath = tessaro::utf8Text(path);
  if (!checkedPath) {
    error = "asset '" + name + "': its path is not UTF-8 text";
    return nullptr;
  }
  const juce::File file(*checkedPath);
  // Taken before decoding: if the file changes meanwhile, the entry keeps the old stamp and the
  // next load decodes again.
  const std::int64_t size = file.getSize();
  const juce::Time modified = file.getLastModificationTime();

  double tempo = 0.0;
  std::shared_ptr<const AssetData> data;
  std::unique_ptr<juce::AudioFormatReader> reader;
  {
    std::lock_guard<std::mutex> guard(lock_);
    tempo = tempo_;
    const auto found = cache_.find(path);
    if (found != cache_.end() && found->second.fileSize == size && found->second.modificationTime == modified) {
      found->second.lastUse = ++useCounter_;
      data = found->second.data;
    } else {
      // A header may claim chunks and samples that the file does not hold: the input ends where
      // the file does, and the samples are counted from what it holds.
      reader = tessaro::createBoundedReader(formats_, file);
      if (reader == nullptr) {
        error = "cannot decode asset '" + name + "' (" + path + ")";
        return nullptr;
      }
    }
  }

  // Two threads may miss on the same path and both decode it; the later one replaces the entry,
  // and each keeps its own valid data.
  if (data == nullptr) {
    if (!tessaro::hasReadableFrameLayout(*reader)) {
      error = "cannot decode asset '" + name + "' (" + path + ")";
      return nullptr;
    }
    const double rate = reader->sampleRate;
    const std::int64_t length = tessaro::readableFrames(*reader, size);
    // Written as a negation so that a NaN rate is refused too.
    if (!(rate > 0.0) || length <= 0 || reader->numChannels == 0) {
      error = "asset '" + name + "' is empty";
      return nullptr;
    }
    if (rate < kMinSampleRate || rate > kMaxSampleRate) {
      error = "asset '" + name + "' has a sample rate of " + std::to_string(std::llround(rate)) +
              " Hz, outside what assets may have";
      return nullptr;
    }
    // At the highest rate this still admits 46,080,000 frames, or 368,640,000 bytes as stereo
    // floats.
    if (double(length) / rate > kMaxSeconds) {
      error = "asset '" + name + "' is longer than 60 s";
      return nullptr;
    }
    // A channel's samples are counted in an int when read; refused before anything is allocated.
    if (length > std::int64_t(std::numeric_limits<int>::max())) {
      error = "asset '" + name + "' has too many samples to load";
      return nullptr;
    }
    const int channels = reader->numChannels > 1 ? 2 : 1;
    juce::AudioBuffer<float> buffer(channels, int(length));
    reader->read(&buffer, 0, int(length), 0, true, channels > 1);
    reader.reset();
    auto decoded = std::make_shared<AssetData>();
    decoded->name = name;
    decoded->sampleRate = rate;
    for (int c = 0; c < channels; ++c)
      decoded->channels.emplace_back(buffer.getReadPointer(c), buffer.getReadPointer(c) + length);
    data = decoded;
    std::lock_guard<std::mutex> guard(lock_);
    // Replaces the entry of a changed file; holders of the earlier data keep it alive through
    // their own pointers.
    Entry& entry = cache_[path];
    entry.fileSize = size;
    entry.modificationTime = modified;
    entry.data = data;
    entry.bytes = std::size_t(length) * std::size_t(channels) * sizeof(float);
    entry.lastUse = ++useCounter_;
    trimCache(path);
  }

  // The copy is not cached and does not count as a holder of the entry, which may be dropped while
  // the copy is in use.
  if (data->name == name && data->tempo == tempo) return data;
  auto copy = std::make_shared<AssetData>(*data);
  copy->name = name;
  copy->tempo = tempo;
  return copy;
}

// Drops the least recently used files that nobody but the cache holds until those left fit the bound.
// The file just decoded counts as unheld (its caller only passes it on) but stays.
void AssetLoader::trimCache(const std::string& fresh) {
  // Runs with lock_ held by load. Each round recounts and erases at most one entry.
  for (;;) {
    std::size_t unheld = 0;
    auto oldest = cache_.end();
    for (auto it = cache_.begin(); it != cache_.end(); ++it) {
      if (it->first == fresh) {
        unheld += it->second.bytes;
        continue;
      }
      // A count of 1 is the cache's own pointer. Dropping a held file would free no memory and
      // lose the sharing.
      if (it->second.data.use_count() > 1) continue;
      unheld += it->second.bytes;
      if (oldest == cache_.end() || it->second.lastUse < oldest->second.lastUse) oldest = it;
    }
    // With no candidate left the bound may stay exceeded, as when the fresh file alone is larger
    // than it.
    if (unheld <= cacheBytes_ || oldest == cache_.end()) return;
    cache_.erase(oldest);
  }
}

}  // namespace tso
