#pragma once
// The decoding thread of one background video ("tso.video.dec"): it probes the file, then serves
// seek requests by decoding ahead into a queue of at most four frames. The drawing thread pops
// frames and restarts the decoder at new positions; both sides share only the fields below, under
// the decoder's one mutex.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "engine/video/gl/background_video/decoded_frame.h"

namespace tessaro::audio_engine::video {

class VideoDecoder {
 public:
  static constexpr std::size_t kQueueFrames = 4;

  // Starts the thread; throws the thread library's system error when it cannot.
  static std::unique_ptr<VideoDecoder> start(const std::filesystem::path& path);
  VideoDecoder(const VideoDecoder&) = delete;
  VideoDecoder& operator=(const VideoDecoder&) = delete;
  // Stops and joins the thread.
  ~VideoDecoder();

  // Blocks until the file was probed; false when it failed.
  bool waitReady();
  // The next frame, blocking while the queue is empty and the stream has not ended; none at the end.
  std::shared_ptr<const DecodedFrame> pop();
  // Queues a frame of the given request, blocking while four wait; false when the request is stale
  // or the decoder stops (the frame is dropped).
  bool push(std::shared_ptr<const DecodedFrame> frame, std::uint64_t generation);
  // Starts a new request at seconds: the queue is emptied and the thread seeks there.
  void restart(double seconds);

  double duration();       // seconds, 0 when unknown
  std::string error();     // why probing or decoding failed

 private:
  explicit VideoDecoder(std::filesystem::path path);
  void run();

  const std::filesystem::path path_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::shared_ptr<const DecodedFrame>> queue_;
  bool ready_ = false;
  bool failed_ = false;
  bool stopRequested_ = false;
  bool endOfStream_ = true;
  std::uint64_t generation_ = 0;
  double seekTarget_ = 0;
  double duration_ = 0;
  std::string error_;
  std::thread thread_;
};

}  // namespace tessaro::audio_engine::video
