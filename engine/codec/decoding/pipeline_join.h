#pragma once
// Ends a two-stage decoding pipeline however its reader leaves: closes the packet queue and joins
// its thread, then the same for the frame stage, so that no thread outlives the decode.
#include <thread>

namespace tessaro::audio_engine::codec {

template <class PacketQueue, class FrameQueue>
class PipelineJoin {
 public:
  PipelineJoin(PacketQueue& packets, std::thread& packetThread, FrameQueue& frames, std::thread& frameThread)
      : packets_(packets), packetThread_(packetThread), frames_(frames), frameThread_(frameThread) {}
  PipelineJoin(const PipelineJoin&) = delete;
  PipelineJoin& operator=(const PipelineJoin&) = delete;
  ~PipelineJoin() {
    packets_.close();
    if (packetThread_.joinable()) packetThread_.join();
    frames_.close();
    if (frameThread_.joinable()) frameThread_.join();
  }

 private:
  PacketQueue& packets_;
  std::thread& packetThread_;
  FrameQueue& frames_;
  std::thread& frameThread_;
};

}  // namespace tessaro::audio_engine::codec
