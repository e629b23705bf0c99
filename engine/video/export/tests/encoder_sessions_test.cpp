/*
 * Feeds EncoderSessions from the test thread with two fake encoders behind it and records what
 * reaches the muxer callback and which textures are released. Frames are split at key frames into
 * groups of 60, alternate groups go to alternate encoders, and the packets must still come out in
 * frame order. The fakes keep their records without a lock, so the tests read them after finish()
 * has returned. The later tests check that an error is kept and reported again, and that stopping
 * gives back textures still waiting.
 */
#include "engine/video/export/mp4/encoder_sessions.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/video/export/mp4/mp4_failure.h"

namespace video = tessaro::audio_engine::video;

namespace {

// Stands for a hardware encoder: each frame comes back as a one-byte packet holding its texture's
// number, `latency` frames late (all at the end when the latency is negative). A closed gate holds
// every sendFrame until it opens.
class FakeEncoder : public video::SessionEncoder {
 public:
  explicit FakeEncoder(int latency = 0) : latency_(latency) {}

  int sendFrame(void* texture, std::int64_t number, bool key) override {
    {
      // The lock covers the gate alone and ends before the recording below, so a test can open the
      // gate while a sendFrame waits here.
      std::unique_lock lock(gateMutex_);
      gateChanged_.wait(lock, [this] { return gateOpen_; });
    }
    // Linux thread names hold at most 15 characters and a terminator, so 16 bytes take any of
    // them.
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    threadName = name;
    keys.push_back(key);
    numbers.push_back(number);
    // The texture pointer is really a small number and is cut to one byte, so test textures must
    // stay below 256 to be told apart.
    held_.push_back({static_cast<std::uint8_t>(reinterpret_cast<std::uintptr_t>(texture)), number + numberShift});
    return 0;
  }
  int sendEnd() override {
    ended_ = true;
    return 0;
  }
  int receivePacket(AVPacket* packet) override {
    // With latency 3 a packet is ready once four frames are held: frame 0 comes out after frame 3
    // went in. After sendEnd the rest drains whatever the latency.
    const bool ready =
        !held_.empty() && (ended_ || (latency_ >= 0 && held_.size() > static_cast<std::size_t>(latency_)));
    // EAGAIN means that more input is needed first, and EOF that the encoder is drained. Mixing
    // them up would end a session early or leave it asking for ever.
    if (!ready) return ended_ ? AVERROR_EOF : AVERROR(EAGAIN);
    const Held frame = held_.front();
    held_.pop_front();
    if (av_new_packet(packet, 1) < 0) return AVERROR(ENOMEM);
    packet->data[0] = frame.texture;
    packet->pts = frame.number;
    packet->dts = frame.number;
    packet->duration = 1;
    return 0;
  }
  AVRational timeBase() const override { return {1, 30}; }

  // Close the gate before the sessions get their first frame, or that frame may already be
  // through.
  void closeGate() {
    std::lock_guard lock(gateMutex_);
    gateOpen_ = false;
  }
  void openGate() {
    {
      std::lock_guard lock(gateMutex_);
      gateOpen_ = true;
    }
    gateChanged_.notify_all();
  }

  std::vector<std::int64_t> numbers;
  std::vector<bool> keys;
  std::string threadName;
  std::int64_t numberShift = 0;  // a broken encoder answers with numbers it was never given

 private:
  struct Held {
    std::uint8_t texture;
    std::int64_t number;
  };
  int latency_;
  std::deque<Held> held_;
  bool ended_ = false;
  std::mutex gateMutex_;
  std::condition_variable gateChanged_;
  bool gateOpen_ = true;
};

struct Written {
  int texture;
  std::int64_t pts;
  std::int64_t dts;
  std::int64_t duration;
  int stream;
};

// What the muxer got and which textures came back.
struct Muxer {
  // Guards the fields below, because the callbacks may run on the sessions' threads while a test
  // is polling.
  std::mutex mutex;
  std::vector<Written> packets;
  std::vector<int> released;
  int failWrites = 0;

  // The callback keeps a pointer to this Muxer, so the Muxer must outlive the sessions; the tests
  // declare it first for that reason.
  video::EncoderSessions::WritePacket writer() {
    return [this](AVPacket* packet) {
      std::lock_guard lock(mutex);
      // A failed write is not recorded, so packets holds just the accepted ones.
      if (failWrites != 0) return failWrites;
      packets.push_back({packet->data[0], packet->pts, packet->dts, packet->duration, packet->stream_index});
      return 0;
    };
  }
  video::EncoderSessions::Release releaser() {
    return [this](void* texture) {
      std::lock_guard lock(mutex);
      released.push_back(static_cast<int>(reinterpret_cast<std::uintptr_t>(texture)));
    };
  }
  // Takes the mutex itself, so calling it with the mutex held would deadlock.
  std::size_t writtenCount() {
    std::lock_guard lock(mutex);
    return packets.size();
  }
};

void* textureOf(int number) { return reinterpret_cast<void*>(static_cast<std::uintptr_t>(number)); }

// Frames at 30 fps from 0 s: a key frame every 60.
void queueFrames(video::EncoderSessions& sessions, int first, int count) {
  // Textures run from 1 to 200 and then repeat: frame 0 has texture 1, frame 199 has 200 and frame
  // 200 has 1 again. Adding 1 keeps the pointer from being null.
  for (int index = first; index < first + count; ++index) {
    sessions.queue(textureOf(index % 200 + 1), index, 1, index % 60 == 0);
  }
}

TEST(EncoderSessions, AlternateGroupsGoToAlternateSessionsAndComeOutInFrameOrder) {
  // The latencies differ so that the sessions fall out of step: the first still holds frames 57 to
  // 59 at the end of its group, until frames 120 to 122 push them out, while the second has frame
  // 60 ready at once.
  auto first = std::make_unique<FakeEncoder>(3);
  auto second = std::make_unique<FakeEncoder>(0);
  // The sessions own the encoders from the move on; these raw pointers are good as long as the
  // sessions object lives.
  FakeEncoder* even = first.get();
  FakeEncoder* odd = second.get();
  Muxer muxer;
  video::EncoderSessions sessions(std::move(first), std::move(second), {1, 90000}, 7, muxer.releaser(),
                                  muxer.writer());
  queueFrames(sessions, 0, 150);
  sessions.finish();
  // Frames 0 to 59 and 120 to 149 to the first session, 60 to 119 to the second, each numbered from 0.
  ASSERT_EQ(even->numbers.size(), 90u);
  ASSERT_EQ(odd->numbers.size(), 60u);
  EXPECT_EQ(even->numbers[89], 89);
  EXPECT_EQ(odd->numbers[59], 59);
  // Key flags are indexed by each session's own count: 0 and 60 of the first are frames 0 and 120,
  // and 0 of the second is frame 60.
  EXPECT_TRUE(even->keys[0] && even->keys[60] && odd->keys[0]);
  EXPECT_FALSE(odd->keys[1]);
  EXPECT_EQ(even->threadName, "tso.video.enc.s");
  ASSERT_EQ(muxer.packets.size(), 150u);
  // Packets must carry the export's frame number again, not the session's: frame 60 was number 0
  // in the second session but has to come out with pts 180000.
  for (int index = 0; index < 150; ++index) {
    const Written& packet = muxer.packets[index];
    EXPECT_EQ(packet.texture, index % 200 + 1) << index;
    EXPECT_EQ(packet.pts, index * 3000) << index;  // 1/30 rescaled to 1/90000
    EXPECT_EQ(packet.dts, packet.pts);
    EXPECT_EQ(packet.duration, 3000);
    EXPECT_EQ(packet.stream, 7);
  }
  std::vector<int> released = muxer.released;
  // The two sessions release at their own pace, so the order is not fixed and the list is sorted
  // first.
  std::sort(released.begin(), released.end());
  EXPECT_EQ(released.size(), 150u);
  EXPECT_EQ(released.front(), 1);
  EXPECT_EQ(released.back(), 150);
}

TEST(EncoderSessions, ALaterGroupWaitsUntilTheEarlierOneIsComplete) {
  auto first = std::make_unique<FakeEncoder>(0);
  auto second = std::make_unique<FakeEncoder>(0);
  FakeEncoder* even = first.get();
  even->closeGate();  // the first session is stuck in its first frame
  Muxer muxer;
  video::EncoderSessions sessions(std::move(first), std::move(second), {1, 30}, 0, muxer.releaser(), muxer.writer());
  queueFrames(sessions, 0, 121);  // group 1 is closed by frame 120
  // The second session finishes group 1 meanwhile; nothing of it may reach the muxer.
  for (int wait = 0; wait < 200; ++wait) {
    {
      // The lock is dropped before each sleep, otherwise the releaser could not add to the list.
      // The polling gives up after about one second.
      std::lock_guard lock(muxer.mutex);
      if (muxer.released.size() >= 60) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  {
    std::lock_guard lock(muxer.mutex);
    // Exactly 60: the first session is still inside sendFrame with frame 0, so it has released
    // nothing.
    EXPECT_EQ(muxer.released.size(), 60u);
  }
  EXPECT_EQ(muxer.writtenCount(), 0u);
  even->openGate();
  sessions.finish();
  ASSERT_EQ(muxer.packets.size(), 121u);
  for (int index = 0; index < 121; ++index) EXPECT_EQ(muxer.packets[index].pts, index);
}

TEST(EncoderSessions, APacketOfNoFrameFailsTheNextFrameWhichIsReleased) {
  auto first = std::make_unique<FakeEncoder>(0);
  // Set before the encoder is handed over, so frame number 0 is answered with 1000.
  first->numberShift = 1000;
  Muxer muxer;
  video::EncoderSessions sessions(std::move(first), std::make_unique<FakeEncoder>(0), {1, 30}, 0, muxer.releaser(),
                                  muxer.writer());
  sessions.queue(textureOf(1), 0, 1, true);
  const std::string expected = "the encoder gave a packet of no frame it was given";
  bool failed = false;
  // The bad packet is noticed on a session's thread, so which queue call throws is not fixed; 400
  // tries of 5 ms allow about two seconds.
  for (int attempt = 0; attempt < 400 && !failed; ++attempt) {
    try {
      sessions.queue(textureOf(2 + attempt % 100), attempt + 1, 1, false);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    } catch (const video::Mp4Failure& failure) {
      EXPECT_EQ(failure.what(), expected);
      failed = true;
      std::lock_guard lock(muxer.mutex);
      // The refused frame's texture came back at once.
      EXPECT_EQ(muxer.released.back(), 2 + attempt % 100);
    }
  }
  EXPECT_TRUE(failed);
  // The failure sticks: finish() reports the same text although queue() has already thrown it.
  try {
    sessions.finish();
    ADD_FAILURE() << "finish succeeded";
  } catch (const video::Mp4Failure& failure) {
    EXPECT_EQ(failure.what(), expected);
  }
}

TEST(EncoderSessions, AFailedMuxerWriteIsTheFirstError) {
  Muxer muxer;
  muxer.failWrites = AVERROR(EIO);
  video::EncoderSessions sessions(std::make_unique<FakeEncoder>(0), std::make_unique<FakeEncoder>(0), {1, 30}, 0,
                                  muxer.releaser(), muxer.writer());
  queueFrames(sessions, 0, 10);
  try {
    sessions.finish();
    ADD_FAILURE() << "finish succeeded";
  } catch (const video::Mp4Failure& failure) {
    EXPECT_EQ(std::string(failure.what()), "writing: Input/output error");
  }
}

TEST(EncoderSessions, StoppingReleasesEveryQueuedTexture) {
  // A negative latency holds back packets until sendEnd, so the empty muxer at the end shows that
  // stopping does not drain the encoders into the file.
  auto first = std::make_unique<FakeEncoder>(-1);
  FakeEncoder* even = first.get();
  even->closeGate();
  Muxer muxer;
  auto sessions = std::make_unique<video::EncoderSessions>(std::move(first), std::make_unique<FakeEncoder>(-1),
                                                           AVRational{1, 30}, 0, muxer.releaser(), muxer.writer());
  queueFrames(*sessions, 0, 20);
  // stop() is called while the first session is held in sendFrame; the gate opens 50 ms later so
  // that its thread can leave.
  std::thread opener([even] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    even->openGate();
  });
  sessions->stop();
  // A second stop must change nothing, in particular release no texture twice.
  sessions->stop();
  // The opener uses a raw pointer into the sessions, so it has to end before they are destroyed.
  opener.join();
  sessions.reset();
  std::vector<int> released = muxer.released;
  std::sort(released.begin(), released.end());
  // Comparing with the full list 1 to 20 catches a texture that is missing as well as one released
  // twice.
  std::vector<int> all(20);
  for (int i = 0; i < 20; ++i) all[i] = i + 1;
  EXPECT_EQ(released, all);
  EXPECT_EQ(muxer.packets.size(), 0u);
}

}  // namespace
