// The exact texts of the outgoing events: sorted keys, integers and float forms, members written
// only when present.
#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "engine/protocol/events/outgoing_events.h"

namespace tessaro::audio_engine::host {
namespace {

using nlohmann::json;

// Pins the JSON that the engine sends out by filling event structs in code, passing each to its
// message function and comparing the dumped text or chosen members. The structs are filled by
// position, so the order of their fields matters: swapping two fields of the same type would still
// compile and would put values under the wrong names. The tests share no state. Within a test an
// event is often changed and written again, to show that one member appears or disappears.
TEST(OutgoingEvents, ErrorAndReady) {
  EXPECT_EQ(errorMessage({"badMessage", "pause: unknown field \"x\"", std::nullopt, std::nullopt}).dump(),
            R"({"code":"badMessage","message":"pause: unknown field \"x\"","type":"error"})");
  EXPECT_EQ(errorMessage({"busy", "m", "render", "r1"}).dump(),
            R"({"code":"busy","id":"r1","message":"m","request":"render","type":"error"})");
  // The first 2 is protocolVersion and the pair after it is the range under protocol. The
  // capabilities keep the order in which they were given, as sorting applies to keys and not to
  // array items.
  EXPECT_EQ(readyMessage({2, {2, 2}, "1.4.0", "abc123", {"stems", "video"}}).dump(),
            R"({"buildRevision":"abc123","capabilities":["stems","video"],"engineVersion":"1.4.0",)"
            R"("protocol":{"max":2,"min":2},"protocolVersion":2,"type":"ready"})");
}

TEST(OutgoingEvents, MemoryResult) {
  MemoryResultEvent event;
  event.id = "m1";
  // By position these are current, peak and count, as the expected text below shows. The two
  // trailing zeros have no member in the output.
  event.report.categories[1].heap = {100, 250, 3, 0, 0};
  event.report.categories[6].mapped = {4096, 8192, 1, 0, 0};
  event.report.heapBytes = 100;
  event.report.mappedBytes = 4096;
  // A negative count of untracked bytes must go out as it is, so this number has to stay signed on
  // its way to the JSON.
  event.report.untrackedBytes = -20;
  // An owner is present from the start, so the first half of the test proves that the withOwners
  // flag decides whether owners are written, not whether the list is empty.
  event.report.owners.push_back({"source:a", core::memory::Category::stems, core::memory::Kind::mapped, 77});

  const json withoutOwners = memoryResultMessage(event);
  EXPECT_FALSE(withoutOwners.contains("owners"));
  // The checks below index up to 15, so a shorter array must stop the test here.
  ASSERT_EQ(withoutOwners["categories"].size(), 16u);
  for (std::size_t index = 0; index < 16; ++index) {
    // Just the categories at positions 10, 11 and 12 carry the estimated member. Moving a category
    // in the list moves this range too.
    EXPECT_EQ(withoutOwners["categories"][index].contains("estimated"), index >= 10 && index <= 12) << index;
  }
  EXPECT_EQ(withoutOwners["categories"][1].dump(),
            R"({"heap":{"count":3,"current":100,"peak":250},"mapped":{"count":0,"current":0,"peak":0},"name":"stems"})");
  EXPECT_EQ(withoutOwners["categories"][11]["name"], "effectInstances");
  EXPECT_EQ(withoutOwners["categories"][15]["name"], "other");
  // The test did not set this field, so -1 is its default and is written as such. A reader of the
  // event can tell it from a real size, which is not negative.
  EXPECT_EQ(withoutOwners["residentBytes"], -1);
  EXPECT_EQ(withoutOwners["untrackedBytes"], -20);
  // Counts the top-level members without owners. A member added to the message fails here even if
  // no other check names it.
  EXPECT_EQ(withoutOwners.size(), 11u);

  event.withOwners = true;
  EXPECT_EQ(memoryResultMessage(event)["owners"].dump(),
            R"([{"bytes":77,"category":"stems","kind":"mapped","owner":"source:a"}])");
}

TEST(OutgoingEvents, ProfileAndRecords) {
  // A null profile and a missing trace are left out, not written as null.
  EXPECT_EQ(profileResultMessage({"p", "start", true, nullptr, std::nullopt}).dump(),
            R"({"action":"start","id":"p","running":true,"type":"profileResult"})");
  EXPECT_EQ(profileResultMessage({"p", "stop", false, json{{"b", 1}}, "/t.json"}).dump(),
            R"({"action":"stop","id":"p","profile":{"b":1},"running":false,"trace":"/t.json","type":"profileResult"})");
  // An empty array given as the profile is left out too, although it is not null.
  EXPECT_FALSE(profileResultMessage({"p", "dump", true, json::array(), std::nullopt}).contains("profile"));
  // Unlike the optional members above, an empty diagnostics list is still written, so receivers
  // find the member in both cases.
  EXPECT_EQ(recordsAppliedMessage({1, 7, {}}).dump(), R"({"diagnostics":[],"epoch":1,"rev":7,"type":"recordsApplied"})");
  EXPECT_EQ(recordsRejectedMessage({1, 7, "baseRev", "baseRev 5, but the engine is at rev 7"}).dump(),
            R"({"epoch":1,"message":"baseRev 5, but the engine is at rev 7","reason":"baseRev","rev":7,"type":"recordsRejected"})");
}

TEST(OutgoingEvents, RenderEvents) {
  // Four values go in, while channels and format are added by the message function. The rate and
  // the seconds are floating point and show .0, whereas beats stays an integer.
  EXPECT_EQ(renderStartedMessage({"r", 44100, 64, 120}).dump(),
            R"({"beats":64,"channels":2,"format":"f32-interleaved","id":"r","sampleRate":44100.0,"totalMixSeconds":120.0,"type":"renderStarted"})");
  EXPECT_EQ(renderProgressMessage({"r", 3, 64, 5.5, 120, std::nullopt, std::nullopt}).dump(),
            R"({"beat":3,"beats":64,"id":"r","mixSeconds":5.5,"totalMixSeconds":120.0,"type":"renderProgress"})");
  EXPECT_EQ(renderProgressMessage({"r", 3, 64, 5.5, 120, 4096, 0.125}).dump(),
            R"({"beat":3,"beatTime":0.125,"beats":64,"frames":4096,"id":"r","mixSeconds":5.5,"totalMixSeconds":120.0,"type":"renderProgress"})");
  // JSON has no NaN, and the library dumps one as null. The member therefore stays in a
  // renderBlock with no usable time, while renderProgress above drops a beatTime that is not
  // given.
  EXPECT_EQ(renderBlockMessage({"r", 9, 512, std::numeric_limits<double>::quiet_NaN()}).dump(),
            R"({"beatTime":null,"frames":512,"id":"r","seq":9,"type":"renderBlock"})");

  RenderResultEvent cancelled{"r", "cancelled", std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt};
  EXPECT_EQ(renderResultMessage(cancelled).dump(), R"({"id":"r","status":"cancelled","type":"renderResult"})");
  // The same event with one more field set. The error joins the text and the other optional
  // members stay out.
  cancelled.error = "cancelled";
  EXPECT_EQ(renderResultMessage(cancelled).dump(), R"({"error":"cancelled","id":"r","status":"cancelled","type":"renderResult"})");

  // The report reads by position as rate 48000, then 10 recorded, 2 trimmed and 8 written frames,
  // 0 coverage misses, 1.5 seconds, the diagnostics and the beat times. The beat times are empty,
  // and the expected text leaves them out.
  RenderResultEvent done{"r", "done", RenderReport{48000, 10, 2, 8, 0, 1.5, {"d"}, {}}, std::nullopt,
                         RenderOutputFile{"/o.wav", 1234}, "c", "x"};
  EXPECT_EQ(renderResultMessage(done).dump(),
            R"({"code":"c","detail":"x","id":"r","output":{"bytes":1234,"path":"/o.wav"},"report":{"coverageMisses":0,)"
            R"("diagnostics":["d"],"recordedFrames":10,"sampleRate":48000.0,"totalSeconds":1.5,"trimmedFrames":2,)"
            R"("writtenFrames":8},"status":"done","type":"renderResult"})");
  // Once filled, each entry becomes a two-item array of floating point numbers, so the integer 0
  // is written as 0.0.
  done.report->beatPlayTimes = {{0, 0.5}, {1, 1.25}};
  EXPECT_EQ(renderResultMessage(done)["report"]["beatPlayTimes"].dump(), "[[0.0,0.5],[1.0,1.25]]");
}

TEST(OutgoingEvents, StemEvents) {
  // One job is reused inside the progress, done and failed events. Its fields appear at the top
  // level of each message, not in a nested object. The two flags are blocking and then wholeTrack,
  // and 1 and 3 are part and parts.
  StemJobEvent job{"a", "stems", 0, 308700, true, false, 1, 3, std::nullopt};
  EXPECT_EQ(stemsProgressMessage({job, 0.5, 2.25, "cpu"}).dump(),
            R"({"audioKey":"a","blocking":true,"device":"cpu","length":308700,"part":1,"parts":3,"progress":0.5,)"
            R"("speed":2.25,"startSample":0,"stemType":"stems","type":"stemsProgress","wholeTrack":false})");
  // With a beat set, mixBeat shows up in the done event. The progress event above was written
  // without it and has no such member.
  job.mixBeat = 32;
  EXPECT_EQ(stemsDoneMessage({job, "gpu"}).dump(),
            R"({"audioKey":"a","blocking":true,"device":"gpu","length":308700,"mixBeat":32,"part":1,"parts":3,)"
            R"("startSample":0,"stemType":"stems","type":"stemsDone","wholeTrack":false})");
  EXPECT_EQ(stemsFailedMessage({job, "MODEL", "no model"})["code"], "MODEL");
  EXPECT_EQ(stemsFailedMessage({job, "MODEL", "no model"})["type"], "stemsFailed");
  // The order is fromBeat, toBeat, jobs and failed. The two beats are written as floating point
  // numbers and the two counts as integers.
  EXPECT_EQ(stemsPreparedMessage({"s", 0, 16, 4, 1}).dump(),
            R"({"failed":1,"fromBeat":0.0,"id":"s","jobs":4,"toBeat":16.0,"type":"stemsPrepared"})");
  EXPECT_EQ(stemsSeparatedMessage({"a", "stems-fast", 2, 0, true}).dump(),
            R"({"audioKey":"a","complete":true,"failed":0,"jobs":2,"stemType":"stems-fast","type":"stemsSeparated"})");
  // A state without a reason omits the member, so a receiver must not expect one whenever
  // available is false.
  EXPECT_EQ(stemsStateMessage({false, std::nullopt}).dump(), R"({"available":false,"type":"stemsState"})");
  EXPECT_EQ(stemsStateMessage({false, "no stem worker"}).dump(),
            R"({"available":false,"reason":"no stem worker","type":"stemsState"})");
}

TEST(OutgoingEvents, StreamingEvents) {
  EXPECT_EQ(streamingStateMessage({"beatport", "signedIn", std::nullopt, 4, std::nullopt}).dump(),
            R"({"maximumDecks":4,"provider":"beatport","state":"signedIn","type":"streamingState"})");
  // The mirror of the case above: message and sdkVersion are given and maximumDecks is not.
  // Together the two cases cover each optional member both present and absent.
  EXPECT_EQ(streamingStateMessage({"beatport", "signedOut", "m", std::nullopt, "3.1"}).dump(),
            R"({"message":"m","provider":"beatport","sdkVersion":"3.1","state":"signedOut","type":"streamingState"})");
  // The track id is a number here, while the path is passed on as text. The missing last field
  // leaves no trace in the output.
  EXPECT_EQ(streamingTrackMessage({"beatport", "tso-stream://b/1", 1, "ready", 10, 20, std::nullopt}).dump(),
            R"({"downloaded":10,"path":"tso-stream://b/1","provider":"beatport","status":"ready","total":20,"trackId":1,"type":"streamingTrack"})");
}

}  // namespace
}  // namespace tessaro::audio_engine::host
