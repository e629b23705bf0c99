#pragma once
// Two encoders working at once on alternate groups of pictures (two seconds of video each): even
// groups go to the first session, odd ones to the second, each on its own thread
// "tso.video.enc.session". Each encoder sees a gap-free run of frame numbers; the true times come
// back from what was sent, and packets reach the muxer strictly group by group, in order.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/video/export/mp4/session_encoder.h"
#include "engine/video/gl/context/texture_device.h"

namespace tessaro::audio_engine::video {

class EncoderSessions {
 public:
  using Release = std::function<void(TextureDevice::Texture texture)>;
  // Writes one packet to the muxer under the muxer lock; an FFmpeg code.
  using WritePacket = std::function<int(AVPacket* packet)>;

  // Starts both session threads; throws Mp4Failure "out of memory" when a packet cannot be made.
  EncoderSessions(std::unique_ptr<SessionEncoder> first, std::unique_ptr<SessionEncoder> second,
                  AVRational streamTimeBase, int streamIndex, Release release, WritePacket write);
  EncoderSessions(const EncoderSessions&) = delete;
  EncoderSessions& operator=(const EncoderSessions&) = delete;
  ~EncoderSessions();

  // From the writing thread: hands one frame to the session of its group. A failure stored by a
  // session releases the texture and is thrown here as Mp4Failure.
  void queue(TextureDevice::Texture texture, std::int64_t presentationTime, std::int64_t duration, bool key);
  // Closes the last group, drains both sessions and writes every remaining group; throws Mp4Failure.
  void finish();
  // Ends the sessions, releasing what is still queued; harmless when repeated.
  void stop();

 private:
  struct Job {
    TextureDevice::Texture texture = nullptr;
    std::int64_t presentationTime = 0;
    std::int64_t duration = 0;
    bool key = false;
    std::int64_t group = 0;
  };
  struct Sent {
    std::int64_t presentationTime = 0;
    std::int64_t duration = 0;
    std::int64_t group = 0;
  };
  struct Session {
    std::unique_ptr<SessionEncoder> encoder;
    AVPacket* packet = nullptr;
    std::thread thread;
    std::deque<Job> jobs;
    std::map<std::int64_t, Sent> pending;  // frame number -> what was sent; the session's thread only
    std::int64_t nextFrame = 0;
  };
  struct Group {
    std::int64_t submitted = 0;
    std::int64_t received = 0;
    bool closed = false;
    std::vector<AVPacket*> packets;  // in arrival order
  };

  void sessionThread(Session& session);
  void encode(Session& session, const Job& job);
  void receivePackets(Session& session);
  void writeCompleteGroups(bool final);  // the lock is held
  void releaseQueued();                  // the lock is held

  AVRational streamTimeBase_;
  int streamIndex_;
  Release release_;
  WritePacket write_;
  Session sessions_[2];

  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::int64_t, Group> groups_;
  std::int64_t currentGroup_ = -1;
  bool stopping_ = false;
  std::string firstError_;
};

}  // namespace tessaro::audio_engine::video
