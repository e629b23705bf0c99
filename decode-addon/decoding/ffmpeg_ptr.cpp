/*
 * Gives each new FFmpeg object an owner, and turns a null result into an exception.
 */
#include "decode-addon/decoding/ffmpeg_ptr.h"

#include <new>

PacketPtr allocatePacket() {
  PacketPtr packet(av_packet_alloc());
  if (!packet) throw std::bad_alloc();
  return packet;
}

FramePtr allocateFrame() {
  FramePtr frame(av_frame_alloc());
  if (!frame) throw std::bad_alloc();
  return frame;
}
