/*
 * Runs renders through a session over the fake engine, from the request to the one result event
 * that ends each. The fixture loads an empty project at epoch 1, revision 1, because a render must
 * name the revision last acknowledged, and then hands out the events in portions, each portion
 * starting where the last ended. Tests replace the fake engine's export with a hook to fail,
 * cancel or hold a render at a chosen moment. In a stream, blocks pass through a relay to the
 * application, which may limit them with a window and acknowledgements; a file render sends
 * progress and no blocks. Much of the file is about endings: cancels, session stops and the next
 * render arriving while the last one is still winding down.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <thread>
#include <vector>

#include "engine/core/trace/trace_scope.h"
#include "engine/host/tests/session_test_support.h"

namespace tessaro::audio_engine::host::testing {
namespace {

using nlohmann::json;

// A session after hello and a loaded project at epoch 1, revision 1.
struct RenderFixture : SessionFixture {
  // Waits for the load's answer before a test goes on, so that a first render finds revision 1
  // acknowledged. These two events are the ones `consumed` starts behind.
  explicit RenderFixture(SessionOptions options = {}) : SessionFixture(std::move(options)) {
    session->post(kHello);
    session->post(json{{"type", "loadProject"},
                       {"epoch", 1},
                       {"rev", 1},
                       {"records", {{"upserts", json::array()}, {"removes", json::array()}}}}
                      .dump());
    const auto events = log.waitFor(2);
    EXPECT_EQ(events.at(1)["type"], "recordsApplied");
  }
  void render(const std::string& id, json extra = json::object()) {
    json message = {{"type", "render"}, {"id", id}, {"mode", "export"}, {"epoch", 1}, {"rev", 1}};
    // The update replaces whole top-level fields, so a case can override epoch and rev as well as
    // add a window, options or an output.
    message.update(extra);
    session->post(message.dump());
  }
  // The events since the last call (the first: since the handshake and the load), up to the
  // result of the render.
  std::vector<json> untilResult(const std::string& id) {
    return until([&](const json& event) { return event["type"] == "renderResult" && event["id"] == id; });
  }
  std::vector<json> until(const std::function<bool(const json&)>& predicate) {
    std::size_t index = 0;
    // The log is scanned from its first event, so the index keeps events of earlier calls from
    // matching. Without it a second wait for an id already used, such as "next", would end at the
    // old result.
    const auto events = log.waitUntil([&](const json& event) { return index++ >= consumed && predicate(event); });
    // The minimum keeps the start inside the list if the log returned fewer events than were
    // consumed before.
    std::vector<json> fresh(events.begin() + static_cast<std::ptrdiff_t>(std::min(consumed, events.size())),
                            events.end());
    consumed = events.size();
    return fresh;
  }
  std::size_t consumed = 2;
  std::vector<json> ofType(const std::vector<json>& events, const std::string& type) {
    std::vector<json> found;
    for (const auto& event : events) {
      if (event["type"] == type) found.push_back(event);
    }
    return found;
  }
};

// The fake engine's default export has three beats of half a second with one block each, which
// gives the 1.5 seconds and the three pairs of progress and block. The exact list of types also
// fixes the order: progress for a beat comes before its block, and the result comes last.
TEST(SessionRender, AStreamedRenderSendsStartedProgressBlocksAndItsResult) {
  RenderFixture fixture;
  fixture.render("r1");
  const auto events = fixture.untilResult("r1");
  std::vector<std::string> types;
  for (const auto& event : events) types.push_back(event["type"]);
  EXPECT_EQ(types, (std::vector<std::string>{"renderStarted", "renderProgress", "renderBlock", "renderProgress",
                                             "renderBlock", "renderProgress", "renderBlock", "renderResult"}));
  EXPECT_EQ(events[0], json({{"type", "renderStarted"}, {"id", "r1"}, {"sampleRate", 44100.0}, {"channels", 2},
                             {"format", "f32-interleaved"}, {"beats", 3}, {"totalMixSeconds", 1.5}}));
  EXPECT_EQ(events[1], json({{"type", "renderProgress"}, {"id", "r1"}, {"beat", 1}, {"beats", 3},
                             {"mixSeconds", 0.5}, {"totalMixSeconds", 1.5}}));
  const auto blocks = fixture.ofType(events, "renderBlock");
  const auto payloads = fixture.log.payloads();
  for (std::size_t seq = 0; seq < blocks.size(); ++seq) {
    EXPECT_EQ(blocks[seq], json({{"type", "renderBlock"}, {"id", "r1"}, {"seq", seq}, {"frames", 2048},
                                 {"beatTime", static_cast<double>(seq)}}));
  }
  std::vector<std::vector<float>> blockPayloads;
  // The log keeps a payload entry for events without audio too, and those entries are empty. They
  // are dropped so that the index matches the block's seq.
  for (const auto& payload : payloads) {
    if (!payload.empty()) blockPayloads.push_back(payload);
  }
  ASSERT_EQ(blockPayloads.size(), 3u);
  for (std::size_t seq = 0; seq < 3; ++seq) {
    // 2048 frames in two channels are 4096 samples, and the samples of a block hold its number. A
    // payload sent with the wrong block would show here.
    EXPECT_EQ(blockPayloads[seq], std::vector<float>(4096, static_cast<float>(seq)));
  }
  const json& result = events.back();
  EXPECT_EQ(result["status"], "done");
  // A streamed render writes no file, so its result carries no output, and a successful one
  // carries no error.
  EXPECT_FALSE(result.contains("output"));
  EXPECT_FALSE(result.contains("error"));
  // Three blocks of 2048 frames make the 6144 recorded frames, and with nothing trimmed as many
  // are written.
  EXPECT_EQ(result["report"], json({{"sampleRate", 44100.0}, {"recordedFrames", 6144}, {"trimmedFrames", 0},
                                    {"writtenFrames", 6144}, {"coverageMisses", 0}, {"totalSeconds", 0.25},
                                    {"diagnostics", json::array()}, {"beatPlayTimes", {{0.0, 0.0}}}}));
}

// Both older and newer revisions are refused, since the epoch and the revision must equal the
// acknowledged ones exactly. The third case uses a negative epoch and a revision beyond 32 bits,
// which the message must repeat unchanged.
TEST(SessionRender, RequestsThatDoNotMatchTheAcknowledgedProjectAreStale) {
  struct Case {
    json request;
    std::string message;
  };
  const std::vector<Case> cases = {
      {{{"epoch", 1}, {"rev", 0}}, "render epoch 1 rev 0, but the latest acked is epoch 1 rev 1"},
      {{{"epoch", 2}, {"rev", 1}}, "render epoch 2 rev 1, but the latest acked is epoch 1 rev 1"},
      {{{"epoch", -7}, {"rev", 9000000000}}, "render epoch -7 rev 9000000000, but the latest acked is epoch 1 rev 1"},
  };
  RenderFixture fixture;
  for (const auto& testCase : cases) {
    fixture.render("stale", testCase.request);
    const auto refusal = fixture.until([](const json& event) { return event["type"] == "error"; });
    // A single event means that the refusal came instead of renderStarted, not after it.
    ASSERT_EQ(refusal.size(), 1u);
    EXPECT_EQ(refusal[0], json({{"type", "error"}, {"code", "staleRevision"}, {"message", testCase.message},
                                {"request", "render"}, {"id", "stale"}}));
    // The refusal released the slot: the next render runs.
    fixture.render("next");
    EXPECT_EQ(fixture.untilResult("next").back()["status"], "done");
  }
}

// With a window of 4, blocks 0 to 3 go out unacknowledged and block 4 waits. Acknowledging block 0
// lets exactly one more through, which makes five.
TEST(SessionRender, TheWindowHoldsBlocksUntilTheyAreAcknowledgedAndACancelEndsTheRender) {
  RenderFixture fixture;
  // Twelve blocks are far more than the window lets out here, so the export is still unfinished
  // when the cancel comes.
  fixture.engine->exportBlocks = 12;
  fixture.render("w", {{"window", 4}});
  // Events other than blocks give -1, which is not a number the waits below look for.
  const auto seqOf = [](const json& event) { return event["type"] == "renderBlock" ? event["seq"].get<int>() : -1; };
  const auto blocksSent = [&] {
    const auto texts = fixture.log.texts();
    return std::count_if(texts.begin(), texts.end(),
                         [](const std::string& text) { return text.find("renderBlock") != std::string::npos; });
  };
  auto events = fixture.until([&](const json& event) { return seqOf(event) == 3; });
  // No block passes block 3 until the application takes block 0.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // The pause before this gives a block that wrongly passed the window time to appear. A count
  // taken at once could miss it.
  EXPECT_EQ(blocksSent(), 4);
  fixture.session->post(R"({"type":"renderAck","id":"w","seq":0})");
  events = fixture.until([&](const json& event) { return seqOf(event) == 4; });
  // An older acknowledgement and one of another render change nothing.
  fixture.session->post(R"({"type":"renderAck","id":"w","seq":-1})");
  fixture.session->post(R"({"type":"renderAck","id":"other","seq":100})");
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // Still five: an acknowledgement below the highest one must not move the window back, and one
  // for another id must not open this window.
  EXPECT_EQ(blocksSent(), 5);
  fixture.session->post(R"({"type":"cancel","id":"w"})");
  events = fixture.untilResult("w");
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back(), json({{"type", "renderResult"}, {"id", "w"}, {"status", "cancelled"}}));
  // The events since block 4 hold no further block, so the cancel does not flush what the window
  // held back.
  EXPECT_TRUE(fixture.ofType(events, "renderBlock").empty());
  // The cancel was taken at once and answered nothing; the slot is free again.
  fixture.render("after");
  EXPECT_EQ(fixture.untilResult("after").back()["status"], "done");
}

// The hook captures the options the engine is handed, and each case compares them with the
// request. The first case, an empty request, pins the defaults.
TEST(SessionRender, TheRequestsOptionsBecomeTheExportsOptions) {
  // The scope is reduced to whether there is one, so the case with an empty renderScope object
  // shows that its presence alone counts.
  struct Seen {
    bool automaticVolume, fastEq, elastique, equalizer, loadEffects;
    double startBeat;
    std::optional<double> endBeat;
    bool scope;
    std::optional<exporter::FileSinkOptions> output;
  };
  struct Case {
    json request;
    Seen seen;
  };
  // The request switches features off and the engine's options switch them on, so disableEqualizer
  // true becomes equalizer false and disableVst true becomes loadEffects false. A start beat of -3
  // is raised to 0. A file without its own values gets a bit depth of 16 and a bitrate of 320, and
  // the formats wav, flac and mp3 become 0, 1 and 2.
  const std::vector<Case> cases = {
      {json::object(), {false, true, false, true, true, 0.0, std::nullopt, false, std::nullopt}},
      {{{"options", {{"automaticVolume", true}, {"fastEq", false}, {"elastique", true}, {"disableEqualizer", true},
                     {"disableVst", true}, {"startBeat", -3}, {"endBeat", 12.5}, {"renderScope", json::object()}}}},
       {true, false, true, false, false, 0.0, 12.5, true, std::nullopt}},
      {{{"options", {{"startBeat", 8.25}}}, {"output", {{"path", "/tmp/x.wav"}, {"format", "wav"}}}},
       {false, true, false, true, true, 8.25, std::nullopt, false,
        exporter::FileSinkOptions{"/tmp/x.wav", 0, 16, 320}}},
      {{{"output", {{"path", "/tmp/x.flac"}, {"format", "flac"}, {"bitDepth", 24}}}},
       {false, true, false, true, true, 0.0, std::nullopt, false,
        exporter::FileSinkOptions{"/tmp/x.flac", 1, 24, 320}}},
      {{{"output", {{"path", "/tmp/x.mp3"}, {"format", "mp3"}, {"bitrate", 128}}}},
       {false, true, false, true, true, 0.0, std::nullopt, false,
        exporter::FileSinkOptions{"/tmp/x.mp3", 2, 16, 128}}},
  };
  RenderFixture fixture;
  std::optional<Seen> seen;
  // Stands in for the block export: it notes the options and returns an empty report, so these
  // renders produce no audio. The test reads `seen` after the result has arrived, when the hook is
  // done.
  fixture.engine->exporting = [&](exporter::AudioSink*, exporter::ExportOptions& options) {
    std::optional<exporter::FileSinkOptions> output = options.output;
    seen = Seen{options.automaticVolume, options.fastEq,    options.elastique,        options.equalizer,
                options.loadEffects,     options.startBeat, options.endBeat,          options.scope.has_value(),
                output};
    return exporter::ExportReport{};
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // Cleared for each case, so a render that fails before the engine is noticed instead of being
    // compared with the previous case's options.
    seen.reset();
    const std::string id = "o" + std::to_string(i);
    fixture.render(id, cases[i].request);
    fixture.untilResult(id);
    ASSERT_TRUE(seen) << i;
    const Seen& want = cases[i].seen;
    EXPECT_EQ(seen->automaticVolume, want.automaticVolume) << i;
    EXPECT_EQ(seen->fastEq, want.fastEq) << i;
    EXPECT_EQ(seen->elastique, want.elastique) << i;
    EXPECT_EQ(seen->equalizer, want.equalizer) << i;
    EXPECT_EQ(seen->loadEffects, want.loadEffects) << i;
    EXPECT_EQ(seen->startBeat, want.startBeat) << i;
    EXPECT_EQ(seen->endBeat, want.endBeat) << i;
    EXPECT_EQ(seen->scope, want.scope) << i;
    // Ends the test on a mismatch, because the lines below dereference both outputs.
    ASSERT_EQ(seen->output.has_value(), want.output.has_value()) << i;
    if (want.output) {
      EXPECT_EQ(seen->output->path, want.output->path) << i;
      EXPECT_EQ(seen->output->format, want.output->format) << i;
      EXPECT_EQ(seen->output->bitDepth, want.output->bitDepth) << i;
      EXPECT_EQ(seen->output->bitrate, want.output->bitrate) << i;
    }
  }
}

// The fake export runs through its 500 beats quickly, so the limit on progress must drop some of
// them. The first and last beats are still reported, which lets an application show both ends.
TEST(SessionRender, AFileRenderReportsProgressAtMostEvery50msAndItsOutput) {
  RenderFixture fixture;
  fixture.engine->exportBlocks = 500;
  fixture.render("f", {{"output", {{"path", "/tmp/f.wav"}, {"format", "wav"}}}});
  const auto events = fixture.untilResult("f");
  const auto progress = fixture.ofType(events, "renderProgress");
  EXPECT_EQ(fixture.ofType(events, "renderStarted").size(), 1u);
  EXPECT_TRUE(fixture.ofType(events, "renderBlock").empty());
  ASSERT_GE(progress.size(), 2u);
  EXPECT_LT(progress.size(), 500u);
  EXPECT_EQ(progress.front(), json({{"type", "renderProgress"}, {"id", "f"}, {"beat", 1}, {"beats", 500},
                                    {"mixSeconds", 0.5}, {"totalMixSeconds", 250.0}, {"frames", 0},
                                    {"beatTime", 0.0}}));
  EXPECT_EQ(progress.back()["beat"], 500);
  // Progress for a beat is sent before the beat's block is written: beat 1 reports 0 frames and
  // beat 500 reports the 499 blocks before it.
  EXPECT_EQ(progress.back()["frames"], 2048 * 499);
  EXPECT_EQ(events.back()["status"], "done");
  // A 44-byte WAV header, then 2048 * 500 frames of 4 bytes, two channels of 16 bits: 4096044
  // bytes.
  EXPECT_EQ(events.back()["output"], json({{"path", "/tmp/f.wav"}, {"bytes", 44 + 4 * 2048 * 500}}));
}

// However the export ends, the application gets one result event, not an error event.
// ExportCancelled maps to "cancelled", other exceptions to "failed".
TEST(SessionRender, FailuresOfTheExportBecomeFailedOrCancelledResults) {
  // A null output asks for a streamed render, otherwise the render goes to a file.
  struct Case {
    std::function<exporter::ExportReport()> run;
    json output;
    json result;
  };
  const json file = {{"path", "/tmp/never.wav"}, {"format", "wav"}};
  // The thrown 42 is not a std::exception and has no message, so the result gets a fixed text. The
  // last case returns normally with a diagnostic, which is passed on in the report and does not
  // turn "done" into a failure. Its expected report has no beatPlayTimes, as an export without
  // beat times leaves the field out.
  const std::vector<Case> cases = {
      {[]() -> exporter::ExportReport { throw std::runtime_error("a play is running: stop it first"); },
       nullptr,
       {{"status", "failed"}, {"error", "a play is running: stop it first"}}},
      {[]() -> exporter::ExportReport { throw exporter::ExportCancelled(); }, file, {{"status", "cancelled"}}},
      {[]() -> exporter::ExportReport { throw 42; }, file,
       {{"status", "failed"}, {"error", "an exception of no known type"}}},
      {[] {
         exporter::ExportReport report;
         report.diagnostics = {"the recording ended before the latency trim applied"};
         report.outputPath = "/tmp/never.wav";
         report.outputBytes = 44;
         return report;
       },
       file,
       {{"status", "done"},
        {"output", {{"path", "/tmp/never.wav"}, {"bytes", 44}}},
        {"report",
         {{"sampleRate", 44100.0}, {"recordedFrames", 0}, {"trimmedFrames", 0}, {"writtenFrames", 0},
          {"coverageMisses", 0}, {"totalSeconds", 0.0},
          {"diagnostics", {"the recording ended before the latency trim applied"}}}}}},
  };
  RenderFixture fixture;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // The hook refers to the loop's index, which holds because the render's result is awaited
    // before the index moves on.
    fixture.engine->exporting = [&](exporter::AudioSink*, exporter::ExportOptions&) { return cases[i].run(); };
    const std::string id = "x" + std::to_string(i);
    fixture.render(id, cases[i].output.is_null() ? json::object() : json{{"output", cases[i].output}});
    json want = cases[i].result;
    want["type"] = "renderResult";
    want["id"] = id;
    EXPECT_EQ(fixture.untilResult(id).back(), want) << i;
  }
}

// The same late cancel has two outcomes. A stream still has something to withhold from the
// application, so it ends as cancelled; a file is complete by then, so reporting it as cancelled
// would be untrue.
TEST(SessionRender, ACancelDuringTheLastStreamedBlockCancelsAndAFileJustDoneStaysDone) {
  RenderFixture fixture;
  fixture.engine->exporting = [&](exporter::AudioSink* sink, exporter::ExportOptions& options) {
    auto report = FakeEngine::blocksExport(sink, options, 2);
    // Posted from inside the export, after its last block and before it returns, so the cancel
    // falls between the end of the audio and the result. The id follows from whether the render
    // has an output.
    fixture.session->post(R"({"type":"cancel","id":")" + std::string(options.output ? "file" : "stream") + "\"}");
    return report;
  };
  fixture.render("stream");
  EXPECT_EQ(fixture.untilResult("stream").back(), json({{"type", "renderResult"}, {"id", "stream"},
                                                         {"status", "cancelled"}}));
  fixture.render("file", {{"output", {{"path", "/tmp/done.wav"}, {"format", "wav"}}}});
  const auto result = fixture.untilResult("file").back();
  EXPECT_EQ(result["status"], "done");
  EXPECT_EQ(result["output"]["path"], "/tmp/done.wav");
}

// The export has ended while the application still takes its blocks: a cancel then, before the
// last block has gone out, cancels the stream.
TEST(SessionRender, ACancelWhileTheRelayStillSendsTheLastBlocksCancelsTheStream) {
  RenderFixture fixture;
  std::atomic<bool> exported{false};
  std::atomic<bool> taking{false};
  // Holds the sending of the first block until the test lets go. The events before it pass, so the
  // render starts as usual while its blocks pile up behind this one.
  fixture.log.setBeforeSend([&](const std::string& text) {
    if (text.find("renderBlock") == std::string::npos) return;
    while (!taking.load()) taking.wait(false);
  });
  // Nothing here waits for the application, so the export can return while its first block is
  // still held. The flag is set after the last block was handed over.
  fixture.engine->exporting = [&](exporter::AudioSink* sink, exporter::ExportOptions& options) {
    auto report = FakeEngine::blocksExport(sink, options, 3);
    exported.store(true);
    exported.notify_all();
    return report;
  };
  fixture.render("held");
  exported.wait(false);
  // Well past the export's return, where the render thread is done with it.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  fixture.session->post(R"({"type":"cancel","id":"held"})");
  // The value is stored before the notification, since a waiter that wakes and still reads false
  // would go back to waiting.
  taking.store(true);
  taking.notify_all();
  const auto events = fixture.untilResult("held");
  ASSERT_FALSE(events.empty());
  // The three blocks handed over before the cancel still arrive; what the cancel changes is the
  // status of the result.
  EXPECT_EQ(fixture.ofType(events, "renderBlock").size(), 3u);
  EXPECT_EQ(events.back(), json({{"type", "renderResult"}, {"id", "held"}, {"status", "cancelled"}}));
}

// The video description is an empty object and the factory is set up to refuse it. The reason
// reaches the application with the prefix "the video: ", which tells it apart from an error of the
// export.
TEST(SessionRender, AVideoRenderWhoseDescriptionIsRefusedFailsBeforeTheExport) {
  SessionOptions options;
  options.videoExportFactory = videoExportFactory({}, true);
  RenderFixture fixture(std::move(options));
  fixture.render("v", {{"output", {{"path", "/tmp/v.mp4"}, {"format", "mp4"}, {"video", json::object()}}}});
  EXPECT_EQ(fixture.untilResult("v").back(), json({{"type", "renderResult"}, {"id", "v"}, {"status", "failed"},
                                                   {"error", "the video: video.width: missing"}}));
  // The refusal comes before the engine is asked to export, and the render after it shows that the
  // slot was released.
  EXPECT_EQ(fixture.engine->exports, 0);
  fixture.render("a");
  EXPECT_EQ(fixture.untilResult("a").back()["status"], "done");
}

// With a window of 1 and no acknowledgement, the render waits after its first block with 999 to
// go. The stop has to wake that wait itself, as no acknowledgement will come, and it must not let
// further blocks out.
TEST(SessionRender, StoppingTheSessionEndsARenderHeldByItsWindow) {
  RenderFixture fixture;
  fixture.engine->exportBlocks = 1000;
  fixture.render("held", {{"window", 1}});
  fixture.until([](const json& event) { return event["type"] == "renderBlock"; });
  fixture.session->stop({});
  EXPECT_TRUE(fixture.engine->destroyed);
  const auto texts = fixture.log.texts();
  EXPECT_EQ(std::count_if(texts.begin(), texts.end(),
                          [](const std::string& text) { return text.find("renderBlock") != std::string::npos; }),
            1);
}

// The application's side of a window: acknowledges every block of the render as it arrives, until
// the render's result.
class Acknowledger {
 public:
  // The thread starts while the object is still being constructed and reads done_ through `this`.
  // It takes its own copy of the id but refers to the fixture, which therefore has to outlive it.
  Acknowledger(RenderFixture& fixture, std::string id)
      : thread_([&fixture, id = std::move(id), this] {
          std::size_t seen = 0;
          while (!done_.load()) {
            const auto texts = fixture.log.texts();
            for (; seen < texts.size(); ++seen) {
              const json event = json::parse(texts[seen]);
              // Events such as ready carry no id. They read as an empty string here and are
              // skipped.
              if (event.value("id", std::string()) != id) continue;
              // After the result there is nothing left to acknowledge, so the thread ends by
              // itself.
              if (event["type"] == "renderResult") return;
              if (event["type"] == "renderBlock") {
                fixture.session->post(json{{"type", "renderAck"}, {"id", id}, {"seq", event["seq"]}}.dump());
              }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
          }
        }) {}
  // The flag ends the thread when no result was seen, for example after a failed wait. Joining
  // here means no acknowledgement is posted once the object is gone.
  ~Acknowledger() {
    done_.store(true);
    thread_.join();
  }

 private:
  // Declared before the thread, as members are initialised in this order: the other way round the
  // thread could read the flag before it exists.
  std::atomic<bool> done_{false};
  std::thread thread_;
};

// The export's end and the relay's last blocks race each other, and the result must still come
// last and once. The small window makes the export wait for acknowledgements, the slow sender
// leaves blocks queued when the export ends, and the single block is the shortest stream.
TEST(SessionRender, UnderAWindowEveryBlockAndProgressComesBeforeTheOneResult) {
  struct Case {
    int blocks;
    int window;
    std::chrono::microseconds sendDelay;
  };
  // A slow application keeps the last blocks waiting in the relay when the export ends.
  const std::vector<Case> cases = {{40, 3, {}}, {40, 16, std::chrono::microseconds(2000)}, {1, 1, {}}};
  RenderFixture fixture;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    fixture.engine->exportBlocks = cases[i].blocks;
    fixture.log.sendDelay = cases[i].sendDelay;
    const std::string id = "w" + std::to_string(i);
    {
      // The inner scope ends the acknowledging thread before the send delay is reset and the next
      // render starts.
      Acknowledger acknowledger(fixture, id);
      fixture.render(id, {{"window", cases[i].window}});
      fixture.untilResult(id);
    }
    fixture.log.sendDelay = std::chrono::microseconds(0);
    // A next render's result: whatever the first render still had to send came before it.
    fixture.render("next" + std::to_string(i));
    fixture.untilResult("next" + std::to_string(i));
    std::vector<json> ofRender;
    for (const auto& text : fixture.log.texts()) {
      json event = json::parse(text);
      // Events without an id yield null here, which equals no id.
      if (event["id"] == id) ofRender.push_back(std::move(event));
    }
    ASSERT_FALSE(ofRender.empty()) << i;
    EXPECT_EQ(ofRender.back()["type"], "renderResult") << i;
    EXPECT_EQ(ofRender.back()["status"], "done") << i;
    EXPECT_EQ(fixture.ofType(ofRender, "renderResult").size(), 1u) << i;
    // A stream reports progress for each beat, one to a block here, without the thinning that a
    // file render's progress gets.
    EXPECT_EQ(fixture.ofType(ofRender, "renderProgress").size(), static_cast<std::size_t>(cases[i].blocks)) << i;
    const auto blocks = fixture.ofType(ofRender, "renderBlock");
    ASSERT_EQ(blocks.size(), static_cast<std::size_t>(cases[i].blocks)) << i;
    // The blocks arrive without a gap, a repeat or a swap: their numbers run from 0 in order.
    for (std::size_t seq = 0; seq < blocks.size(); ++seq) EXPECT_EQ(blocks[seq]["seq"], seq) << i;
  }
}

// An application may treat the result as leave to go on, so the slot must be free by the time the
// result is sent. Twenty rounds give a late release many chances to show up as an error event.
TEST(SessionRender, ARenderOrAPlayRightAfterARenderResultRuns) {
  RenderFixture fixture;
  // Each next render is posted the moment the result before it arrives.
  for (int i = 0; i < 20; ++i) {
    const std::string id = "r" + std::to_string(i);
    fixture.render(id);
    const auto events = fixture.untilResult(id);
    ASSERT_FALSE(events.empty()) << id;
    EXPECT_TRUE(fixture.ofType(events, "error").empty()) << events.back().dump();
    EXPECT_EQ(events.back()["status"], "done") << id;
  }
  fixture.session->post(R"({"type":"play"})");
  // An error ends the wait too, so a refused play fails the comparison below with its own text.
  const auto events = fixture.until([](const json& event) {
    return event["type"] == "error" || event == json({{"type", "stateChanged"}, {"state", "holding"}});
  });
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back(), json({{"type", "stateChanged"}, {"state", "holding"}}));
  // And a render after that play's stop, which the session thread takes first.
  fixture.session->post(R"({"type":"stop"})");
  fixture.render("after");
  EXPECT_EQ(fixture.untilResult("after").back()["status"], "done");
}

// The result is out, but the render's thread may not have ended yet. Both ways of ending the
// session, an explicit stop and the destructor alone, must finish that thread, destroy the engine
// and send no second result.
TEST(SessionRender, AStopOrTheSessionsEndWhileAFinishedRendersThreadWaitsEndsIt) {
  for (const bool destroy : {false, true}) {
    RenderFixture fixture;
    fixture.render("r");
    EXPECT_EQ(fixture.untilResult("r").back()["status"], "done");
    if (destroy) {
      fixture.session.reset();
    } else {
      fixture.session->stop({});
    }
    EXPECT_TRUE(fixture.engine->destroyed) << destroy;
    const auto texts = fixture.log.texts();
    EXPECT_EQ(std::count_if(texts.begin(), texts.end(),
                            [](const std::string& text) { return text.find("renderResult") != std::string::npos; }),
              1)
        << destroy;
  }
}

// In caller mode the stop is given a function to pump while it waits for a render. An empty one
// must do, whether the render is still running or has just finished.
TEST(SessionRender, ACallerModeStopWithItsPumpEndsARunningOrAFinishedRender) {
  for (const bool finished : {false, true}) {
    SessionOptions options;
    options.messageThread = kCallerThread;
    RenderFixture fixture(std::move(options));
    // A thousand blocks under an unacknowledged window of 1 cannot finish, so that render is
    // certainly running at the stop. Three blocks with an acknowledger run to their end.
    fixture.engine->exportBlocks = finished ? 3 : 1000;
    fixture.render("c", {{"window", 1}});
    if (finished) {
      Acknowledger acknowledger(fixture, "c");
      fixture.untilResult("c");
    } else {
      fixture.until([](const json& event) { return event["type"] == "renderBlock"; });
    }
    fixture.session->stop([] {});
    EXPECT_TRUE(fixture.engine->destroyed) << finished;
    std::vector<json> results;
    for (const auto& text : fixture.log.texts()) {
      json event = json::parse(text);
      if (event["type"] == "renderResult") results.push_back(std::move(event));
    }
    // The stop adds no second result to the finished render, and it gives the running one its
    // "cancelled".
    ASSERT_EQ(results.size(), 1u) << finished;
    EXPECT_EQ(results[0]["status"], finished ? "done" : "cancelled");
  }
}

// A render posted behind a play that the session thread still handles when the stop comes never
// starts: a caller-mode stop pumps only for a render that runs, here the first one's finished
// thread, and returns.
TEST(SessionRender, ACallerModeStopDoesNotPumpForARenderStillQueued) {
  SessionOptions options;
  options.messageThread = kCallerThread;
  RenderFixture fixture(std::move(options));
  fixture.render("first");
  EXPECT_EQ(fixture.untilResult("first").back()["status"], "done");
  // `playing` tells the test that the session thread is inside the play, and `release` lets that
  // play return. Between the two, whatever is posted stays queued.
  std::atomic<bool> playing{false};
  std::atomic<bool> release{false};
  fixture.engine->onPlay = [&] {
    playing = true;
    // Gives up after about five seconds, so a test that ended early does not leave the session
    // thread held for good.
    for (int wait = 0; wait < 5000 && !release; ++wait) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  };
  fixture.session->post(R"({"type":"play"})");
  for (int wait = 0; wait < 5000 && !playing; ++wait) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_TRUE(playing);
  // Posted while the session thread is busy with the play, so it waits in the queue and has not
  // started when the stop arrives.
  fixture.render("second");
  // The stop below occupies the test's thread, so another thread has to let the play go. The delay
  // of 100 ms lets the stop begin while the play is still held.
  std::thread releaser([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    release = true;
  });
  int pumps = 0;
  const auto start = std::chrono::steady_clock::now();
  fixture.session->stop([&] {
    // Two seconds of pumps: the stop waits for nothing that could end; let it go.
    if (++pumps == 1000) fixture.session->releaseRender("second");
  });
  releaser.join();
  EXPECT_LT(pumps, 1000) << "the stop pumped for the queued render";
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  EXPECT_TRUE(fixture.engine->destroyed);
  // The queued render leaves no trace in the log: no start, no result and no error.
  for (const auto& text : fixture.log.texts()) {
    EXPECT_EQ(text.find(R"("id":"second")"), std::string::npos) << text;
  }
}

TEST(SessionRender, TheInProcessRenderThreadIsListedAsARenderThreadInTraces) {
  RenderFixture fixture;
  // Marks an event from inside the export, so the thread that runs it has something recorded under
  // it in the trace.
  fixture.engine->exporting = [](exporter::AudioSink* sink, exporter::ExportOptions& options) {
    core::trace::mark("export");
    return FakeEngine::blocksExport(sink, options, 1);
  };
  core::trace::start({});
  fixture.render("traced");
  fixture.untilResult("traced");
  core::trace::stop();
  std::vector<core::trace::RecordedThread> renderThreads;
  // Lists the recorded threads and ignores the events. The filter is the thread's system name,
  // while the checks after it look at the kind and the display name.
  core::trace::visit(
      [&](const core::trace::RecordedThread& thread) {
        if (thread.osName == "tso.render") renderThreads.push_back(thread);
      },
      [](const core::trace::EventView&) {}, true);
  ASSERT_EQ(renderThreads.size(), 1u);
  EXPECT_EQ(renderThreads[0].kind, static_cast<std::int32_t>(core::trace::ThreadKind::Render));
  // rfind with position 0 matches at the start alone, so this asks for the prefix "render" and
  // leaves the rest of the name open.
  EXPECT_EQ(renderThreads[0].name.rfind("render", 0), 0u) << renderThreads[0].name;
}

// The resident set of this process, in bytes.
std::int64_t residentBytes() {
  // The first number in statm is the total size and the second the resident part, both in pages,
  // hence the multiplication. If the file cannot be read, the result is 0.
  std::ifstream statm("/proc/self/statm");
  std::int64_t pages = 0;
  std::int64_t resident = 0;
  statm >> pages >> resident;
  return resident * ::sysconf(_SC_PAGESIZE);
}

// The heap an export freed goes back to the system after its result. The export (the fake engine's)
// fills 128 MiB of small heap blocks and frees them, keeping a small block it allocated after them,
// as a real export's holdings outlive its result: freeing alone gives none of the 128 MiB back.
TEST(SessionRender, TheHeapAnExportFreedGoesBackToTheSystemAfterItsResult) {
  if (std::getenv("TSO_SANITIZE") != nullptr) GTEST_SKIP() << "a sanitizer's allocator keeps what is freed itself";
  // 8192 blocks of 16384 bytes are 128 MiB. The test accepts up to 32 MiB of growth after the
  // render, which leaves room for other allocations but not for most of the export's blocks.
  constexpr std::size_t kBlocks = 8192;
  constexpr std::size_t kBlockBytes = 16384;
  constexpr std::int64_t kLeftOver = std::int64_t{32} << 20;
  RenderFixture fixture;
  void* kept = nullptr;
  std::int64_t filled = 0;
  fixture.engine->exporting = [&](exporter::AudioSink*, exporter::ExportOptions&) {
    std::vector<void*> blocks;
    blocks.reserve(kBlocks);
    for (std::size_t index = 0; index < kBlocks; ++index) {
      blocks.push_back(std::malloc(kBlockBytes));
      // Writing to a block makes its pages resident. Memory that was allocated but not touched
      // would hardly show in the measurement.
      std::memset(blocks.back(), 1, kBlockBytes);
    }
    // This small block, allocated last, stays in use while the large ones are freed, so the heap
    // cannot simply shrink from its end.
    kept = std::malloc(64);
    // Measured while the blocks are still held, to give the peak that the later checks compare
    // with.
    filled = residentBytes();
    for (void* block : blocks) std::free(block);
    return exporter::ExportReport{};
  };
  const std::int64_t before = residentBytes();
  fixture.render("r");
  EXPECT_EQ(fixture.untilResult("r").back()["status"], "done");
  // Guards the test itself: if the fill had not raised the resident set by more than 100 MiB, a
  // low value afterwards would prove nothing.
  ASSERT_GT(filled - before, std::int64_t{100} << 20) << "the export's blocks were resident";
  // The heap is trimmed on the relay's thread once the result is sent.
  std::int64_t after = residentBytes();
  // The result can arrive before the trim has run, so the value is polled for up to about two
  // seconds and the loop ends as soon as it is low enough.
  for (int wait = 0; wait < 2000 && after - before > kLeftOver; ++wait) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    after = residentBytes();
  }
  EXPECT_LE(after - before, kLeftOver) << "of the " << (filled - before) << " bytes the export filled";
  // Freed after the last measurement, since releasing it earlier would let the heap shrink without
  // the trim.
  std::free(kept);
}

}  // namespace
}  // namespace tessaro::audio_engine::host::testing
