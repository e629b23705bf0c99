#pragma once
// The bytes of a downloaded streamed track, read through its stream of the streaming table. Reads
// wait for a deck and retry while the stream has not got that far; they never end short of the
// size the track had when it was opened.
#include <cstdint>
#include <memory>

#include "engine/streaming/registry/byte_source.h"
#include "engine/streaming/tracks/streaming_sources.h"

namespace tessaro::audio_engine::streaming {

struct StreamedTrack;

class TrackBytes : public codec::ByteSource {
 public:
  TrackBytes(std::shared_ptr<StreamingSources::Impl> sources, StreamedTrack& track, std::int64_t size);

  std::int64_t size() override { return size_; }
  std::int64_t readAt(std::int64_t offset, void* buffer, std::int64_t length) override;

 private:
  const std::shared_ptr<StreamingSources::Impl> sources_;
  StreamedTrack& track_;
  const std::int64_t size_;
};

}  // namespace tessaro::audio_engine::streaming
