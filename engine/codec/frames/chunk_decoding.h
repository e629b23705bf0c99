#pragma once
// Decoding one chunk of a source on its own, lined up with a decode of the whole source: by time
// stamps when the chunk has them (falling back to entries when that comes out short), else by
// frame-table entries.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "engine/codec/frames/audio_information.h"
#include "engine/codec/decoding/audio_packet_decoder.h"
#include "engine/codec/frames/chunk_map.h"
#include "engine/codec/frames/chunk_planes.h"
#include "engine/codec/decoding/decoder_pool.h"

namespace tessaro::audio_engine::codec {

// Loads or builds the source's frame table when first asked; may give none.
using FrameTableGetter = std::function<std::shared_ptr<const AudioInformation>()>;

// Moves the decoder's output out, each plane cut or zero-extended to exactly its frames.
ChunkPlanes takePlanes(AudioPacketDecoder& decoder);

// shortResult (when given) is set when even the final result holds fewer than half the chunk's
// frames. Throws std::runtime_error "no frame table" when a decode needs one and the getter gives
// none, and "the chunk lies outside the frame table" for a chunk that starts outside it.
ChunkPlanes decodeChunk(const SourceFile& source, const ChunkMap::Chunk& chunk, int outputRate,
                        const FrameTableGetter& frameTable, DecoderPool* pool, bool* shortResult);
ChunkPlanes decodeChunkByPackets(const SourceFile& source, std::int32_t first, std::int32_t count, int outputRate,
                                 const FrameTableGetter& frameTable);
ChunkPlanes decodeChunkByPts(const SourceFile& source, std::int64_t startPts, std::int64_t lastPts, int outputRate,
                             const FrameTableGetter& frameTable, DecoderPool* pool);

}  // namespace tessaro::audio_engine::codec
