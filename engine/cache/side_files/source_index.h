#pragma once
// The engine's one keeper of chunk maps: per source key the chunk-map name (the stem of the
// source's side files), the chunk map once known and where it came from. It owns the side-file
// directory (chunk maps "<name>.json", frame tables "<name>.<rate>.frames") and keeps it under a
// byte limit by deleting the least recently used files of sources outside the current project.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "engine/codec/frames/audio_information.h"
#include "engine/codec/frames/chunk_map.h"
#include "engine/core/system/files.h"

namespace tessaro::audio_engine::render {

class SourceIndex {
 public:
  struct Entry {
    std::string name;
    std::optional<codec::ChunkMap> chunkMap;
    bool settled = false;          // memory is authoritative: the file is not (or no longer) read
    bool fromApplication = false;  // names from the project no longer replace the name
  };

  // An empty directory keeps everything in memory only.
  SourceIndex(std::filesystem::path directory, std::uint64_t byteLimit);

  void setName(const std::string& key, const std::string& name);
  void setLiveKeys(std::set<std::string> keys);
  // Maps whose chunks cannot index a frame table (negative offsets, no entries, no frames) are
  // not taken.
  void applySourceIndex(const std::string& key, const std::string& name, std::optional<codec::ChunkMap> chunkMap);
  std::string nameOf(const std::string& key) const;

  // directory / (file name of the name + ".json"); empty without a directory or a name. The
  // file name is the name with every byte outside A-Z a-z 0-9 -_.!~*'() percent-encoded, so that
  // no name reaches outside the directory; a name as codec::decoderChunkName writes it is already
  // encoded and stays as it is, "%" included, while in any other name "%" is encoded too, so that
  // the names "a/b" and "a%2Fb" keep files of their own. A file name that would pass
  // kMaxSideFileStemBytes keeps a prefix and ends in a hash of the whole name.
  std::filesystem::path chunkMapPath(const std::string& name) const;
  // directory / (file name of the name + "." + rate + ".frames"), empty likewise.
  std::filesystem::path frameTablePath(const std::string& name, std::int32_t outputRate) const;

  // The chunk map at that rate, read from its file once per name.
  std::optional<codec::ChunkMap> chunkMap(const std::string& key, std::int32_t sampleRate);
  // Keeps the map and writes its file (failures swallowed); never throws for the directory.
  void storeChunkMap(const std::string& key, const codec::ChunkMap& chunkMap);
  void dropChunkMap(const std::string& key);

  // Writes the frame table, with the resume points the map's chunks start from, when its rate
  // differs from the source's own; the source's stamp makes it trusted later.
  void storeFrameTable(const std::string& key, const std::filesystem::path& source, const codec::AudioInformation& table,
                       const codec::ChunkMap& chunkMap);
  // The same with the stamp of the file the table was built from (a held file, whose path may
  // name another file by now).
  void storeFrameTable(const std::string& key, const core::FileStamp& source, const codec::AudioInformation& table,
                       const codec::ChunkMap& chunkMap);
  // The stored table of an unchanged source at that rate, as a reduced table; empty otherwise.
  std::shared_ptr<const codec::AudioInformation> frameTable(const std::string& key, const std::filesystem::path& source,
                                                            std::int32_t outputRate);
  // The stored table of the file with that stamp.
  std::shared_ptr<const codec::AudioInformation> frameTable(const std::string& key, const core::FileStamp& source,
                                                            std::int32_t outputRate);

  // Deletes the oldest side files of this index's own making outside the live sources until the
  // directory is back under 90 % of its limit, and temporary files of its writes that are over an
  // hour old (left by a writer that died). Errors end it quietly.
  void prune();

 private:
  Entry& entryOf(const std::string& key);
  // Writes a side file; the first failure is logged, later ones are not.
  void store(const std::filesystem::path& path, std::string_view bytes);

  const std::filesystem::path directory_;
  const std::uint64_t byteLimit_;
  mutable std::mutex mutex_;
  std::set<std::string> liveKeys_;
  std::map<std::string, Entry> entries_;
  std::atomic<bool> storeFailureLogged_{false};
};

// Writes a side file whole through the atomic write; a failure is swallowed: false, with its text
// in `failure` when one is given.
bool writeSideFile(const std::filesystem::path& path, std::string_view bytes, std::string* failure = nullptr) noexcept;

// The longest file-name form of a chunk-map name; with ".<rate>.frames" and the atomic write's
// temporary ending it stays within the file system's 255 bytes.
inline constexpr std::size_t kMaxSideFileStemBytes = 200;

// The file-name form of a chunk-map name (see SourceIndex::chunkMapPath).
std::string sideFileStem(const std::string& name);

}  // namespace tessaro::audio_engine::render
