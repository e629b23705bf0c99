/*
 * Compares the encoders with payloads written out by hand and feeds the readers payloads that are
 * cut short or carry wrong lengths. The first byte of a payload is its type, and numbers follow
 * with the lowest byte first. A payload too short for its fixed fields gives no value, except that
 * a short ping reads as 0. A name or text length that runs past the end gives empty text.
 */
#include "analysis/ipc/messages.h"

#include <gtest/gtest.h>

namespace tessaro::inference::ipc {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes bytesOf(std::string_view text) { return Bytes(text.begin(), text.end()); }

// Lets a case give its fixed fields as numbers and its text as a literal in one expression.
Bytes join(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

TEST(AnalysisMessages, EveryMessageHasItsExactLayout) {
  // Lengths come before the texts, which then follow with nothing between them. InitModule has two
  // 16-bit lengths, while ModuleResult has a 16-bit name length and a 32-bit text length. In
  // encodeCancel(300), 300 = 1 * 256 + 44 gives 0x2c, 1.
  const struct {
    Payload actual;
    Bytes expected;
  } cases[] = {
      {encodePing(7), {1, 7, 0, 0, 0}},
      {encodePong(0x01020304), {2, 4, 3, 2, 1}},
      {encodeInitModule("key", "x"), join({{3, 3, 0, 1, 0}, bytesOf("keyx")})},
      {encodeInitModuleResult(false, "ab", "cd"), join({{4, 0, 2, 0, 2, 0}, bytesOf("abcd")})},
      {encodeJobStart(0x11, "{}"), join({{5, 0x11, 0, 0, 0, 2, 0, 0, 0}, bytesOf("{}")})},
      {encodeCancel(300), {6, 0x2c, 1, 0, 0}},
      {encodeProgress(2, 55, "job"), join({{7, 2, 0, 0, 0, 55, 3, 0}, bytesOf("job")})},
      {encodeModuleResult(9, "key", "{}"), join({{8, 9, 0, 0, 0, 3, 0, 2, 0, 0, 0}, bytesOf("key{}")})},
      {encodeModuleError(9, "", "E"), join({{9, 9, 0, 0, 0, 0, 0, 1, 0, 0, 0}, bytesOf("E")})},
      {encodeJobComplete(0xfffffffe), {10, 0xfe, 0xff, 0xff, 0xff}},
      {encodeShutdown(), {11}},
      {encodeReleaseMemory(), {13}},
  };
  for (const auto& c : cases) EXPECT_EQ(c.actual, c.expected);

  // SetUser has a fixed size: type, 128 text bytes and a closing zero make 130, so 200 letters are
  // cut to 128.
  const Payload user = encodeSetUser(std::string(200, 'u'));
  ASSERT_EQ(user.size(), 130u);
  EXPECT_EQ(user[0], 14);
  EXPECT_EQ(Bytes(user.begin() + 1, user.begin() + 129), Bytes(128, 'u'));
  EXPECT_EQ(user[129], 0);
}

TEST(AnalysisMessages, TheWorkerReadsShortAndLyingMessagesLeniently) {
  EXPECT_EQ(pingValue(Bytes{1}), 0u);
  EXPECT_EQ(pingValue(Bytes{1, 7, 0, 0, 0}), 7u);

  EXPECT_FALSE(readInitModule(Bytes{3, 1, 0, 0}));
  const auto pastEnd = readInitModule(join({{3, 9, 0, 1, 0}, bytesOf("ab")}));
  ASSERT_TRUE(pastEnd);
  EXPECT_EQ(pastEnd->name, "");
  EXPECT_EQ(pastEnd->argument, "a");  // read from offset 5 when the name does not fit
  const auto whole = readInitModule(encodeInitModule("vocals", "arg"));
  EXPECT_EQ(whole->name, "vocals");
  EXPECT_EQ(whole->argument, "arg");

  EXPECT_FALSE(readJobStart(Bytes{5, 1, 0, 0, 0, 0, 0, 0}));
  // A configuration length of 9 with three bytes present gives an empty text, not the shortened
  // "abc".
  const auto longConfig = readJobStart(join({{5, 4, 0, 0, 0, 9, 0, 0, 0}, bytesOf("abc")}));
  EXPECT_EQ(longConfig->jobId, 4u);
  EXPECT_EQ(longConfig->config, "");

  EXPECT_FALSE(readCancel(Bytes{6, 1, 0, 0}));
  EXPECT_EQ(readCancel(encodeCancel(12)), 12u);

  Payload user = encodeSetUser("");
  // Overwrites the closing zero too, so the reader has to stop by count and not by finding a
  // terminator.
  std::fill(user.begin() + 1, user.end(), 'x');
  EXPECT_EQ(readSetUser(user), std::string(128, 'x'));  // byte 129 is not read
  EXPECT_EQ(readSetUser(encodeSetUser("alice")), "alice");
  EXPECT_FALSE(readSetUser(Bytes(129, 14)));
}

TEST(AnalysisMessages, TheHostReadsShortAndLyingMessagesLeniently) {
  EXPECT_FALSE(readProgress(Bytes{7, 1, 0, 0, 0, 5, 0}));
  const auto progress = readProgress(encodeProgress(3, 40, "key"));
  EXPECT_EQ(progress->jobId, 3u);
  EXPECT_EQ(progress->percent, 40);
  EXPECT_EQ(progress->name, "key");

  // Eleven bytes cover only the type, job id and both lengths (1 + 4 + 2 + 4), with no text behind
  // them.
  EXPECT_FALSE(readModuleText(Bytes(11, 8)));
  const auto result = readModuleText(encodeModuleResult(5, "audioview", "{\"a\": 1}"));
  EXPECT_EQ(result->module, "audioview");
  EXPECT_EQ(result->text, "{\"a\": 1}");
  // A module length past the end reads the text from offset 11.
  const auto lying = readModuleText(join({{8, 5, 0, 0, 0, 0xff, 0, 2, 0, 0, 0}, bytesOf("ok")}));
  EXPECT_EQ(lying->module, "");
  EXPECT_EQ(lying->text, "ok");

  EXPECT_FALSE(readJobComplete(Bytes{10, 1, 0, 0}));
  EXPECT_EQ(readJobComplete(encodeJobComplete(77)), 77u);
}

}  // namespace
}  // namespace tessaro::inference::ipc
