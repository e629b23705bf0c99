// Memory that runs out while the offline tracks' result array or a track's element is made, injected
// at link time: the asset store's calls of newJsonNode go through the wrapper below (-Wl,--wrap),
// which throws std::bad_alloc for the type it is armed with on the calling thread, as the allocation
// would; every other node is made by the real function.
#include <gtest/gtest.h>

#include <spdlog/sinks/base_sink.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <new>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "beatport/client/core/settings/config.h"
#include "beatport/client/core/support/client_logger.h"
#include "beatport/client/core/status_codes.h"
#include "beatport/client/json/json_node.h"
#include "beatport/client/tests/asset_fixture.h"

namespace {

// The type of node whose making fails on this thread while it is not Null.
thread_local beatport::JsonType failingType = beatport::JsonType::Null;

}  // namespace

extern "C" {
beatport::JsonNode* realNewJsonNode(beatport::JsonType type) asm("__real__ZN8beatport11newJsonNodeENS_8JsonTypeE");
beatport::JsonNode* wrapNewJsonNode(beatport::JsonType type) asm("__wrap__ZN8beatport11newJsonNodeENS_8JsonTypeE");

beatport::JsonNode* wrapNewJsonNode(beatport::JsonType type) {
  if (failingType != beatport::JsonType::Null && type == failingType) throw std::bad_alloc();
  return realNewJsonNode(type);
}
}

namespace beatport {
namespace {

using testing::AnswerLog;
using testing::ServiceHarness;
using testing::SignedInClient;

// The error lines of the clients' log ("beatport"), made before any client of this program so that no
// client thread logs while its sinks change.
class ErrorLines : public spdlog::sinks::base_sink<std::mutex> {
 public:
  static ErrorLines& ofClients() {
    static const std::shared_ptr<ErrorLines> lines = [] {
      auto made = std::make_shared<ErrorLines>();
      const std::shared_ptr<ILogger> logger = obtainLogger("beatport", Config());
      logger->sinks().push_back(made);
      logger->set_level(std::min(logger->level(), spdlog::level::err));
      return made;
    }();
    return *lines;
  }
  // The lines logged since the last call.
  std::vector<std::string> take() {
    std::lock_guard<std::mutex> guard(mutex_);
    return std::exchange(lines_, {});
  }

 protected:
  void sink_it_(const spdlog::details::log_msg& message) override {
    if (message.level >= spdlog::level::err) lines_.emplace_back(message.payload.data(), message.payload.size());
  }
  void flush_() override {}

 private:
  std::vector<std::string> lines_;
};

// The listing and the search answer OutOfMemory, with no text and no tree, and log why; with memory
// to spare the same calls answer the locker's track.
TEST(OfflineTracksOutOfMemory, AResultThatCannotBeMadeIsOutOfMemoryWithItsLine) {
  ErrorLines& log = ErrorLines::ofClients();
  ServiceHarness harness;
  SignedInClient user(harness);
  user.serveTrack(1, 2000, {{"name", "Night"}});
  testing::ReaderLog downloaded;
  ASSERT_TRUE(user.owner().openOfflineTrackReader(1, &testing::ReaderLog::callback, &downloaded));
  ASSERT_TRUE(downloaded.final());
  const auto list = [&](AnswerLog& answers) { user.owner().getOfflineTracks(&AnswerLog::callback, &answers); };
  const auto search = [&](AnswerLog& answers) {
    user.owner().searchOfflineTracks(&AnswerLog::callback, &answers, "night");
  };
  struct Case {
    const char* name;
    std::function<void(AnswerLog&)> call;
    JsonType failing;
    const char* logged;
  };
  const Case cases[] = {
      {"list, its array", list, JsonType::Array, "Failed to create json array."},
      {"list, a track's element", list, JsonType::Object, "Failed to allocate json structure for locker asset."},
      {"search, its array", search, JsonType::Array, "Failed to create json array for results."},
      {"search, a track's element", search, JsonType::Object, "Failed to allocate json structure for locker asset."},
  };
  for (const Case& item : cases) {
    SCOPED_TRACE(item.name);
    {
      log.take();
      AnswerLog answers;
      failingType = item.failing;
      EXPECT_NO_THROW(item.call(answers));
      failingType = JsonType::Null;
      const auto answer = answers.next(std::chrono::milliseconds(0));
      ASSERT_TRUE(answer);
      EXPECT_EQ(answer->code, toInt(QueryStatus::OutOfMemory));
      EXPECT_FALSE(answer->text.has_value());
      EXPECT_FALSE(answer->json.has_value());
      EXPECT_EQ(answer->count, -1);
      EXPECT_EQ(answers.size(), 1u);
      EXPECT_EQ(log.take(), std::vector<std::string>{item.logged});
    }
    AnswerLog answers;
    item.call(answers);
    const auto answer = answers.next(std::chrono::milliseconds(0));
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->code, toInt(QueryStatus::Success));
    EXPECT_EQ(answer->count, 1);
  }
}

}  // namespace
}  // namespace beatport
