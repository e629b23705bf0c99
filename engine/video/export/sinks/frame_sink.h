#pragma once
// Where a video export hands what it produces: the mixed audio in blocks and every drawn frame.
// One thread writes at a time, in the order the export planned audio and frames; finish or abandon
// come only after writing has stopped. A failure is a false result with a text in the error
// argument.
#include <cstddef>
#include <string>

#include "engine/video/export/sinks/d3d11_attachment.h"
#include "engine/video/export/sinks/video_frame_view.h"

namespace tessaro::audio_engine::video {

class FrameSink {
 public:
  FrameSink() = default;
  FrameSink(const FrameSink&) = delete;
  FrameSink& operator=(const FrameSink&) = delete;
  virtual ~FrameSink() = default;

  // Interleaved stereo floats at the export's rate; frames counts stereo frames. 0 frames is valid.
  virtual bool writeAudio(const float* samples, std::size_t frames, std::string& error) = 0;
  virtual bool writeVideo(const VideoFrameView& frame, std::string& error) = 0;
  // True when the sink wants NV12 frames rather than RGBA, so the readback converts on the GPU.
  virtual bool takesNv12() { return false; }
  // Asks the sink to take every later frame as a texture on the attachment's device. A false answer
  // leaves the sink taking frames in memory.
  virtual bool attachD3d11Device(D3d11Attachment& attachment, std::string& error);
  // Completes the output; true when it is complete and in its final place.
  virtual bool finish(std::string& error) = 0;
  // Stops and discards an unfinished output; harmless when repeated.
  virtual void abandon() = 0;
};

}  // namespace tessaro::audio_engine::video
