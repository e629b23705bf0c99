// The worker's output lines as the supervisor reads them.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "engine/stems/service/helper/helper_line.h"

namespace tessaro::audio_engine::stems {
namespace {

using Kind = HelperLine::Kind;

// Pins which lines count as replies, events or noise, and which ids are accepted; an id that is
// not accepted leaves the kind as it is.
TEST(StemServiceHelperLine, ReadsRepliesEventsAndTheirIds) {
  struct Case {
    const char* line;
    Kind kind;
    std::optional<std::int64_t> id;
  };
  // An id must be a JSON integer from 1 to 9223372036854775807: 0, -1, 2.0, "2" and null give
  // none. Valid JSON that is no object is ignored, while an empty line, trailing text or a byte
  // that is not UTF-8 makes the whole line no protocol.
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
  // The 3 among the models is no string and is skipped.
  EXPECT_EQ(readHelperLine(R"({"event":"unloaded","models":["a_cpu",3,"b_cpu"],"reason":"idle"})").logLine,
            "[tso-stems] unloaded a_cpu, b_cpu (idle)");
  // A models member that is no array yields an empty list, hence the two spaces, and a reason that
  // is no string shows as a question mark.
  EXPECT_EQ(readHelperLine(R"({"event":"unloaded","models":"a","reason":7})").logLine, "[tso-stems] unloaded  (?)");
  EXPECT_EQ(readHelperLine(R"({"event":"unloaded"})").logLine, "[tso-stems] unloaded  (?)");
  // 301 characters, of which the log line keeps the first 200: the x and 199 times y.
  const std::string noise = "x" + std::string(300, 'y');
  EXPECT_EQ(readHelperLine(noise).logLine, "[tso-stems supervisor] not a protocol line: " + noise.substr(0, 200));
}

TEST(StemServiceHelperLine, RepliesAndGreetings) {
  struct Case {
    const char* reply;
    bool ok;
    nlohmann::json result;
    const char* code;
    const char* message;
  };
  // Only the boolean true makes a success, so the string "true" fails. A failure has a null
  // result, and a code that is missing, empty or no string becomes FAILED, without touching a
  // usable message such as "m". In the expected values {1} builds the array [1] and {{"a", 1}} an
  // object.
  const Case cases[] = {
      {R"({"id":2,"ok":true,"result":{"a":1}})", true, {{"a", 1}}, "", ""},
      {R"({"id":2,"ok":true})", true, nlohmann::json::object(), "", ""},
      {R"({"id":2,"ok":true,"result":[1]})", true, {1}, "", ""},
      {R"({"id":2,"ok":false})", false, nullptr, "FAILED", ""},
      {R"({"id":2,"ok":"true","result":{}})", false, nullptr, "FAILED", ""},
      {R"({"id":2})", false, nullptr, "FAILED", ""},
      {R"({"error":{"code":"CANCELLED","message":"Cancelled"},"id":2,"ok":false})", false, nullptr, "CANCELLED",
       "Cancelled"},
      {R"({"error":{"code":7,"message":["x"]},"id":2,"ok":false})", false, nullptr, "FAILED", ""},
      {R"({"error":"Cancelled","id":2,"ok":false})", false, nullptr, "FAILED", ""},
      {R"({"error":{"code":"","message":"m"},"id":2,"ok":false})", false, nullptr, "FAILED", "m"},
  };
  for (const Case& c : cases) {
    const HelperProcess::Reply reply = readReply(nlohmann::json::parse(c.reply));
    EXPECT_EQ(reply.ok, c.ok) << c.reply;
    EXPECT_EQ(reply.result, c.result) << c.reply;
    EXPECT_EQ(reply.code, c.code) << c.reply;
    EXPECT_EQ(reply.message, c.message) << c.reply;
  }
  EXPECT_EQ(helloProtocol(nlohmann::json::parse(R"({"protocol":1})")), 1);
  EXPECT_EQ(helloProtocol(nlohmann::json::parse(R"({"protocol":2})")), 2);
  // A protocol that is no usable integer counts as 0, which never equals the supported protocol 1.
  EXPECT_EQ(helloProtocol(nlohmann::json::parse(R"({"protocol":1.0})")), 0);
  EXPECT_EQ(helloProtocol(nlohmann::json::parse(R"({"protocol":"1"})")), 0);
  EXPECT_EQ(helloProtocol(nlohmann::json::parse(R"({"protocol":18446744073709551615})")), 0);
  EXPECT_EQ(helloProtocol(nlohmann::json::parse(R"({"name":"x"})")), 0);
  EXPECT_EQ(helloProtocol(nlohmann::json::parse("[1]")), 0);
}

}  // namespace
}  // namespace tessaro::audio_engine::stems
