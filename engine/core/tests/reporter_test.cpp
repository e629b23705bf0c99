/*
 * Tests the reporter, which turns errors and timings into JSON events. Breadcrumbs collect in it
 * and go out with each error event, and paths are scrubbed from all texts on the way. An error
 * event is withheld, as an empty optional, when its group was sent within ten minutes or when
 * twenty have gone out. The fixture gives each test a new reporter and a clock moved by hand, so
 * these limits can be tested without waiting.
 */
#include "engine/core/reports/reporter.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "engine/core/reports/path_scrubbing.h"

namespace reports = tessaro::audio_engine::reports;
using json = nlohmann::json;

namespace {

// Nanoseconds, as the ten-minute step of 600'000'000'000 shows. The clock is passed as a plain
// function, so its time has to live in a global.
std::int64_t fakeNow = 0;
std::int64_t fakeClock() { return fakeNow; }

std::string token(std::string_view path) { return "<path:" + reports::pathHash(path) + ">"; }

class Reports : public testing::Test {
 protected:
  // The global keeps its value from the previous test, so it is set again for each one.
  void SetUp() override { fakeNow = 1'000; }
  reports::Reporter reporter{&fakeClock};
};

TEST_F(Reports, ErrorEventsCarryTheScrubbedMessageItsShapeAndTheBreadcrumbs) {
  // Breadcrumbs are stamped with the system clock and not the fake one, so the test brackets them
  // with real time.
  const auto before = std::chrono::system_clock::now();
  reporter.breadcrumb("session", "opened C:\\Users\\someone\\Desktop\\x.wav", nullptr);
  reporter.breadcrumb("session", "no path", json::object());
  reporter.breadcrumb("device", "started", json({{"rate", 44100}, {"file", "/home/someone/a.wav"}}));
  const auto event = reporter.errorEvent("error", "decode", "cannot open /home/someone/Music/take 3.flac: broken",
                                         json({{"area", "cache"}}), json({{"track", {{"path", "/tmp/a.wav"}, {"n", 2}}}}));
  ASSERT_TRUE(event);
  EXPECT_EQ((*event)["type"], "report");
  EXPECT_EQ((*event)["level"], "error");
  EXPECT_EQ((*event)["kind"], "decode");
  EXPECT_EQ((*event)["message"], "cannot open " + token("/home/someone/Music/take 3.flac") + ": broken");
  // The shape is taken of the scrubbed message: its token's digits are a number.
  EXPECT_EQ((*event)["fingerprint"], json({"decode", "cannot open <path:#>: broken"}));
  // The place of the message's path is added to the tags the caller gave, so it isn't lost when
  // the path becomes a hash.
  EXPECT_EQ((*event)["tags"], json({{"area", "cache"}, {"fileWhere", "music"}}));
  // Every string of the contexts is scrubbed, however deep.
  EXPECT_EQ((*event)["contexts"], json({{"track", {{"path", token("/tmp/a.wav")}, {"n", 2}}}}));
  const json& crumbs = (*event)["breadcrumbs"];
  ASSERT_EQ(crumbs.size(), 3u);
  EXPECT_EQ(crumbs[0]["message"], "opened " + token("C:\\Users\\someone\\Desktop\\x.wav"));
  // The crumb came with null data; its path made the reporter create an object to hold the place.
  EXPECT_EQ(crumbs[0]["data"], json({{"fileWhere", "desktop"}}));
  EXPECT_EQ(crumbs[0]["category"], "session");
  const double timestamp = crumbs[0]["timestamp"];
  // The small allowance covers the precision lost when a time of day is held as seconds in a
  // double.
  EXPECT_GE(timestamp, std::chrono::duration<double>(before.time_since_epoch()).count() - 1e-6);
  EXPECT_LT(timestamp, std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count() + 1);
  // An empty object leaves no data member behind.
  EXPECT_FALSE(crumbs[1].contains("data"));
  // Strings in the data are scrubbed too, but only a path in the message adds fileWhere.
  EXPECT_EQ(crumbs[2]["data"], json({{"rate", 44100}, {"file", token("/home/someone/a.wav")}}));
}

TEST_F(Reports, BreadcrumbsKeepTheLatestThirtyAndTheirData) {
  const auto event = reporter.errorEvent("error", "x", "nothing kept yet", nullptr, nullptr);
  ASSERT_TRUE(event);
  EXPECT_EQ((*event)["breadcrumbs"], json::array());
  // With no path in the message there is nothing to add, so null tags stay null.
  EXPECT_EQ((*event)["tags"], nullptr);
  for (int i = 0; i < 31; ++i) reporter.breadcrumb("step", "crumb " + std::to_string(i), nullptr);
  reporter.breadcrumb("values", "kept", json("a string"));
  reporter.breadcrumb("values", "kept", json::array());
  const auto later = reporter.errorEvent("error", "x", "another", nullptr, nullptr);
  ASSERT_TRUE(later);
  const json& crumbs = (*later)["breadcrumbs"];
  ASSERT_EQ(crumbs.size(), 30u);
  // 31 steps and 2 values make 33 crumbs, so the oldest three, 0 to 2, were dropped. Crumbs 3 to
  // 30 fill places 0 to 27 and the two values the last two.
  EXPECT_EQ(crumbs[0]["message"], "crumb 3");
  EXPECT_EQ(crumbs[28]["data"], "a string");
  EXPECT_FALSE(crumbs[29].contains("data"));
  // The path in the message calls for a fileWhere member, which an array can't take, nor a number
  // as tags in the next line. The JSON library's exception reaches the caller.
  EXPECT_THROW(reporter.breadcrumb("values", "at /tmp/x", json::array({1})), json::type_error);
  EXPECT_THROW(reporter.errorEvent("error", "y", "at /tmp/x", json(3), nullptr), json::type_error);
}

TEST_F(Reports, ErrorsOfOneGroupGoOutOnceInTenMinutes) {
  // The window runs from the last event sent, not from the last attempt: the one held back a
  // nanosecond before ten minutes doesn't delay the next, which goes out at exactly ten. That one
  // starts a new window, so the attempt a nanosecond later is held back.
  const struct {
    std::int64_t at;
    const char* kind;
    const char* message;
    bool sent;
  } steps[] = {
      {0, "decode", "cannot open /a/x.wav after 3 tries", true},
      {1, "decode", "cannot open /b/y.wav after 12 tries", false},  // same shape
      {2, "decode", "skipped \"a b\" 3 times", true},
      {2, "decode", "skipped \"c\" 14 times", false},  // quoted texts and numbers are left out
      {3, "render", "cannot open /a/x.wav after 3 tries", true},     // another kind, another group
      {599'999'999'999, "decode", "cannot open /c/z.wav after 4 tries", false},
      {600'000'000'000, "decode", "cannot open /c/z.wav after 4 tries", true},  // exactly ten minutes on
      {600'000'000'001, "decode", "cannot open /c/z.wav after 4 tries", false},
  };
  for (const auto& step : steps) {
    fakeNow = step.at;
    EXPECT_EQ(reporter.errorEvent("error", step.kind, step.message, nullptr, nullptr).has_value(), step.sent)
        << step.at << " " << step.message;
  }
  // A fingerprint text groups in place of the message, and shows in the event.
  const auto first = reporter.errorEvent("warning", "device", "unplugged a", nullptr, nullptr, "device lost");
  ASSERT_TRUE(first);
  EXPECT_EQ((*first)["fingerprint"], json({"device", "device lost"}));
  EXPECT_EQ((*first)["message"], "unplugged a");
  // The message is new, but the given text decides the group.
  EXPECT_FALSE(reporter.errorEvent("warning", "device", "unplugged b", nullptr, nullptr, "device lost"));
  // Without that text the message's own shape is the group, and this one hasn't been sent yet.
  EXPECT_TRUE(reporter.errorEvent("warning", "device", "unplugged a", nullptr, nullptr));
}

TEST_F(Reports, AtMostTwentyErrorEventsEverGoOut) {
  int sent = 0;
  for (int i = 0; i < 40; ++i) {
    fakeNow += 3'600'000'000'000;  // an hour apart: never held back by grouping
    // Messages of different shapes: letters, not numbers, tell them apart.
    const std::string message = "message " + std::string(1, static_cast<char>('g' + i % 20)) + std::string(1, static_cast<char>('g' + i / 20));
    // Adds 1 for an event and 0 for an empty result.
    sent += reporter.errorEvent("error", "k", message, nullptr, nullptr).has_value();
  }
  EXPECT_EQ(sent, 20);
  fakeNow += 100'000'000'000'000;
  // The total never refills: even a new group, more than a day later, is refused.
  EXPECT_FALSE(reporter.errorEvent("error", "new", "new", nullptr, nullptr));
}

TEST_F(Reports, TransactionsAreScrubbedAndNeitherLimitedNorRemembered) {
  // Uses up the limit of twenty first, so the transactions below show that it doesn't apply to
  // them.
  for (int i = 0; i < 25; ++i) reporter.errorEvent("error", "k", "m" + std::string(1, static_cast<char>('a' + i)), nullptr, nullptr);
  const json event = reporter.transaction("render", 1.5, json::array({{{"op", "decode /tmp/x.wav"}, {"ms", 3}}}),
                                          json({{"blocks", {{"value", 12}}}, {"file", "/tmp/y.wav"}}),
                                          json({{"source", "'/home/a/b.wav'"}}));
  // Compares the whole event, so an added member such as breadcrumbs would fail here. The quotes
  // around the tag's path stay in place; only the path is replaced.
  EXPECT_EQ(event, json({{"type", "report"},
                         {"level", "info"},
                         {"kind", "transaction"},
                         {"message", "render"},
                         {"transaction", {{"name", "render"}, {"seconds", 1.5},
                                          {"spans", json::array({{{"op", "decode " + token("/tmp/x.wav")}, {"ms", 3}}})}}},
                         {"measurements", {{"blocks", {{"value", 12}}}, {"file", token("/tmp/y.wav")}}},
                         {"tags", {{"source", "'" + token("/home/a/b.wav") + "'"}}}}));
  const json empty = reporter.transaction("t", 0.0, json::array(), json::object(), nullptr);
  // No spans still gives an array and no measurements an object, so the shape of the event doesn't
  // depend on its content.
  EXPECT_EQ(empty["transaction"], json({{"name", "t"}, {"seconds", 0.0}, {"spans", json::array()}}));
  EXPECT_EQ(empty["measurements"], json::object());
}

TEST(ReportsConcurrency, BreadcrumbsAndEventsFromSeveralThreads) {
  // Uses the default clock, since the fake one is a plain global that isn't meant for several
  // threads.
  reports::Reporter reporter;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        reporter.breadcrumb("t" + std::to_string(t), "step /tmp/" + std::to_string(i), nullptr);
        // Each thread tries four times under its own kind, but grouping lets only its first
        // through. That is 4 of the 20 allowed, so the event after the joins still goes out.
        if (i % 50 == 0) reporter.errorEvent("error", "k" + std::to_string(t), "failed", nullptr, nullptr);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  const auto event = reporter.errorEvent("error", "last", "failed", nullptr, nullptr);
  ASSERT_TRUE(event);
  // Of the 800 crumbs added exactly thirty remain; which ones depends on how the threads
  // interleaved.
  EXPECT_EQ((*event)["breadcrumbs"].size(), 30u);
}

}  // namespace
