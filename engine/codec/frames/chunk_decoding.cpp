/*
 * Decodes one chunk of a source into float planes, either over its range of time stamps or over a
 * run of frame-table entries. The time-stamp way runs a parked or new decoder over the range and
 * keeps the output only when the decoder reports it lined up; otherwise a new decoder goes over
 * the entries from a resume point. Both ways end in takePlanes, which empties the decoder. The
 * frame table is asked for only when a decode goes by entries.
 */
#include "engine/codec/frames/chunk_decoding.h"

#include <algorithm>
#include <stdexcept>

#include "engine/codec/decoding/finite_samples.h"

namespace tessaro::audio_engine::codec {
namespace {

// An empty getter and one that gives null end in the same error; calling an empty std::function
// would throw std::bad_function_call instead.
std::shared_ptr<const AudioInformation> requireTable(const FrameTableGetter& frameTable) {
  std::shared_ptr<const AudioInformation> table = frameTable ? frameTable() : nullptr;
  if (!table) throw std::runtime_error("no frame table");
  return table;
}

// The entries whose time stamps lie from startPts to lastPts, decoded by the frame table.
ChunkPlanes decodeEntriesInRange(AudioPacketDecoder& decoder, std::int64_t startPts, std::int64_t lastPts,
                                 const FrameTableGetter& frameTable) {
  const std::shared_ptr<const AudioInformation> table = requireTable(frameTable);
  const std::vector<FramePacket>& entries = table->entries();
  const std::int32_t firstEntry = firstEntryAtOrAfter(entries, startPts);
  // Stays -1 when no entry is stamped at or before lastPts; entries without a time stamp do not
  // move it.
  std::int32_t lastEntry = -1;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (entries[i].hasPts && entries[i].pts <= lastPts) lastEntry = static_cast<std::int32_t>(i);
  }
  // At least one entry is asked for: entries 10 to 14 give a count of 5, while a lastEntry of 7 is
  // raised to 10 and gives 1.
  decoder.decodePackets(firstEntry, std::max(lastEntry, firstEntry) - firstEntry + 1, entries,
                        table->resumePointFor(firstEntry));
  return takePlanes(decoder);
}

// Less than half counts as short: for a sampleLength of 1000, 499 frames are short and 500 are
// not. With a length of 0 only an empty result is.
bool isShort(const ChunkPlanes& result, std::int64_t sampleLength) {
  if (result.planes.empty() || result.planes[0].empty()) return true;
  return sampleLength > 0 && 2 * static_cast<std::int64_t>(result.planes[0].size()) < sampleLength;
}

}  // namespace

ChunkPlanes takePlanes(AudioPacketDecoder& decoder) {
  ChunkPlanes result;
  result.planes = std::move(decoder.planes());
  // A moved-from vector has no promised content, so it is cleared for a decoder that goes on to
  // the pool.
  decoder.planes().clear();
  for (auto& plane : result.planes) {
    plane.resize(static_cast<std::size_t>(decoder.frames()));
    plane.shrink_to_fit();
    result.nonFiniteSamples += zeroNonFinite(plane.data(), plane.size());
  }
  result.firstPts = decoder.firstPts();
  result.lastPts = decoder.lastPts();
  return result;
}

ChunkPlanes decodeChunkByPackets(const SourceFile& source, std::int32_t first, std::int32_t count, int outputRate,
                                 const FrameTableGetter& frameTable) {
  const std::shared_ptr<const AudioInformation> table = requireTable(frameTable);
  // Chunk maps come from the application and from files: a run that starts outside the table
  // is refused instead of read out of bounds.
  if (first < 0 || count < 1) throw std::runtime_error("the chunk lies outside the frame table");
  AudioPacketDecoder decoder(source, outputRate, 1);
  decoder.decodePackets(first, count, table->entries(), table->resumePointFor(first));
  return takePlanes(decoder);
}

ChunkPlanes decodeChunkByPts(const SourceFile& source, std::int64_t startPts, std::int64_t lastPts, int outputRate,
                             const FrameTableGetter& frameTable, DecoderPool* pool) {
  if (pool != nullptr && startPts > 0) {
    if (std::unique_ptr<AudioPacketDecoder> parked = pool->take(source, outputRate)) {
      parked->reopenCodec(1);
      parked->decodeRange(startPts, lastPts);
      // Read while the decoder is still owned here: the put below moves it away, lined up or not.
      const bool linedUp = parked->linedUp();
      ChunkPlanes result = takePlanes(*parked);
      pool->put(source, outputRate, std::move(parked));
      if (linedUp) return result;
      AudioPacketDecoder fresh(source, outputRate, 1);
      return decodeEntriesInRange(fresh, startPts, lastPts, frameTable);
    }
  }
  auto decoder = std::make_unique<AudioPacketDecoder>(source, outputRate, 1);
  if (outputRate == decoder->codecContext()->sample_rate) {
    decoder->decodeRange(startPts, lastPts);
    // A part at another rate further on is decoded by entries, whose resume points line it up.
    if (decoder->linedUp()) {
      ChunkPlanes result = takePlanes(*decoder);
      if (pool != nullptr && startPts > 0 && decoder->isPcm()) pool->put(source, outputRate, std::move(decoder));
      return result;
    }
    // The first decoder has already run over the range, so the entries get one that has decoded
    // nothing.
    decoder = std::make_unique<AudioPacketDecoder>(source, outputRate, 1);
  }
  return decodeEntriesInRange(*decoder, startPts, lastPts, frameTable);
}

ChunkPlanes decodeChunk(const SourceFile& source, const ChunkMap::Chunk& chunk, int outputRate,
                        const FrameTableGetter& frameTable, DecoderPool* pool, bool* shortResult) {
  ChunkPlanes result;
  if (!chunk.hasTimeStamps()) {
    // endOffset goes in as a count, not as an index: offsets 10 and 5 mean entries 10 to 14.
    result = decodeChunkByPackets(source, chunk.startOffset, chunk.endOffset, outputRate, frameTable);
  } else {
    result = decodeChunkByPts(source, chunk.startPts, chunk.lastPts, outputRate, frameTable, pool);
    if (isShort(result, chunk.sampleLength)) {
      result = decodeChunkByPackets(source, chunk.startOffset, chunk.endOffset, outputRate, frameTable);
    }
  }
  if (shortResult != nullptr) *shortResult = isShort(result, chunk.sampleLength);
  return result;
}

}  // namespace tessaro::audio_engine::codec
