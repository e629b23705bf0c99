#pragma once
// Where the render's controller delivers its blocks: the output ring's slot at the write index,
// waiting while the ring is full (a stopping play drops its blocks instead), with each block's
// metadata words.
#include "engine/engine/render/audio_block.h"
#include "engine/engine/engine_impl.h"
#include "engine/synth/block_sink.h"

namespace tessaro::audio_engine::engine {

class Engine::Impl::RingSink final : public synth::BlockSink {
 public:
  RingSink(Engine::Impl& engine, Render& render) : engine_(engine), render_(render) {}

  Buffer nextBuffer() override;
  void commit(const synth::BlockCommit& commit) override;

  // The metadata of the last committed block (the end marker repeats it).
  const BlockMetadata& lastMetadata() const { return last_; }

 private:
  Engine::Impl& engine_;
  Render& render_;
  AudioBlock* current_ = nullptr;
  AudioBlock scratch_;
  BlockMetadata last_;
};

}  // namespace tessaro::audio_engine::engine
