// Real conversations through the pool on generated audio, with Rubber Band and both cores of the
// élastique stand-in, and the pool's own rules: opening, closing, abandoning, stopping, executors.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/core/tests/trace_test_folder.h"
#include "engine/core/trace/trace_recorder.h"
#include "engine/stretch/conversations/conversation_pool.h"
#include "engine/stretch/conversations/conversation_worker.h"
#include "engine/stretch/handlers/rubberband_stretch_handler.h"
#include "engine/stretch/conversations/stretch_executor.h"
#include "engine/stretch/conversations/stretch_worker_pool.h"
#include "engine/stretch/tests/stretch_test_audio.h"

namespace tessaro::audio_engine::stretch {
namespace {

using testing::orderProblems;
using testing::testSignal;
using namespace std::chrono_literals;

// Every reply the pool delivers, with waits for them.
class Replies {
 public:
  // The returned function keeps a pointer to this object, so a Replies must outlive the pool it is
  // given to; the tests declare it first for that reason. The lock is needed because replies
  // arrive while the test thread reads.
  std::function<void(Reply&&)> callback() {
    return [this](Reply&& reply) {
      std::lock_guard lock(mutex_);
      replies_.push_back(std::move(reply));
      arrived_.notify_all();
    };
  }

  // Waits until the conversation has given `count` end markers (or errors); false after 60 s.
  bool waitDone(std::int32_t id, std::size_t count) {
    std::unique_lock lock(mutex_);
    // The predicate is checked before sleeping too, so replies that came before the call count and
    // no notification can be missed.
    return arrived_.wait_for(lock, 60s, [&] { return doneLocked(id) >= count; });
  }

  std::size_t doneCount(std::int32_t id) {
    std::lock_guard lock(mutex_);
    return doneLocked(id);
  }

  std::vector<Reply> of(std::int32_t id) {
    std::lock_guard lock(mutex_);
    std::vector<Reply> result;
    for (const Reply& reply : replies_) {
      if (reply.conversationId == id) result.push_back(reply);
    }
    return result;
  }

  std::vector<Reply> all() {
    std::lock_guard lock(mutex_);
    return replies_;
  }

 private:
  // The caller must hold mutex_. An error without an end marker counts as done as well, so a
  // failed request ends the wait instead of running into the timeout.
  std::size_t doneLocked(std::int32_t id) const {
    return static_cast<std::size_t>(std::count_if(replies_.begin(), replies_.end(), [&](const Reply& reply) {
      return reply.conversationId == id && (reply.done || reply.kind == 2);
    }));
  }

  std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<Reply> replies_;
};

// Turns replies back into handler answers so that orderProblems and Transcript can be used on
// them. tag1 and beat are not carried over; a test that checks those reads the Reply itself.
std::vector<EventDataOut> asAnswers(const std::vector<Reply>& replies) {
  std::vector<EventDataOut> answers;
  for (const Reply& reply : replies) {
    EventDataOut answer;
    answer.name = reply.kind == 0 ? kInitializedAnswer : (reply.kind == 1 ? kReplyAnswer : kErrorAnswer);
    answer.conversationId = reply.conversationId;
    answer.sequence = reply.sequence;
    answer.done = reply.done ? 1 : 0;
    answer.left = reply.left;
    answer.right = reply.right;
    answer.outputOffset = reply.outputOffset;
    answer.frames = reply.frames;
    answers.push_back(std::move(answer));
  }
  return answers;
}

// The engine's stretch threads now running (the reply thread aside).
std::vector<std::string> stretchThreadsNow() {
  std::vector<std::string> names;
  // Linux lists one folder per thread here, with the thread's name in its comm file. A thread that
  // ends between the listing and the read leaves the name empty, and the prefix test then skips
  // it.
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    if (name.rfind("tso.stretch", 0) == 0 && name != "tso.stretch.rx") names.push_back(name);
  }
  return names;
}

// The same once threads that were just joined have left the task list (a joined thread may
// linger there for a moment after its join returned).
std::vector<std::string> stretchThreads() {
  std::vector<std::string> names = stretchThreadsNow();
  // Polls for up to about a second (100 times 10 ms) and stops as soon as the list is empty. A
  // thread that really stays alive is therefore still returned, only later.
  for (int k = 0; k < 100 && !names.empty(); ++k) {
    std::this_thread::sleep_for(10ms);
    names = stretchThreadsNow();
  }
  return names;
}

// pro and eff open the same conversation type and differ only in the mode string passed to setup;
// Rubber Band conversations get "pro" there too.
enum class Stretcher { rubberBand, pro, eff };

const char* nameOf(Stretcher stretcher) {
  return stretcher == Stretcher::rubberBand ? "Rubber Band" : (stretcher == Stretcher::pro ? "pro" : "eff");
}

// Beat 0 is the unstretched lead-in; the passage's beats follow at the ratio.
std::vector<StretchBeat> plan(int lead, double ratio) {
  std::vector<StretchBeat> beats;
  const double leadSeconds = (lead + 0.5) / 44100.0;
  // Without a lead-in, beat 0 lasts only half a frame and its second value is 0 instead of 1. The
  // half frame keeps the start of beat 1 from falling just below the whole frame number.
  beats.push_back({0, lead > 0 ? 1.0 : 0.0, 0, leadSeconds, 0, 1.0, 1.0});
  // Forty beats of half a second give 20 s of plan, more than any row of the end-point test needs.
  for (int k = 0; k < 40; ++k) beats.push_back({0, 1, leadSeconds + 0.5 * k, 0.5, 0, ratio, 1.0});
  return beats;
}

// One conversation to run: the plan is built from lead and ratio, and the end point is derived
// from these values on both the input and the output side.
struct Row {
  Stretcher stretcher;
  double ratio;
  int requestFrames;
  int lead;
  // Input frames of the passage after the lead-in, up to its end point.
  int passageFrames;
};

TEST(ConversationPool, RealConversationsLandOnTheirEndPoints) {
  const std::vector<float> left = testSignal(200000, 11, 1.1);
  const std::vector<float> right = testSignal(200000, 12, 1.1);
  for (const Row& row : {Row{Stretcher::rubberBand, 1.05, 8192, 0, 60000}, Row{Stretcher::rubberBand, 0.9, 3000, 769, 50000},
                         Row{Stretcher::rubberBand, 1.3, 20000, 5000, 40000}, Row{Stretcher::pro, 1.05, 8192, 0, 60000},
                         Row{Stretcher::pro, 1.0, 5000, 2000, 30000}, Row{Stretcher::eff, 0.8, 4096, 769, 50000},
                         Row{Stretcher::eff, 1.2, 16384, 0, 45000}}) {
    SCOPED_TRACE(std::string(nameOf(row.stretcher)) + " x" + std::to_string(row.ratio) + ", requests of " +
                 std::to_string(row.requestFrames) + ", lead-in " + std::to_string(row.lead));
    Replies replies;
    ConversationPool pool(replies.callback());
    // The flag chooses the type: false for Rubber Band, true for élastique.
    pool.open(1, row.stretcher != Stretcher::rubberBand);
    // The last value is the set-up's sequence number, which its answer must carry as the first
    // reply.
    pool.setup(1, {44100, plan(row.lead, row.ratio), row.stretcher == Stretcher::eff ? "eff" : "pro", false, 5, 1});
    const int endIn = row.lead + row.passageFrames;
    // Only the passage is scaled, not the lead-in. For lead-in 769, 50000 frames and ratio 0.9 the
    // input ends at 50769 and the output at 769 + 45000 = 45769.
    const int endOut = row.lead + static_cast<int>(std::lround(row.passageFrames * row.ratio));
    const int total = endIn + 4000;
    std::vector<std::uint32_t> sequences;
    std::int32_t sequence = 2;
    for (int from = 0; from < total; ++sequence) {
      // The last request starts at least 12000 input frames before the end. At the smallest ratio,
      // 0.8, that is 9600 output frames, above the 5120 needed for the ending to land on the
      // source. With requests of 3000 and the end at 50769, the one at 36000 is last and its
      // framesToEnd is 14769.
      const bool last = from + row.requestFrames + 12000 > endIn;
      const int frames = last ? total - from : row.requestFrames;
      AudioRequest request;
      request.tag1 = 5;
      request.sequence = sequence;
      request.beat = 1;
      request.restart = from == 0;
      request.last = last;
      request.inputFrames = static_cast<std::uint32_t>(frames);
      request.outputEnd = endOut;
      request.framesToEnd = last ? endIn - from : 0;
      request.inputLeft.assign(left.begin() + from, left.begin() + from + frames);
      request.inputRight.assign(right.begin() + from, right.begin() + from + frames);
      // The preroll is silence, so nothing audible comes before the first input frame.
      request.prerollLeft.assign(4096, 0.0f);
      request.prerollRight.assign(4096, 0.0f);
      pool.request(1, std::move(request));
      sequences.push_back(static_cast<std::uint32_t>(sequence));
      from += frames;
    }
    // Requests are answered asynchronously, so the replies are read only after each request has
    // its end marker.
    ASSERT_TRUE(replies.waitDone(1, sequences.size()));
    const std::vector<Reply> got = replies.of(1);
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.front().kind, 0u);
    EXPECT_EQ(got.front().sequence, 1u);
    EXPECT_EQ(orderProblems(asAnswers(got), sequences, 0), "");
    EXPECT_EQ(pool.diagnostics(), std::vector<std::string>{});

    testing::Transcript transcript{asAnswers(got)};
    const std::vector<float> out = transcript.left();
    // Must hold before the loops below, which index the output back from endOut and forward from
    // 0.
    ASSERT_EQ(out.size(), static_cast<std::size_t>(endOut));
    // The passage ends on the source itself: the last frames are the input before the end point.
    for (int k = 1; k <= 24; ++k) {
      // Counted back from both ends: for 60000 frames at 1.05 without a lead-in, output frame
      // 62999 must be input frame 59999. Input is clamped first because the output stays within -1
      // to 1.
      EXPECT_NEAR(out[static_cast<std::size_t>(endOut - k)], std::clamp(left[static_cast<std::size_t>(endIn - k)], -1.0f, 1.0f), 1e-6)
          << k << " frames before the end";
    }
    // A lead-in longer than 768 frames plays unstretched up to 512 frames before the beat start.
    if (row.lead > 768) {
      for (int i = 0; i < row.lead - 512; ++i) {
        // Compared for exact equality, as these frames bypass the stretcher; with a lead-in of 769
        // that is the first 257 frames.
        ASSERT_EQ(out[static_cast<std::size_t>(i)], std::clamp(left[static_cast<std::size_t>(i)], -1.0f, 1.0f)) << "frame " << i;
      }
    }
  }
}

// The tail that lands a passage on the source is collected only when the end point lies more than
// 5120 frames ahead of the output when the last request starts.
TEST(ConversationPool, ATailIsCollectedOnlyForAnEndMoreThan5120FramesAhead) {
  const std::vector<float> audio = testSignal(100000, 21);
  for (const Stretcher stretcher : {Stretcher::rubberBand, Stretcher::pro}) {
    // The two distances are the last one without a tail and the first one with it.
    for (const int distance : {5120, 5121}) {
      SCOPED_TRACE(std::string(nameOf(stretcher)) + ", end " + std::to_string(distance) + " frames ahead");
      Replies replies;
      ConversationPool pool(replies.callback());
      pool.open(1, stretcher == Stretcher::pro);
      pool.setup(1, {44100, plan(0, 1.05), "pro", false, 0, 1});
      AudioRequest first;
      first.sequence = 2;
      first.beat = 1;
      first.restart = true;
      first.inputFrames = 40000;
      first.inputLeft.assign(audio.begin(), audio.begin() + 40000);
      first.inputRight = first.inputLeft;
      pool.request(1, std::move(first));
      ASSERT_TRUE(replies.waitDone(1, 1));
      // After the wait the newest reply is the first request's end marker, whose output offset
      // tells how far the output has come. Measuring from there makes the distance exact for both
      // stretchers, whatever their delay.
      const Reply marker = replies.of(1).back();
      const std::int32_t end = marker.outputOffset + distance;
      // The source frame that plays at the end point, as the stretcher's own estimate places it.
      const int endIn = 40000 + static_cast<int>(std::lround((end - 40000 * 1.05) / 1.05));
      AudioRequest last;
      last.sequence = 3;
      last.beat = 1;
      last.last = true;
      last.inputFrames = 20000;
      last.outputEnd = end;
      last.framesToEnd = endIn - 40000;
      last.inputLeft.assign(audio.begin() + 40000, audio.begin() + 60000);
      last.inputRight = last.inputLeft;
      pool.request(1, std::move(last));
      ASSERT_TRUE(replies.waitDone(1, 2));
      const std::vector<float> out = testing::Transcript{asAnswers(replies.of(1))}.left();
      // The output stops at the end point in both cases; only what the last frames contain
      // differs.
      ASSERT_EQ(out.size(), static_cast<std::size_t>(end));
      int sourceFrames = 0;
      for (int k = 1; k <= 24; ++k) {
        if (std::fabs(out[static_cast<std::size_t>(end - k)] - audio[static_cast<std::size_t>(endIn - k)]) < 1e-6) ++sourceFrames;
      }
      // With the tail, all 24 frames equal the source. At 5120 the ending is stretched audio, and
      // not one of them may match within the tolerance.
      EXPECT_EQ(sourceFrames, distance > 5120 ? 24 : 0);
    }
  }
}

TEST(ConversationPool, OpeningAgainKeepsOrDrainsTheConversation) {
  Replies replies;
  ConversationPool pool(replies.callback());
  // Posts a request with audio of its own, seeded by its sequence number, to conversation 1; the
  // sequence is also what the order check at the end reads.
  const auto post = [&](std::int32_t sequence, bool restart) {
    AudioRequest request;
    request.sequence = sequence;
    request.restart = restart;
    request.inputFrames = 20000;
    request.inputLeft = testSignal(20000, static_cast<std::uint32_t>(sequence));
    request.inputRight = request.inputLeft;
    pool.request(1, std::move(request));
  };
  pool.open(1, false);
  pool.setup(1, {44100, plan(0, 1.1), "pro", false, 0, 1});
  post(2, true);
  post(3, false);
  // The same id and type: nothing changes, the queued requests are all answered.
  pool.open(1, false);
  post(4, false);
  // The other type: the queue drains first, then a new conversation starts.
  pool.open(1, true);
  // The three end markers belong to the first conversation and must arrive even though the id has
  // been opened with the other type.
  EXPECT_TRUE(replies.waitDone(1, 3));
  pool.setup(1, {44100, plan(0, 1.1), "eff", false, 0, 9});
  post(5, true);
  // Replies are counted by id, so the markers of both conversations add up: three before the
  // change of type and one after.
  ASSERT_TRUE(replies.waitDone(1, 4));
  const std::vector<Reply> got = replies.of(1);
  std::vector<std::uint32_t> order;
  for (const Reply& reply : got) {
    // Audio chunks are left out, which leaves one entry per set-up answer and one per finished
    // request.
    if (reply.kind == 0 || reply.done) order.push_back(reply.sequence);
  }
  // Set-up 1 and requests 2 to 4 come from the first conversation, then set-up 9 and request 5
  // from the second. A second set-up ahead of 4 would mean the queue had not drained.
  EXPECT_EQ(order, (std::vector<std::uint32_t>{1, 2, 3, 4, 9, 5}));
  EXPECT_EQ(pool.activeIds(), std::vector<std::int32_t>{1});
}

TEST(ConversationPool, RequestsThatCannotBeServedAreAnsweredWithAnError) {
  Replies replies;
  ConversationPool pool(replies.callback());
  AudioRequest request;
  request.tag1 = 4;
  request.sequence = 12;
  request.beat = 3;
  request.inputFrames = 100;
  // Id 6 was never opened, so the pool itself has to answer; the reply repeats tag, sequence and
  // beat to let the sender match it to its request.
  pool.request(6, std::move(request));
  ASSERT_TRUE(replies.waitDone(6, 1));
  const std::vector<Reply> got = replies.of(6);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].kind, 2u);
  EXPECT_EQ(got[0].tag1, 4u);
  EXPECT_EQ(got[0].sequence, 12u);
  EXPECT_EQ(got[0].beat, 3);
  EXPECT_EQ(pool.diagnostics(), std::vector<std::string>{"stretch conversation 6 is not open; request 12 was refused"});

  // A set-up for an id that is not open is dropped; so is everything once the pool stops.
  pool.setup(7, {});
  pool.open(8, false);
  pool.workers().shutdown();
  AudioRequest late;
  late.sequence = 2;
  pool.request(8, std::move(late));
  pool.request(9, AudioRequest{});
  // There is no event to wait for when nothing should arrive, so the test gives a stray reply some
  // time to show up. The one reply counted below is the earlier error for id 6.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(replies.all().size(), 1u);
  // 3 is neither of the two handler types, and it is rejected with an exception, not with an error
  // reply.
  EXPECT_THROW(pool.workers().initialize(10, static_cast<StretchHandlerType>(3)), std::invalid_argument);
}

// The frames of a tap file after its 44-byte header, left and right apart.
std::pair<std::vector<float>, std::vector<float>> tapFrames(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  // The extra parentheses keep this from being parsed as a function declaration.
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::pair<std::vector<float>, std::vector<float>> frames;
  // A frame is 8 bytes, a left float followed by a right one, so 10000 frames make a file of 80044
  // bytes. An incomplete frame at the end is ignored. memcpy is used because the bytes may not be
  // aligned for a float.
  for (std::size_t at = 44; at + 8 <= bytes.size(); at += 8) {
    float l = 0, r = 0;
    std::memcpy(&l, bytes.data() + at, 4);
    std::memcpy(&r, bytes.data() + at + 4, 4);
    frames.first.push_back(l);
    frames.second.push_back(r);
  }
  return frames;
}

TEST(ConversationPool, TappedRequestsWriteTheirInputAndTheirOutput) {
  trace_test::TestFolder folder;
  const std::vector<float> left = testSignal(40000, 21), right = testSignal(40000, 22);
  Replies replies;
  ConversationPool pool(replies.callback());
  const auto request = [&](std::int32_t id, std::int32_t sequence, int from, bool tapped) {
    AudioRequest r;
    r.sequence = sequence;
    r.beat = 1;
    // Only the request that begins at input frame 0 restarts its conversation; the others continue
    // it.
    r.restart = from == 0;
    r.outputOffset = 300;
    r.inputFrames = 10000;
    r.inputLeft.assign(left.begin() + from, left.begin() + from + 10000);
    r.inputRight.assign(right.begin() + from, right.begin() + from + 10000);
    r.recordTaps = tapped;
    pool.request(id, std::move(r));
  };
  core::trace::start({core::trace::Mode::traceWithTaps, std::nullopt, folder.path()});
  // Conversation 3 gets a label and conversation 4 does not, so the tap files show both ways of
  // naming: Clip_A and conversation_4.
  core::trace::setKeyLabel("conversation 3", "Clip A");
  pool.open(3, false);
  pool.setup(3, {44100, plan(0, 1.1), "pro", false, 5, 1});
  pool.open(4, true);
  pool.setup(4, {44100, plan(0, 0.9), "pro", false, 5, 1});
  request(3, 2, 0, true);
  request(3, 3, 10000, false);
  request(3, 4, 20000, true);
  request(4, 2, 0, true);
  // A request's end marker may arrive before its scope ends; the answer to the next one may not.
  request(3, 5, 30000, false);
  request(4, 3, 10000, false);
  // Four end markers for conversation 3 and two for conversation 4. The last of each belongs to an
  // untapped request, which follows the tapped ones in its queue.
  ASSERT_TRUE(replies.waitDone(3, 4));
  ASSERT_TRUE(replies.waitDone(4, 2));
  core::trace::stop();
  // Without a recording that taps, nothing more is written.
  request(4, 4, 20000, true);
  ASSERT_TRUE(replies.waitDone(4, 3));

  EXPECT_EQ(folder.entries(), (std::vector<std::string>{"Clip_A_premix.wav", "Clip_A_stretched.wav",
                                                        "conversation_4_premix.wav", "conversation_4_stretched.wav"}));
  // The premix tap holds the tapped requests' input one after the other.
  const auto premix = tapFrames(folder.path() / "Clip_A_premix.wav");
  // Requests 2 and 4 were tapped with 10000 frames each. Request 3 between them was not, so frame
  // 10000 of the file continues with input frame 20000.
  ASSERT_EQ(premix.first.size(), 20000u);
  for (std::size_t k = 0; k < 10000; ++k) {
    ASSERT_EQ(premix.first[k], left[k]) << k;
    ASSERT_EQ(premix.second[10000 + k], right[20000 + k]) << k;
  }
  // The stretched tap holds every chunk those requests were answered with.
  std::vector<float> answeredLeft, answeredRight;
  std::int64_t answered[2] = {0, 0};
  for (const Reply& reply : replies.of(3)) {
    if (reply.sequence != 2 && reply.sequence != 4) continue;
    answeredLeft.insert(answeredLeft.end(), reply.left.begin(), reply.left.begin() + reply.frames);
    answeredRight.insert(answeredRight.end(), reply.right.begin(), reply.right.begin() + reply.frames);
    // The comparison serves as the index: 0 for request 2 and 1 for request 4.
    answered[reply.sequence == 4] += reply.frames;
  }
  ASSERT_GT(answered[0], 0);
  const auto stretched = tapFrames(folder.path() / "Clip_A_stretched.wav");
  EXPECT_EQ(stretched.first, answeredLeft);
  EXPECT_EQ(stretched.second, answeredRight);
  // Only the first of this conversation's two tapped requests is in the file; the second was
  // posted after the recording had stopped.
  EXPECT_EQ(tapFrames(folder.path() / "conversation_4_premix.wav").first.size(), 10000u);

  // Each tapped request's scope names its clip, its taps and its output; a counter keeps its speed.
  std::vector<std::string> scopes;
  int speedCounters = 0;
  core::trace::visit([](const core::trace::RecordedThread&) {},
                     [&](const core::trace::EventView& event) {
                       if (event.name == "stretch request" && event.args.find("Clip A") != std::string_view::npos) {
                         // Copied into strings, as the recording is discarded before the texts are
                         // compared.
                         scopes.emplace_back(event.args);
                       }
                       if (event.name == "Clip A speed") ++speedCounters;
                     },
                     false);
  core::trace::discard();
  ASSERT_EQ(scopes.size(), 2u);
  for (int k = 0; k < 2; ++k) {
    // The premix position is 0 for the first scope and 10000 for the second, right behind the
    // first one's frames. The text stops at the speed, and only that prefix is compared, since the
    // speed changes from run to run.
    const std::string begin = "\"clip\":\"Clip A\",\"inputFrames\":10000,\"outputOffset\":300,\"premixTap\":"
                              "\"Clip_A_premix.wav\",\"premixFrame\":" + std::to_string(k * 10000) +
                              ",\"outputFrames\":" + std::to_string(answered[k]) + ",\"speed\":";
    EXPECT_EQ(scopes[static_cast<std::size_t>(k)].substr(0, begin.size()), begin);
  }
  EXPECT_EQ(speedCounters, 2);
}

TEST(ConversationPool, AbandonEndsABusyConversationWithoutLaterChunks) {
  // Twenty seconds of audio in a single request keep the conversation busy long enough to be
  // abandoned in the middle.
  const std::vector<float> audio = testSignal(44100 * 20, 31);
  for (const bool elastique : {false, true}) {
    SCOPED_TRACE(elastique ? "elastique" : "Rubber Band");
    {
      Replies replies;
      ConversationPool pool(replies.callback());
      pool.open(1, elastique);
      pool.setup(1, {44100, plan(0, 1.05), "pro", false, 0, 1});
      AudioRequest request;
      request.sequence = 2;
      request.restart = true;
      request.inputFrames = static_cast<std::uint32_t>(audio.size());
      request.inputLeft = audio;
      request.inputRight = audio;
      pool.request(1, std::move(request));
      while (replies.of(1).size() < 3) std::this_thread::sleep_for(1ms);
      // By now three replies are in: the set-up's answer and at least two from the request, so its
      // processing has begun.
      const auto started = std::chrono::steady_clock::now();
      EXPECT_TRUE(pool.abandon(1));
      // The request stops at its next step, well within the grace.
      EXPECT_LT(std::chrono::steady_clock::now() - started, 900ms);
      // What was answered before is dropped; only an answer being delivered just then can follow.
      const std::size_t answered = replies.all().size();
      std::this_thread::sleep_for(100ms);
      // One more reply is allowed, because a delivery already under way when abandon is called
      // cannot be taken back.
      EXPECT_LE(replies.all().size(), answered + 1);
      // The request was cut short, so its end marker must not appear.
      EXPECT_EQ(replies.doneCount(1), 0u);
      EXPECT_TRUE(pool.activeIds().empty());
      EXPECT_EQ(pool.diagnostics(), std::vector<std::string>{});
      // An id that is not open has nothing left to stop, which counts as success.
      EXPECT_TRUE(pool.abandon(42));
    }
    // Checked outside the block, after the pool has been destroyed, so a thread still listed would
    // have outlived it.
    EXPECT_EQ(stretchThreads(), std::vector<std::string>{});
  }
}

TEST(ConversationPool, AConversationStillBusyAfterTheGraceIsLeftBehindAClosedGate) {
  // The hook uses these by reference on the conversation's thread, which abandon leaves running.
  // They are declared outside the pool's block and must live until that thread is done.
  std::mutex mutex;
  std::condition_variable released;
  bool release = false;
  bool entered = false;
  PoolOptions options;
  options.abandonGraceMs = 50;
  // The hook holds the conversation inside its request until the test lets it go.
  options.onRequest = [&] {
    std::unique_lock lock(mutex);
    entered = true;
    // One condition variable carries both signals, entered to the test and release to the hook;
    // each side waits on its own flag, so a wake-up meant for the other does no harm.
    released.notify_all();
    released.wait(lock, [&] { return release; });
  };
  {
    Replies replies;
    ConversationPool pool(replies.callback(), options);
    pool.open(3, false);
    pool.setup(3, {44100, plan(0, 1.05), "pro", false, 0, 1});
    AudioRequest request;
    request.sequence = 2;
    request.restart = true;
    request.inputFrames = 44100;
    request.inputLeft = testSignal(44100, 41);
    request.inputRight = request.inputLeft;
    pool.request(3, std::move(request));
    {
      std::unique_lock lock(mutex);
      // Abandoning before the hook is entered could find the conversation idle and end it
      // normally, so the test waits until it is inside the request.
      released.wait(lock, [&] { return entered; });
    }
    const auto started = std::chrono::steady_clock::now();
    EXPECT_TRUE(pool.abandon(std::vector<std::int32_t>{3}));
    const auto waited = std::chrono::steady_clock::now() - started;
    // The lower bound sits a little under the 50 ms grace to allow for timer differences; the
    // upper one shows that abandon does not wait for the stuck request.
    EXPECT_GE(waited, 45ms);
    EXPECT_LT(waited, 1000ms);
    EXPECT_EQ(pool.diagnostics(),
              std::vector<std::string>{
                  "stretch conversation 3 was still in a request 50 ms after it was abandoned: its thread was left running"});
    {
      std::lock_guard lock(mutex);
      release = true;
    }
    released.notify_all();
    // Gives the released request time to go on, so that answers let through by mistake would be
    // counted below.
    std::this_thread::sleep_for(100ms);
    // Only the answer to the set-up came through.
    EXPECT_EQ(replies.of(3).size(), 1u);
  }
  // Once the hook returns, the thread left running has to end by itself.
  EXPECT_EQ(stretchThreads(), std::vector<std::string>{});
}

TEST(ConversationPool, AnExecutorRunsConversationsInTurnsOnAtMostItsThreads) {
  std::mutex mutex;
  std::condition_variable released;
  bool release = false;
  std::size_t mostThreads = 0;
  PoolOptions options;
  options.executorThreads = 2;
  options.onRequest = [&] {
    std::unique_lock lock(mutex);
    // Holds the first requests until all fifteen are queued, so that five conversations compete
    // for the two threads. After release is set, later calls pass straight through.
    released.wait(lock, [&] { return release; });
    // Sampled inside a request, while threads are at work, and under the mutex because two hooks
    // can run at once. The final value is read only after the pool is gone.
    mostThreads = std::max(mostThreads, stretchThreadsNow().size());
  };
  Replies replies;
  {
    ConversationPool pool(replies.callback(), options);
    for (std::int32_t id = 1; id <= 5; ++id) {
      // Odd ids use Rubber Band and even ones élastique, so both types share the same threads.
      pool.open(id, id % 2 == 0);
      pool.setup(id, {44100, plan(0, 1.1), "pro", false, 0, 1});
      for (std::int32_t sequence = 2; sequence <= 4; ++sequence) {
        AudioRequest request;
        request.sequence = sequence;
        request.restart = sequence == 2;
        request.last = sequence == 4;
        request.inputFrames = 8192;
        request.inputLeft = testSignal(8192, static_cast<std::uint32_t>(id * 10 + sequence));
        request.inputRight = request.inputLeft;
        pool.request(id, std::move(request));
      }
    }
    {
      std::lock_guard lock(mutex);
      release = true;
    }
    released.notify_all();
    for (std::int32_t id = 1; id <= 5; ++id) ASSERT_TRUE(replies.waitDone(id, 3));
    EXPECT_LE(pool.workers().executorThreadCount(), 2);
  }
  EXPECT_LE(mostThreads, 2u);
  for (std::int32_t id = 1; id <= 5; ++id) {
    // Sharing threads must not change the order within a conversation: 2, 3 and 4 are each
    // answered in turn.
    EXPECT_EQ(orderProblems(asAnswers(replies.of(id)), {2, 3, 4}, 0), "") << "conversation " << id;
  }
  EXPECT_EQ(stretchThreads(), std::vector<std::string>{});
}

// The executor serves conversations in turns, one event each: while the others have work, no
// conversation gets two turns in a row. Starts are recorded by each worker's request hook.
TEST(StretchExecutor, ConversationsTakeTurnsOneEventEach) {
  std::mutex mutex;
  std::condition_variable released;
  bool release = false;
  std::vector<std::int32_t> starts;
  StretchExecutor executor(2);
  std::vector<std::unique_ptr<ConversationWorker>> workers;
  for (std::int32_t id = 1; id <= 5; ++id) {
    // id is captured by value, as the loop variable changes while the hook lives on; the rest is
    // shared by reference and guarded by the mutex.
    auto hook = [&, id] {
      std::unique_lock lock(mutex);
      starts.push_back(id);
      // Each of the two threads stops here with its first event, so the queues can fill before
      // turns are taken.
      released.wait(lock, [&] { return release; });
    };
    workers.push_back(std::make_unique<ConversationWorker>(
        id, StretchHandlerType::rubberBand, std::make_unique<RubberbandStretchHandler>([](EventDataOut) {}),
        std::make_shared<StretchReplyGate>(), &executor, hook));
  }
  for (std::int32_t round = 0; round < 4; ++round) {
    // Enqueues one event per worker and round, 20 in all. No set-up is sent and the handlers'
    // answers are dropped, since only the order of starts is checked.
    for (auto& worker : workers) {
      EventDataIn event;
      event.name = kRequestEvent;
      event.inputFrames = 2048;
      event.inputLeft.assign(2048, 0.1f);
      event.inputRight = event.inputLeft;
      worker->enqueue(std::move(event));
    }
  }
  {
    std::unique_lock lock(mutex);
    release = true;
  }
  released.notify_all();
  for (auto& worker : workers) worker->waitDrained();
  // The workers hold a pointer to the executor, so they are ended while it still exists. After
  // this no hook can run, and starts is read without the lock.
  workers.clear();
  EXPECT_EQ(executor.threadCount(), 2);
  ASSERT_EQ(starts.size(), 20u);
  // The k-th start of any conversation comes after every conversation's (k - 1)-th start, but
  // for the two that the threads took first.
  std::map<std::int32_t, int> seen;
  for (std::size_t i = 0; i < starts.size(); ++i) {
    const int k = ++seen[starts[i]];
    for (std::int32_t other = 1; other <= 5; ++other) {
      // When a conversation starts for the third time, each of the others must have started at
      // least once; on the fourth, at least twice. For the first and second start the bound is 0
      // or less and holds anyway.
      EXPECT_GE(seen[other], k - 2) << "start " << i << " is conversation " << starts[i] << "'s " << k << "th";
    }
  }
}

}  // namespace
}  // namespace tessaro::audio_engine::stretch
