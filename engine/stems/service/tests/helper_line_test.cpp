// The worker's output lines as the supervisor reads them.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "engine/stems/service/helper/helper_line.h"

namespace tessaro::audio_engine::stems {
namespace {

using Kind = HelperLine::Kind;

TEST(StemServiceHelperLine, ReadsRepliesEventsAndTheirIds) {
  struct Case {
    const char* line;
    Kind kind;
    std::optional<std::int64_t> id;
  };
  const Case cases[] = {
      {R"({"id":2,"ok":true,"result":{}})", Kind::reply, 2},
      {R"({"id":2,"ok":false})", Kind::reply, 2},
      {R"({"ok":true})", Kind::reply, std::nullopt},
      {R"({"event":"progress","id":5,"progress":0.5})", Kind::event, 5},
      {R"({"event":7,"id":5})", Kind::event, 5},  // any "event" member makes an event
      {R"({"id":2.0,"ok":true})", Kind::reply, std::nullopt},
      {R"({"id":"2","ok":true})", Kind::reply, std::nullopt},
      {R"({"id":null,"ok":true})", Kind::reply, std::nullopt},
      {R"({"id":0,"ok":true})", Kind::reply, std::nullopt},
      {R"({"id":-1,"ok":true})", Kind::reply, std::nullopt},
      {R"({"id":18446744073709551615,"ok":true})", Kind::reply, std::nullopt},
      {R"({"id":9223372036854775807,"ok":true})", Kind::reply, 9223372036854775807},
      {"[1,2]", Kind::ignored, std::nullopt},
      {"3", Kind::ignored, std::nullopt},
      {R"({"event":"unloaded","id":4,"models":[]})", Kind::unloaded, std::nullopt},
      {"", Kind::notProtocol, std::nullopt},
      {R"({"id":1} trailing)", Kind::notProtocol, std::nullopt},
      {"{\"id\":1,\"s\":\"\xff\"}", Kind::notProtocol, std::nullopt},
  };
  for (const Case& c : cases) {
    const HelperLine read = readHelperLine(c.line);
    EXPECT_EQ(read.kind, c.kind) << c.line;
    EXPECT_EQ(read.id, c.id) << c.line;
  }
}

TEST(StemServiceHelperLine, LogsUnloadedModelsAndTextThatIsNoProtocol) {
  EXPECT_EQ(readHelperLine(R"({"event":"unloaded","models":["a_cpu",3,"b_cpu"],"reason":"idle"})").logLine,
            "[tso-stems] unloaded a_cpu, b_cpu (idle)");
  EXPECT_EQ(readHelperLine(R"({"event":"unloaded","models":"a","reason":7})").logLine, "[tso-stems] unloaded  (?)");
  EXPECT_EQ(readHelperLine(R"({"event":"unloaded"})").logLine, "[tso-stems] unloaded  (?)");
  const std::string noise = "x" + std::string(300, 'y');
  EXPECT_EQ(readHelperLine(noise).logLine, "[tso-stems supervisor] not a protocol line: " + noise.substr(0, 200));
}

}  // namespace
}  // namespace tessaro::audio_engine::stems
