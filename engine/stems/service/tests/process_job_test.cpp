// Stem jobs processed by the real tso-stems with the mask network, against the numpy oracle's
// segment files, and by the stand-in for the request lines and the replies the real worker never
// sends; every failure with its code and words.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/stems/half_rate_mono.h"
#include "engine/stems/segment_file_name.h"
#include "engine/stems/service/failure_kind.h"
#include "engine/stems/service/process_job.h"
#include "engine/stems/service/tests/stem_test_support.h"

namespace tessaro::audio_engine::stems {
namespace {

using namespace testing;

// At 44100 Hz this is seven seconds. A frame position divided by it gives the index in a segment's
// file name, so a job starting at kSegment writes segment 1, and the half-rate fast type holds
// 154350 frames for the same stretch.
constexpr std::int64_t kSegment = 308700;

HelperProcess::Options workerOptions() {
  HelperProcess::Options options;
  options.program = workerProgram();
  options.arguments = {"--log-level", "WARNING"};
  return options;
}

HelperProcess::Options fakeOptions(const FakeScript& script) {
  HelperProcess::Options options;
  options.program = fakeProgram();
  options.arguments = script.arguments();
  return options;
}

// Gives a test its own cache and models folders. Tests declare it before the helper, so the helper
// is gone before the folders are cleaned up.
struct Job {
  TempFolder folder;
  ModelsFolder models;
  std::atomic<bool> cancelled{false};
  // Does nothing by default; a test that needs the progress events replaces it before calling run,
  // which hands over whatever is set at that moment.
  HelperProcess::EventCallback onEvent = [](const json&) {};

  // Only names the cache folder and does not create it, so a test can tell from the folder's
  // absence that a job failed before writing anything.
  JobOutcome run(HelperProcess& helper, const StemRequest& request, const StemSourceReader& reader) {
    return processJob({&helper, folder.file("cache"), models.path(), "cpu"}, request, reader, onEvent, &cancelled);
  }
  fs::path file(const std::string& key, FileType type, std::int32_t index) const {
    return folder.file("cache") / segmentFileName(key, type, index);
  }
};

TEST(StemServiceJobs, AOneSegmentDemucsJobWritesTheMaskNetworksStems) {
  // The extra 1000 frames make the source end off a segment boundary, while the requested segment
  // 1 still has a full context on both sides.
  const ToneSource source(3 * kSegment + 1000);
  Job job;
  HelperProcess helper(workerOptions());
  int events = 0;
  job.onEvent = [&](const json& event) {
    EXPECT_EQ(event["event"], "progress");
    ++events;
  };
  const JobOutcome outcome = job.run(helper, {"song/1", FileType::stems, StemModel::demucs, kSegment, kSegment,
                                              source.frames(), true},
                                     source.reader());
  ASSERT_TRUE(outcome.ok) << outcome.code << " " << outcome.message;
  EXPECT_EQ(outcome.segments, std::vector<std::int32_t>{1});
  EXPECT_EQ(outcome.result["stems"], json({"vocals", "bass", "drums", "other"}));
  // The number of progress events is left open; one is enough to show that they reach the callback
  // while the request is pending.
  EXPECT_GE(events, 1);

  writeFloats(job.folder.file("left"), source.left);
  writeFloats(job.folder.file("right"), source.right);
  // The oracle gets both whole channels plus the start and length to cut out, so its result covers
  // the same frames as segment 1.
  const auto expected = oracle(job.folder, {{{job.folder.file("left"), job.folder.file("right")}, kSegment, kSegment}});
  const std::vector<float> written = readFloats(job.file("song/1", FileType::stems, 1));
  // Eight planes are four stems times two channels, stored as floats. The size is asserted first
  // because the comparison below only makes sense for equal lengths.
  ASSERT_EQ(written.size(), 8u * kSegment);
  EXPECT_LT(largestDifference(written, expected[0]), 1e-4);
  // The outcome is already back here, so the shared memory must be gone with the job and not only
  // with the helper.
  EXPECT_TRUE(ownSharedSegments().empty());
}

TEST(StemServiceJobs, AFastJobSendsHalfRateMonoWithContextAndWritesItsSegment) {
  const ToneSource source(3 * kSegment);
  const StemRequest request{"fast", FileType::stemsFast, StemModel::demucsFast, kSegment, kSegment, source.frames(),
                            true};
  {
    // The request line: 343980 frames read, 171990 sent.
    FakeScript script(json{{"steps", {{{"out", {R"({"id":{id},"ok":false})"}}}}}});
    Job job;
    HelperProcess helper(fakeOptions(script));
    EXPECT_EQ(job.run(helper, request, source.reader()).code, "FAILED");
    const json sent = script.receivedJson().at(1);
    EXPECT_EQ(sent["cmd"], "process");
    EXPECT_EQ(sent["model"], "demucsFast");
    EXPECT_EQ(sent["path"], (job.models.path() / "htdemucs_fast.onnx").string());
    EXPECT_EQ(sent["device"], "cpu");
    // 308700 frames plus 17640 of context on each side are 343980, and half the rate leaves
    // 171990.
    EXPECT_EQ(sent["shm"]["frames"], 171990);
    // Four planes of four-byte floats: the segment is sized for the mono stems that come back, not
    // just for the single mono channel that goes in.
    EXPECT_EQ(sent["shm"]["size"], 171990 * 4 * 4);
    EXPECT_TRUE(sent["shm"]["name"].get<std::string>().starts_with("Local\\tso_s"));
  }
  Job job;
  HelperProcess helper(workerOptions());
  const JobOutcome outcome = job.run(helper, request, source.reader());
  ASSERT_TRUE(outcome.ok) << outcome.code << " " << outcome.message;
  EXPECT_EQ(outcome.segments, std::vector<std::int32_t>{1});
  EXPECT_EQ(outcome.result["sampleRate"], 22050);

  const std::int64_t read = kSegment + 2 * kContextFrames;
  // Cuts out what the job reads: 343980 frames from 308700 - 17640 = 291060 up to 635040. The
  // context has to be included before halving the rate, so that the oracle sees the same mono
  // signal as the worker.
  std::vector<float> left(source.left.begin() + kSegment - kContextFrames, source.left.begin() + kSegment - kContextFrames + read);
  std::vector<float> right(source.right.begin() + kSegment - kContextFrames, source.right.begin() + kSegment - kContextFrames + read);
  writeFloats(job.folder.file("mono"), halfRateMono(left.data(), right.data(), read));
  // 8820 is the leading context at half rate, 17640 / 2, which the file must not contain; 154350
  // is the segment itself, 308700 / 2.
  const auto expected = oracle(job.folder, {{{job.folder.file("mono")}, 8820, 154350}});
  const std::vector<float> written = readFloats(job.file("fast", FileType::stemsFast, 1));
  ASSERT_EQ(written.size(), 4u * 154350);
  EXPECT_LT(largestDifference(written, expected[0]), 1e-4);
}

// Context is added before the chunk only if the chunk does not start at frame 0, and after it only
// if the source has more frames, so a chunk at either end is sent shorter.
TEST(StemServiceJobs, ContextIsReadOnlyWhereTheSourceGoesOn) {
  struct Case {
    const char* what;
    StemRequest request;
    std::int64_t firstRead;
    std::int64_t framesSent;
  };
  // At the end, the chunk runs from 308700 to 617400 but the source stops at 500000, so only the
  // leading context is added: the read starts at 291060 and takes 326340 frames. In the middle
  // both sides are added, which gives 343980.
  const Case cases[] = {
      {"at the start", {"k", FileType::stems, StemModel::demucs, 0, 2 * kSegment, 5 * kSegment, true}, 0,
       2 * kSegment + kContextFrames},
      {"at the end", {"k", FileType::stems, StemModel::demucs, kSegment, kSegment, 500000, true}, kSegment - kContextFrames,
       kSegment + kContextFrames},
      {"in the middle", {"k", FileType::mdxVocals, StemModel::mdxVocals, kSegment, kSegment, 5 * kSegment, true},
       kSegment - kContextFrames, kSegment + 2 * kContextFrames},
      {"without context", {"k", FileType::stems, StemModel::demucs, kSegment, kSegment, 5 * kSegment, false}, kSegment,
       kSegment},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeScript script(json{{"steps", {{{"out", {R"({"id":{id},"ok":false})"}}}}}});
    Job job;
    HelperProcess helper(fakeOptions(script));
    std::vector<std::pair<std::int64_t, std::int64_t>> reads;
    // Leaves the buffers untouched and reports success, because only the requested ranges matter
    // here.
    const StemSourceReader reader = [&](std::int64_t start, std::int64_t frames, float*, float*) {
      reads.emplace_back(start, frames);
      return true;
    };
    job.run(helper, c.request, reader);
    // Comparing the whole list also proves that context and chunk are fetched in one read. At the
    // end that read goes past the source's last frame, so a reader has to cope with such a range.
    EXPECT_EQ(reads, (std::vector<std::pair<std::int64_t, std::int64_t>>{{c.firstRead, c.framesSent}}));
    const std::int64_t planes = fileTypeInfo(c.request.fileType).planes;
    EXPECT_EQ(script.receivedJson().at(1)["shm"]["frames"], c.framesSent);
    // The planes depend on the file type: the mdxVocals case needs 343980 * 4 * 4 bytes, the stems
    // case without context 308700 * 8 * 4.
    EXPECT_EQ(script.receivedJson().at(1)["shm"]["size"], c.framesSent * planes * 4);
  }
}

// The source stops inside segment 1, at frame 500000 of 617400, yet both segments are written and
// listed.
TEST(StemServiceJobs, AJobPastTheSourcesEndWritesWholeSegmentsOfTheRealWorker) {
  const ToneSource source(500000);
  Job job;
  HelperProcess helper(workerOptions());
  const JobOutcome outcome = job.run(
      helper, {"end", FileType::stems, StemModel::demucs, 0, 2 * kSegment, source.frames(), true}, source.reader());
  ASSERT_TRUE(outcome.ok) << outcome.message;
  EXPECT_EQ(outcome.segments, (std::vector<std::int32_t>{0, 1}));
  std::vector<float> left = source.left, right = source.right;
  // The oracle gets 117400 frames of silence after the source's end, so the stems match only if
  // the job's input is silent there too.
  left.resize(2 * kSegment, 0.0f);
  right.resize(2 * kSegment, 0.0f);
  writeFloats(job.folder.file("left"), left);
  writeFloats(job.folder.file("right"), right);
  const auto expected = oracle(job.folder, {{{job.folder.file("left"), job.folder.file("right")}, 0, kSegment},
                                            {{job.folder.file("left"), job.folder.file("right")}, kSegment, kSegment}});
  EXPECT_LT(largestDifference(readFloats(job.file("end", FileType::stems, 0)), expected[0]), 1e-4);
  EXPECT_LT(largestDifference(readFloats(job.file("end", FileType::stems, 1)), expected[1]), 1e-4);
}

TEST(StemServiceJobs, FailuresAndTheirWords) {
  const ToneSource source(4 * kSegment);
  const std::string fits = stemsReply();
  struct Case {
    const char* what;
    StemRequest request;
    std::vector<std::string> replies;  // the stand-in's lines for the process request
    bool readable;
    std::string code;
    std::string message;
    const char* kind;
  };
  // Leaves room for 10 more frames, so adding a start of 308700 exceeds 64 bits. A sixteenth of it
  // passes that sum but not the byte size, as eight planes of four bytes multiply it by 32.
  const std::int64_t huge = std::numeric_limits<std::int64_t>::max() - 10;
  // The start at segment 2147483648 is one past the largest 32-bit index. The layout cases differ
  // from the request in one respect each: 8 planes instead of 4, no layout at all, which counts as
  // 0 planes at 0 Hz, or the right 4 planes at 44100 Hz instead of 22050.
  const Case cases[] = {
      {"no length", {"k", FileType::stems, StemModel::demucs, 0, 0, 10, true}, {}, true, "BAD_REQUEST",
       "a chunk needs a start and a length", "request"},
      {"a negative start", {"k", FileType::stems, StemModel::demucs, -1, kSegment, 10, true}, {}, true, "BAD_REQUEST",
       "a chunk needs a start and a length", "request"},
      {"the fast type with the full model", {"k", FileType::stemsFast, StemModel::demucs, 0, kSegment, 10, true}, {},
       true, "BAD_REQUEST", "the fast file type goes with the fast model only", "request"},
      {"the full type with the fast model", {"k", FileType::stems, StemModel::demucsFast, 0, kSegment, 10, true}, {},
       true, "BAD_REQUEST", "the fast file type goes with the fast model only", "request"},
      {"a length that overflows", {"k", FileType::stems, StemModel::demucs, kSegment, huge, huge, true}, {}, true,
       "BAD_REQUEST", "a chunk of " + std::to_string(huge) + " frames is too large", "request"},
      {"a segment size that overflows", {"k", FileType::stems, StemModel::demucs, 0, huge / 16, huge, false}, {}, true,
       "BAD_REQUEST", "a chunk of " + std::to_string(huge / 16) + " frames is too large", "request"},
      {"a segment past the last name", {"k", FileType::stems, StemModel::demucs, kSegment * 2147483648LL, kSegment, 0, false},
       {}, true, "BAD_REQUEST", "a chunk past segment 2147483647 has no segment file name", "request"},
      {"an unreadable source", {"k", FileType::stems, StemModel::demucs, 0, kSegment, 10, true}, {}, false, "FAILED",
       "the source of k could not be read", nullptr},
      {"the worker's failure", {"k", FileType::stems, StemModel::demucs, 0, kSegment, 10, true},
       {R"({"error":{"code":"FAILED","message":"Failed to load model"},"id":{id},"ok":false})"}, true, "FAILED",
       "Failed to load model", "model"},
      {"a reply of another layout", {"k", FileType::mdxVocals, StemModel::mdxVocals, 0, kSegment, 10, true}, {fits},
       true, "FAILED", "the stem helper answered 8 planes at 44100 Hz for a request of 4 planes at 44100 Hz",
       "separation"},
      {"a reply without its layout", {"k", FileType::stems, StemModel::demucs, 0, kSegment, 10, true},
       {R"({"id":{id},"ok":true,"result":{}})"}, true, "FAILED",
       "the stem helper answered 0 planes at 0 Hz for a request of 8 planes at 44100 Hz", "separation"},
      {"a reply at another rate", {"k", FileType::stemsFast, StemModel::demucsFast, 0, kSegment, 10, true},
       {R"({"id":{id},"ok":true,"result":{"channels":1,"sampleRate":44100,"stems":[1,2,3,4]}})"}, true, "FAILED",
       "the stem helper answered 4 planes at 44100 Hz for a request of 4 planes at 22050 Hz", "separation"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Starts as an array so that a case without replies yields an empty list and not null.
    json out = json::array();
    for (const std::string& line : c.replies) out.push_back(line);
    FakeScript script(json{{"steps", {{{"out", out}}}}});
    Job job;
    HelperProcess helper(fakeOptions(script));
    const StemSourceReader reader = c.readable ? source.reader() : StemSourceReader([](auto...) { return false; });
    const JobOutcome outcome = job.run(helper, c.request, reader);
    EXPECT_FALSE(outcome.ok);
    EXPECT_EQ(outcome.code, c.code);
    EXPECT_EQ(outcome.message, c.message);
    EXPECT_TRUE(outcome.segments.empty());
    const char* kind = failureKind(outcome.code, outcome.message);
    // Compared as strings, since comparing two char pointers would test addresses, and a null one,
    // meaning no kind, cannot be turned into a std::string.
    EXPECT_EQ(kind == nullptr ? std::string("none") : kind, c.kind == nullptr ? std::string("none") : c.kind);
    // None of these failures gets as far as writing, so not even the folder may exist.
    EXPECT_FALSE(fs::exists(job.folder.file("cache")));
    EXPECT_TRUE(ownSharedSegments().empty());
  }
}

TEST(StemServiceJobs, AFailedWriteKeepsTheFilesWrittenBeforeButListsNone) {
  FakeScript script(json{{"result", stemsResult()}});
  const ToneSource source(4 * kSegment);
  Job job;
  HelperProcess helper(fakeOptions(script));
  // The second segment's name is taken by a folder with a file in it, so it cannot be moved there.
  fs::create_directories(job.file("three", FileType::stems, 1) / "in-the-way");
  // Asks for segments 0 to 2, with the obstacle in the middle, so that one file comes before the
  // failure and one after it.
  const JobOutcome outcome = job.run(
      helper, {"three", FileType::stems, StemModel::demucs, 0, 3 * kSegment, source.frames(), true}, source.reader());
  EXPECT_EQ(outcome.code, "FAILED");
  EXPECT_TRUE(outcome.message.starts_with("writing the stem cache failed: filesystem error: cannot move the segment into place"))
      << outcome.message;
  // The code FAILED is shared by several kinds, so the kind comes from the message; rewording it
  // can change what failureKind returns.
  EXPECT_STREQ(failureKind(outcome.code, outcome.message), "cache");
  EXPECT_TRUE(outcome.segments.empty());
  // Segments are written in order and the first failure stops the job: segment 0 stays complete on
  // disk, segment 2 is never started, and the outcome lists neither.
  EXPECT_EQ(fs::file_size(job.file("three", FileType::stems, 0)), 8u * 4 * kSegment);
  EXPECT_FALSE(fs::exists(job.file("three", FileType::stems, 2)));
  EXPECT_TRUE(ownSharedSegments().empty());
}

TEST(StemServiceJobs, AWorkerKilledDuringTheJobLeavesNoSharedSegment) {
  const ToneSource source(2 * kSegment);
  Job job;
  // Declared before the helper, which logs through its callback, so it is destroyed after it.
  RecordingLog log;
  HelperProcess::Options options = workerOptions();
  options.log = log.callback();
  HelperProcess helper(std::move(options));
  // Makes sure the worker is running before the job, so that its start line with the pid is
  // already in the log.
  ASSERT_TRUE(helper.request({{"cmd", "status"}}).ok);
  const std::string start = "[tso-stems supervisor] started " + workerProgram().string() + ", ";
  // What follows the fixed start of the line is JSON. The start line must be the first one logged,
  // or the parse fails.
  const pid_t pid = json::parse(log.lines().at(0).substr(start.size()))["pid"].get<pid_t>();
  // A progress event proves the worker is in the middle of the request, so the kill hits a running
  // job and not an idle process.
  job.onEvent = [&](const json&) { ::kill(pid, SIGKILL); };
  const JobOutcome outcome = job.run(
      helper, {"killed", FileType::stems, StemModel::demucs, 0, 2 * kSegment, source.frames(), true}, source.reader());
  EXPECT_EQ(outcome.code, "crashed");
  // A crash has its own code, and failureKind has no kind for it.
  EXPECT_EQ(failureKind(outcome.code, outcome.message), nullptr);
  EXPECT_TRUE(ownSharedSegments().empty());
  EXPECT_FALSE(fs::exists(job.file("killed", FileType::stems, 0)));
}

}  // namespace
}  // namespace tessaro::audio_engine::stems
