/*
 * Checks the bytes of a serialized TelemetryFrame and the packets a session hands to its telemetry
 * sink while blocks are heard. A packet is a 112 byte header, 16 bytes per entry and then sections
 * that start with their kind and payload length; the tests read it by offset through at(). In the
 * session tests the fake engine renders blocks made by block(), the sink stores the packets under
 * a mutex, and waitForPackets polls copies of them until enough have come.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <mutex>
#include <thread>

#include "engine/host/telemetry/telemetry_frame.h"
#include "engine/host/tests/session_test_support.h"

namespace tessaro::audio_engine::host::testing {
namespace {

using nlohmann::json;

// Copies the bytes because an offset need not be aligned for T: a double is read at 156 below. The
// caller must make sure that offset plus the size of T stays within the packet.
template <typename T>
T at(const std::vector<std::uint8_t>& bytes, std::size_t offset) {
  T value{};
  std::memcpy(&value, bytes.data() + offset, sizeof(T));
  return value;
}

// The kinds of a packet's sections, in order.
std::vector<std::uint32_t> sectionKinds(const std::vector<std::uint8_t>& bytes) {
  std::vector<std::uint32_t> kinds;
  // Offset 84 holds the number of entries and 88 the number of sections. With 18 entries the
  // sections start at 112 + 288 = 400.
  std::size_t offset = 112 + 16 * at<std::uint32_t>(bytes, 84);
  for (std::uint32_t i = 0; i < at<std::uint32_t>(bytes, 88); ++i) {
    kinds.push_back(at<std::uint32_t>(bytes, offset));
    // The stored length leaves out the 8 bytes of kind and length. A device section stores 24 and
    // takes 32.
    offset += 8 + at<std::uint32_t>(bytes, offset + 4);
  }
  // A wrong length or count would end the walk short of the packet's end or beyond it.
  EXPECT_EQ(offset, bytes.size());
  return kinds;
}

TEST(SessionTelemetry, PacketsHaveTheirLengthsFieldsAndSectionsInKindOrder) {
  struct Case {
    bool samples, controls, device, renderLoad;
    std::size_t length;
    std::vector<std::uint32_t> kinds;
  };
  // 400 is the header with 18 entries. Samples add 8 + 16 + 16384 bytes, the last being 4096
  // floats; three control values add 8 + 8 + 12, the device 32 and the render load 48.
  const std::vector<Case> cases = {
      {false, false, false, false, 400, {}},
      {false, false, true, false, 432, {4}},
      {false, false, true, true, 480, {4, 5}},
      {true, true, true, true, 400 + 8 + 16 + 16384 + 8 + 8 + 12 + 32 + 48, {1, 2, 4, 5}},
      {false, true, false, true, 400 + 8 + 8 + 12 + 48, {2, 5}},
  };
  for (const auto& testCase : cases) {
    TelemetryFrame frame;
    frame.sequence = 9;
    frame.flags = TelemetryFrame::kFlagPlaying;
    frame.entries.resize(18);
    // Filling the last entry checks the 16 byte stride: its first word is at 112 + 16 * 17 = 384
    // and its third float at 396.
    frame.entries[17] = {5, {1.5f, 2.5f, 3.5f}};
    if (testCase.samples) frame.samples = TelemetryFrame::Samples{4096.0, std::vector<float>(4096, 0.25f)};
    if (testCase.controls) frame.controlValues = TelemetryFrame::ControlValues{77, {1.0f, 2.0f, 3.0f}};
    if (testCase.device) frame.device = TelemetryFrame::Device{8, 3, 1, 12, 4.5};
    if (testCase.renderLoad) frame.renderLoad = TelemetryFrame::RenderLoad{1, 2, 3, 0.1f, 10, 2, 0, 0, 4, 1};
    // Old content of another length, which serialize must replace rather than append to.
    std::vector<std::uint8_t> bytes(7, 0xff);
    frame.serialize(bytes);
    ASSERT_EQ(bytes.size(), testCase.length);
    EXPECT_EQ(sectionKinds(bytes), testCase.kinds);
    EXPECT_EQ(at<std::uint32_t>(bytes, 0), 1u);
    EXPECT_EQ(at<std::uint32_t>(bytes, 4), 9u);
    // The frame's beat was not set, so NaN is what a fresh frame sends. The 44100 and -1000 below
    // are such defaults too.
    EXPECT_TRUE(std::isnan(at<double>(bytes, 40)));
    EXPECT_EQ(at<std::uint32_t>(bytes, 48), 1u);
    EXPECT_EQ(at<std::uint32_t>(bytes, 84), 18u);
    EXPECT_EQ(at<std::int32_t>(bytes, 92), 44100);
    EXPECT_EQ(at<float>(bytes, 108), -1000.0f);
    EXPECT_EQ(at<std::uint32_t>(bytes, 112 + 16 * 17), 5u);
    EXPECT_EQ(at<float>(bytes, 112 + 16 * 17 + 12), 3.5f);
  }
  // No entries here, so the sections start right at 112. The device is set first but the controls,
  // being kind 2, are written first: with one value they take 20 bytes and the device section
  // starts at 132.
  TelemetryFrame frame;
  frame.device = TelemetryFrame::Device{8, 3, 1, 12, 4.5};
  frame.controlValues = TelemetryFrame::ControlValues{77, {1.0f}};
  std::vector<std::uint8_t> bytes;
  frame.serialize(bytes);
  EXPECT_EQ(at<std::uint32_t>(bytes, 112 + 8), 77u);
  EXPECT_EQ(at<std::uint32_t>(bytes, 112 + 12), 1u);
  EXPECT_EQ(at<float>(bytes, 112 + 16), 1.0f);
  EXPECT_EQ(at<std::uint32_t>(bytes, 112 + 20 + 8 + 12), 12u);
  EXPECT_EQ(at<double>(bytes, 112 + 20 + 8 + 16), 4.5);
}

// The sink may run on another thread than the test, so both go through the mutex. The snapshot is
// a copy that can be searched without holding it.
struct Packets {
  std::mutex mutex;
  std::vector<std::vector<std::uint8_t>> all;
  std::vector<std::vector<std::uint8_t>> snapshot() {
    std::lock_guard lock(mutex);
    return all;
  }
};

SessionOptions telemetryOptions(Packets& packets) {
  SessionOptions options;
  // Holds packets by reference, so they must outlive the session. The tests declare them before
  // the fixture for that reason.
  options.telemetrySink = [&packets](std::vector<std::uint8_t> bytes) {
    std::lock_guard lock(packets.mutex);
    packets.all.push_back(std::move(bytes));
  };
  return options;
}

engine::BlockMetadata block(double beat, double mixTime) {
  engine::BlockMetadata meta;
  // The halves differ so that a packet shows which one it carries: offset 52 is expected to hold
  // the low half, 11.
  meta.anchorId = (std::uint64_t{3} << 32) | 11;
  meta.beat = beat;
  meta.mixTime = mixTime;
  meta.masterLatency = 0.0;
  meta.mixerLatency = 0.0;
  return meta;
}

// Polls up to 500 times at 10 ms, about five seconds. A timeout is no failure here but returns
// what has come so far, so the caller has to check the result.
template <typename Predicate>
std::vector<std::vector<std::uint8_t>> waitForPackets(Packets& packets, Predicate predicate) {
  for (int round = 0; round < 500; ++round) {
    auto all = packets.snapshot();
    if (predicate(all)) return all;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return packets.snapshot();
}

TEST(SessionTelemetry, AHeadlessPlaySendsIdlePacketsThenOnePerHeardBlockFromTheSecond) {
  Packets packets;
  SessionFixture fixture(telemetryOptions(packets));
  {
    std::lock_guard lock(fixture.engine->mutex);
    fixture.engine->controlSlots = {{"volume", 4}, {"pan", 5}};
    // Volume has values for lanes 1 and 2, pan has none. That lets the subscription below ask for
    // a control with a value, an unknown one and a known one without a value.
    fixture.engine->controlValues = {{1, 4, 0.75f}, {2, 4, 0.5f}};
  }
  fixture.session->post(kHello);
  fixture.session->post(R"({"type":"loadProject","epoch":1,"rev":6,"records":{"upserts":[],"removes":[]}})");
  fixture.session->post(R"({"type":"seek","beat":5.5})");
  fixture.session->post(R"({"type":"play"})");
  fixture.log.waitUntil([](const json& event) { return event.value("state", "") == "holding"; });
  fixture.engine->setPlayState(1);
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  EXPECT_TRUE(packets.snapshot().empty()) << "no subscription, no packets";

  // 4294967299 is 2^32 + 3, so an id cut to 32 bits arrives as 3.
  fixture.session->post(R"({"type":"subscribeTelemetry","id":4294967299,"controls":[)"
                        R"({"lane":1,"control":"volume"},{"lane":2,"control":"nonsense"},)"
                        R"({"lane":3,"control":"pan"}]})");
  auto idle = waitForPackets(packets, [](const auto& all) { return !all.empty(); });
  ASSERT_FALSE(idle.empty());
  const auto& first = idle.front();
  ASSERT_EQ(first.size(), 400u + 8 + 8 + 12);
  EXPECT_EQ(at<std::uint32_t>(first, 4), 1u);
  EXPECT_EQ(at<std::uint32_t>(first, 48), TelemetryFrame::kFlagIdleOrHolding);
  EXPECT_EQ(at<double>(first, 40), 5.0) << "the play's start beat";
  EXPECT_EQ(at<double>(first, 32), 0.0);
  EXPECT_EQ(at<std::uint32_t>(first, 56), 6u);
  EXPECT_EQ(at<std::uint32_t>(first, 400 + 8), 3u) << "the id's low 32 bits";
  EXPECT_EQ(at<float>(first, 400 + 16), 0.75f);
  EXPECT_TRUE(std::isnan(at<float>(first, 400 + 20)));
  EXPECT_TRUE(std::isnan(at<float>(first, 400 + 24))) << "known but without a value";

  fixture.engine->setPlayState(2);
  const auto idleCount = packets.snapshot().size();
  fixture.engine->renderBlock(block(5.0, 2.0));
  // Once the first block is heard no idle packet follows, so only a heard one can see the miss.
  fixture.log.waitUntil([](const json& event) { return event.value("state", "") == "playing"; });
  {
    std::lock_guard lock(fixture.engine->mutex);
    fixture.engine->statistics.coverageMisses = 2;
  }
  fixture.engine->renderBlock(block(5.25, 2.0 + 2048 / 44100.0));
  fixture.engine->renderBlock(block(5.5, 2.0 + 4096 / 44100.0));
  const auto all = waitForPackets(packets, [&](const auto& got) { return got.size() >= idleCount + 2; });
  fixture.session->post(R"({"type":"stop"})");
  ASSERT_GE(all.size(), idleCount + 2);
  std::vector<std::vector<std::uint8_t>> heard;
  // Idle packets sent before the first heard block are in the list too, so the playing flag picks
  // out the heard ones.
  for (const auto& packet : all) {
    if (at<std::uint32_t>(packet, 48) & TelemetryFrame::kFlagPlaying) heard.push_back(packet);
  }
  ASSERT_EQ(heard.size(), 2u) << "the first heard block sends none";
  // The tempo follows from the distance between neighbouring blocks: 0.25 beats in 2048 frames,
  // about 0.0464 s, is about 323 beats per minute. The first block has no neighbour before it.
  const double tempo = 0.25 / (2048 / 44100.0) * 60.0;
  EXPECT_NEAR(at<double>(heard[0], 32), tempo, 1e-9);
  EXPECT_EQ(at<std::uint32_t>(heard[0], 52), 11u);
  EXPECT_EQ(at<std::uint32_t>(heard[0], 68), 2048u);
  // The expected time lies 1024 frames, half the distance between blocks, before the block's own
  // mix time.
  EXPECT_NEAR(at<double>(heard[0], 16), 2.0 + 2048 / 44100.0 - 1024 / 44100.0, 1e-12);
  EXPECT_EQ(at<std::uint32_t>(heard[0], 4) + 1, at<std::uint32_t>(heard[1], 4));
  // A new coverage miss is flagged in one packet only.
  EXPECT_EQ(at<std::uint32_t>(heard[0], 48) & TelemetryFrame::kFlagNewCoverageMisses,
            TelemetryFrame::kFlagNewCoverageMisses);
  EXPECT_EQ(at<std::uint32_t>(heard[1], 48) & TelemetryFrame::kFlagNewCoverageMisses, 0u);
  // The count of misses stays at 2 although the flag is gone.
  EXPECT_EQ(at<std::uint32_t>(heard[1], 64), 2u);
}

TEST(SessionTelemetry, HeardPacketsCarryTheRevisionOfTheRecordsTheirBlockWasRenderedFrom) {
  Packets packets;
  SessionFixture fixture(telemetryOptions(packets));
  fixture.session->post(kHello);
  // The engine's store revisions 1 and 2 stand for the application's revisions 6 and 9.
  fixture.session->post(R"({"type":"loadProject","epoch":1,"rev":6,"records":{"upserts":[],"removes":[]}})");
  fixture.session->post(R"({"type":"subscribeTelemetry","id":1})");
  fixture.session->post(R"({"type":"play"})");
  fixture.log.waitUntil([](const json& event) { return event.value("state", "") == "holding"; });
  // Sent after the play began, so the play's start keeps revision 6 while later blocks can come
  // from 9.
  fixture.session->post(
      R"({"type":"applyRecords","epoch":1,"baseRev":6,"rev":9,"upserts":[],"removes":[]})");
  fixture.log.waitUntil([](const json& event) { return event.value("rev", 0) == 9; });
  fixture.engine->setPlayState(1);
  fixture.engine->setPlayState(2);
  // The first block sends no packet; a key of 0 or one the session does not know keeps the play's start.
  const std::vector<std::uint64_t> keys = {1, 2, 0, 77, 1, 2};
  // Blocks follow each other by 0.25 beats and 2048 frames, so they read as one steady play and
  // differ in their key.
  for (std::size_t i = 0; i < keys.size(); ++i) {
    auto meta = block(5.0 + 0.25 * static_cast<double>(i), 2.0 + static_cast<double>(i) * 2048 / 44100.0);
    meta.segmentKey = keys[i];
    fixture.engine->renderBlock(meta);
  }
  // Collects the revision at offset 56 from packets with the playing flag, leaving out idle ones,
  // whose number depends on timing.
  const auto heardOnly = [](const std::vector<std::vector<std::uint8_t>>& all) {
    std::vector<std::uint32_t> revisions;
    for (const auto& packet : all) {
      if (at<std::uint32_t>(packet, 48) & TelemetryFrame::kFlagPlaying) {
        revisions.push_back(at<std::uint32_t>(packet, 56));
      }
    }
    return revisions;
  };
  const auto all = waitForPackets(packets, [&](const auto& got) { return heardOnly(got).size() >= 5; });
  fixture.session->post(R"({"type":"stop"})");
  // Key by key after the silent first block: 2 gives 9, 0 and 77 fall back to the start's 6, 1
  // gives 6 and 2 gives 9 again. Going back to 6 shows that the block's key decides and not the
  // newest revision.
  EXPECT_EQ(heardOnly(all), (std::vector<std::uint32_t>{9, 6, 6, 6, 9}));
}

}  // namespace
}  // namespace tessaro::audio_engine::host::testing
