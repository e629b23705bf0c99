#pragma once
// A byte source over a local file, standing in for a streamed track, with an optional failure
// after a number of bytes; and a provider that serves such sources under "tso-stream://test/".
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/streaming/registry/byte_source.h"
#include "engine/streaming/registry/stream_provider.h"

namespace tessaro::audio_engine::codec::testing {

class FileByteSource : public ByteSource {
 public:
  // failAfter: reads at or beyond this offset fail (negative: never).
  explicit FileByteSource(const std::filesystem::path& file, std::int64_t failAfter = -1, std::int64_t chunk = 4096);

  std::int64_t size() override { return static_cast<std::int64_t>(bytes_.size()); }
  std::int64_t readAt(std::int64_t offset, void* buffer, std::int64_t length) override;

  std::atomic<int> reads{0};

 private:
  std::vector<std::uint8_t> bytes_;
  std::int64_t failAfter_;
  std::int64_t chunk_;
};

// Serves "tso-stream://test/<name>" from files of one folder; names that start with "failing-"
// fail halfway through.
class FolderStreamProvider : public StreamProvider {
 public:
  explicit FolderStreamProvider(std::filesystem::path folder) : folder_(std::move(folder)) {}

  std::shared_ptr<ByteSource> open(const std::string& url, std::string& error) override;
  std::int32_t availability(const std::string&, std::string*) override { return 0; }
  void setPriority(const std::string&, double) override {}
  void needBy(const std::string&, double) override {}
  void clearNeeds() override {}
  bool waitReady(const std::string&, double) override { return true; }
  std::int32_t subscribe(StreamListener) override { return 1; }
  void unsubscribe(std::int32_t) override {}

  static constexpr const char* kPrefix = "tso-stream://test/";

 private:
  std::filesystem::path folder_;
};

}  // namespace tessaro::audio_engine::codec::testing
