// The library's JSON tree: reading, writing and member lookup as the stored events, request bodies
// and answers use them.
#include <gtest/gtest.h>

#include <string>

#include "beatport/client/json/json_node.h"

namespace beatport {
namespace {

// Parses short texts with parseJson() and checks the resulting tree, its printed form and the
// lookups on it. A JsonDocument holds the tree and tests false when parsing failed; containers
// reach their elements through child and then next.
TEST(JsonNode, NumbersAreIntegersUnlessAFractionRemains) {
  struct Case {
    const char* text;
    JsonType type;
    std::int64_t integer;
    double number;
  };
  // The value decides the type, not the spelling: 1.50e1 is 15 and so an integer, while 5e-1 is
  // 0.5 and stays a double. The last case is one more than the largest 64-bit integer and falls
  // back to a double.
  const Case cases[] = {
      {"1", JsonType::Integer, 1, 0},          {"1.0", JsonType::Integer, 1, 0},
      {"1e2", JsonType::Integer, 100, 0},      {"1.50e1", JsonType::Integer, 15, 0},
      {"-0", JsonType::Integer, 0, 0},         {"2.5", JsonType::Double, 0, 2.5},
      {"5e-1", JsonType::Double, 0, 0.5},      {"-9223372036854775808", JsonType::Integer, INT64_MIN, 0},
      {"9223372036854775808", JsonType::Double, 0, 9223372036854775808.0},
  };
  for (const Case& item : cases) {
    const JsonDocument document = parseJson(item.text);
    ASSERT_TRUE(document) << item.text;
    EXPECT_EQ(document.root()->type, item.type) << item.text;
    // Only the field that belongs to the type is compared; the other column is unchecked.
    if (item.type == JsonType::Integer) {
      EXPECT_EQ(document.root()->integer, item.integer) << item.text;
    } else {
      EXPECT_DOUBLE_EQ(document.root()->number, item.number) << item.text;
    }
  }
}

TEST(JsonNode, StringsDecodeEscapesAndSurrogatePairs) {
  const JsonDocument document = parseJson(R"(["a\"b\\c\n\t", "\u00e9\ud83d\ude00", "x\u0000y", "\ud800z", "\q"])");
  ASSERT_TRUE(document);
  const JsonNode* element = document.root()->child;
  EXPECT_EQ(element->text, "a\"b\\c\n\t");
  element = element->next;
  // The surrogate pair d83d de00 joins into U+1F600, which takes four bytes in UTF-8.
  EXPECT_EQ(element->text, "\xC3\xA9\xF0\x9F\x98\x80");
  element = element->next;
  EXPECT_EQ(element->text, "xy");  // a \u0000 is dropped
  element = element->next;
  EXPECT_EQ(element->text, "z");  // so is an unpaired surrogate
  element = element->next;
  // An unknown escape keeps its character and loses the backslash.
  EXPECT_EQ(element->text, "q");
}

TEST(JsonNode, BadTextsDoNotParse) {
  for (const char* text : {"", "[1,", "{\"a\" 1}", "tru", "{\"a\":}", "[1 2]", "-", "1.", "\"open", "{1:2}"}) {
    EXPECT_FALSE(parseJson(text)) << text;
  }
  EXPECT_TRUE(parseJson(" \t\n{\"a\":1} trailing"));  // text after the value is ignored
}

TEST(JsonNode, NestingBeyondTheLimitIsRefused) {
  // The limit is inclusive: kMaxJsonDepth open arrays parse, one more does not.
  const std::string fits = std::string(kMaxJsonDepth, '[') + std::string(kMaxJsonDepth, ']');
  const std::string deep = std::string(kMaxJsonDepth + 1, '[') + std::string(kMaxJsonDepth + 1, ']');
  EXPECT_TRUE(parseJson(fits));
  EXPECT_FALSE(parseJson(deep));
  // A long flat list is freed without exhausting the stack.
  std::string wide = "[";
  for (int i = 0; i < 200000; ++i) wide += "0,";
  wide += "0]";
  EXPECT_EQ(jsonChildCount(*parseJson(wide).root()), 200001u);
}

TEST(JsonNode, CompactAndFormattedPrinting) {
  const JsonDocument numbers = parseJson("[1, 2.5, 1e-7, 1234567890.5, \"q\\\"\\u0001\"]");
  // Doubles print with six decimals, and very small or large ones with an exponent, so
  // 1234567890.5 loses digits.
  EXPECT_EQ(printJson(*numbers.root()), "[1,2.500000,1.000000e-07,1.234568e+09,\"q\\\"\\u0001\"]");
  const JsonDocument nested = parseJson(R"({"a":1,"b":[1,2],"c":[{"d":true}],"e":{}})");
  // An array of plain values stays on one line, while one that holds objects is spread out.
  EXPECT_EQ(printJson(*nested.root(), true), "{\n\t\"a\": 1,\n\t\"b\": [ 1, 2 ],\n\t\"c\": [\n\t\t{\n\t\t\t\"d\": true\n\t\t}\n\t],\n\t\"e\": {}\n}");
  // A printed tree reads back as the same tree.
  EXPECT_EQ(printJson(*parseJson(printJson(*nested.root(), true)).root()), printJson(*nested.root()));
}

TEST(JsonNode, LookupIgnoresCaseAndStopsAtTheFirstMember) {
  const JsonDocument document = parseJson(R"({"ID":7,"id":"text","name":"n","rate":12.5,"list":[],"flag":false})");
  const JsonNode* root = document.root();
  ASSERT_NE(getIntegerMember(root, "id"), nullptr);
  EXPECT_EQ(getIntegerMember(root, "Id")->integer, 7);
  const JsonDocument shadowed = parseJson(R"({"id":"text","id":7})");
  // The first id is a string, so the lookup gives null and does not go on to the 7.
  EXPECT_EQ(getIntegerMember(shadowed.root(), "id"), nullptr);
  EXPECT_EQ(getIntegerMember(root, "rate"), nullptr);
  EXPECT_NE(getArrayMember(root, "LIST"), nullptr);
  EXPECT_NE(getBoolMember(root, "flag"), nullptr);
  EXPECT_EQ(getStringMember(root, "missing"), nullptr);
  // A null node is accepted, so lookups can be chained without a check between them.
  EXPECT_EQ(getMember(nullptr, "id"), nullptr);
}

TEST(JsonNode, MembersAreRemovedAndTreesCopied) {
  JsonDocument document = parseJson(R"({"location":"x","name":"n","location":"y"})");
  // Only the first match goes; the second location stays.
  EXPECT_TRUE(removeJsonMember(document.root(), "LOCATION"));
  EXPECT_EQ(printJson(*document.root()), R"({"name":"n","location":"y"})");
  JsonDocument copy(copyJsonNode(*document.root()));
  EXPECT_EQ(printJson(*copy.root()), printJson(*document.root()));
  JsonDocument moved = std::move(copy);
  // Moving empties the source, so the tree keeps a single owner.
  EXPECT_FALSE(copy);
  EXPECT_TRUE(moved);
}

}  // namespace
}  // namespace beatport
