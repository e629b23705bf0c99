/*
 * Checks that a render event relay passes on what a render thread gives it: in order, complete,
 * and despite a slow or failing send. Each test gives its events inside an inner scope and reads
 * the results after it. Nothing waits in between, so the checks also require that destroying the
 * relay has finished its sending.
 */
#include "engine/host/render/render_event_relay.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "engine/protocol/events/event_text.h"

namespace tessaro::audio_engine::host {
namespace {

struct Sent {
  std::string text;
  std::vector<float> payload;
};

// What the relay sent, in order, as the application's send receives it.
class SentEvents {
 public:
  // The returned function keeps a pointer to this object, which must therefore outlive the relay.
  // The delay passes before the lock is taken, so events can be read meanwhile.
  RenderEventRelay::Send send(std::chrono::milliseconds delay = {}) {
    return [this, delay](const nlohmann::json& event, std::vector<float> payload) {
      if (delay.count() > 0) std::this_thread::sleep_for(delay);
      std::lock_guard lock(mutex_);
      events_.push_back({eventText(event), std::move(payload)});
    };
  }
  std::vector<Sent> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }

 private:
  std::mutex mutex_;
  std::vector<Sent> events_;
};

// Interleaved stereo that rises by one per sample: 3 frames from -1 give -1, 0, 1, 2, 3, 4. Blocks
// with different starts differ, so a mixed-up payload shows.
std::vector<float> samplesOf(std::size_t frames, float first) {
  std::vector<float> samples(2 * frames);
  for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = first + static_cast<float>(i);
  return samples;
}

TEST(RenderEventRelay, SendsTheEventsTheRenderThreadGaveInTheirOrderAsTheirBuildersWriteThemAndItsLastWorkAfterThem) {
  SentEvents sent;
  const std::vector<float> first = samplesOf(2048, 0.5f);
  const std::vector<float> second = samplesOf(3, -1.0f);
  const std::string id = "a render id longer than any short string";
  const RenderProgressEvent progress{"ignored", 3, 40, 1.25, 80.5, 4096, 2.75};
  {
    // Declared before the relay and so destroyed after it, because the last work given to finish
    // refers to it.
    const RenderEventRelay::Send send = sent.send();
    RenderEventRelay relay(id, send);
    relay.started({"ignored", 44100.0, 40, 80.5});
    relay.block(0, first.data(), 2048, 0.0);
    relay.progress(progress);
    relay.block(1, second.data(), 3, 1.0 / 3.0);
    relay.finish([&send] { send(nlohmann::json{{"type", "after"}}, {}); });
  }
  RenderProgressEvent expectedProgress = progress;
  // The events were given the id "ignored"; the relay must put its own in its place.
  expectedProgress.id = id;
  const std::vector<Sent> events = sent.events();
  ASSERT_EQ(events.size(), 5u);
  EXPECT_EQ(events[0].text, eventText(renderStartedMessage({id, 44100.0, 40, 80.5})));
  EXPECT_EQ(events[1].text, eventText(renderBlockMessage({id, 0, 2048, 0.0})));
  EXPECT_EQ(events[1].payload, first);
  EXPECT_EQ(events[2].text, eventText(renderProgressMessage(expectedProgress)));
  EXPECT_TRUE(events[2].payload.empty());
  EXPECT_EQ(events[3].text, eventText(renderBlockMessage({id, 1, 3, 1.0 / 3.0})));
  EXPECT_EQ(events[3].payload, second);
  EXPECT_EQ(events[4].text, R"({"type":"after"})");
  // The other checks compare with the message builders and would follow a change in them; this one
  // fixes the text itself, keys in alphabetical order.
  EXPECT_EQ(events[1].text, R"({"beatTime":0.0,"frames":2048,"id":")" + id + R"(","seq":0,"type":"renderBlock"})");
}

TEST(RenderEventRelay, ARenderThreadAheadOfASlowSendWaitsForRoomAndLosesNothing) {
  SentEvents sent;
  // Three times as many blocks as slots, so slots must be used again while the 2 ms sends lag
  // behind.
  const std::size_t count = 3 * RenderEventRelay::kSlots;
  const std::size_t large = RenderEventRelay::kSlotFrames + 5;
  {
    RenderEventRelay relay("r", sent.send(std::chrono::milliseconds(2)));
    for (std::size_t seq = 0; seq < count; ++seq) {
      // Every fifth block is larger than a slot's room.
      const std::size_t frames = seq % 5 == 0 ? large : seq + 1;
      // These samples die at the end of each round, so the payload check below also shows that
      // block doesn't rely on them afterwards.
      const std::vector<float> samples = samplesOf(frames, static_cast<float>(seq));
      relay.block(static_cast<std::int64_t>(seq), samples.data(), frames, static_cast<double>(seq));
    }
  }
  const std::vector<Sent> events = sent.events();
  ASSERT_EQ(events.size(), count);
  for (std::size_t seq = 0; seq < count; ++seq) {
    const std::size_t frames = seq % 5 == 0 ? large : seq + 1;
    const auto event = nlohmann::json::parse(events[seq].text);
    EXPECT_EQ(event["seq"], seq);
    EXPECT_EQ(event["frames"], frames);
    EXPECT_EQ(events[seq].payload, samplesOf(frames, static_cast<float>(seq))) << seq;
  }
}

TEST(RenderEventRelay, AnEventTheSendRefusesIsDroppedAndTheNextOnesAreSent) {
  // Both variables are used by the send without a lock, so they are read only once the relay is
  // gone.
  std::vector<std::string> texts;
  int calls = 0;
  {
    RenderEventRelay relay("r", [&](const nlohmann::json& event, std::vector<float>) {
      // Counted before the throw, so only the first event, seq 0, is refused and two of the three
      // texts remain.
      if (++calls == 1) throw std::runtime_error("the application's send failed");
      texts.push_back(eventText(event));
    });
    const std::vector<float> samples = samplesOf(1, 0.0f);
    relay.block(0, samples.data(), 1, 0.0);
    relay.block(1, samples.data(), 1, 0.0);
    relay.progress({"", 1, 2, 0.5, 1.0, {}, {}});
  }
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_EQ(texts[0], R"({"beatTime":0.0,"frames":1,"id":"r","seq":1,"type":"renderBlock"})");
  // The two last fields, given as {}, leave no keys in the text.
  EXPECT_EQ(texts[1], R"({"beat":1,"beats":2,"id":"r","mixSeconds":0.5,"totalMixSeconds":1.0,"type":"renderProgress"})");
}

}  // namespace
}  // namespace tessaro::audio_engine::host
