// The record path against the full parse: both must accept and refuse the same texts with the same
// results, and every body the record path cuts out must be the exact bytes of that record.
#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <vector>

#include "engine/model/json/document_to_json.h"
#include "engine/protocol/bad_message.h"
#include "engine/protocol/messages/message_from_json.h"
#include "engine/protocol/messages/message_reader.h"
#include "engine/protocol/events/message_writer.h"
#include "engine/protocol/tests/refusal.h"

namespace tessaro::audio_engine::host {
namespace {

using nlohmann::json;

// Compares two ways of reading a message: parseMessage, which can cut record bodies out as text,
// and a plain parse of the whole text followed by messageFromJson. Both results are put into an
// Outcome, holding either the written message or the refusal, and must be equal. A seeded
// generator supplies random record messages together with the body texts expected from them, and
// hand-written texts cover single rules. Calling parseRecordMessage directly shows which path was
// taken: no value means that it declined and left the text to the full parse.
struct Outcome {
  std::optional<json> written;  // the accepted message, written back
  std::string refusal;
};

// The full path on its own: the whole text parsed, then validated and converted.
Outcome viaFullParse(const std::string& text) {
  // Exactly one of the two fields is filled when this returns.
  Outcome outcome;
  json value;
  try {
    // The arguments mean no callback, throw on error and no tolerance for comments. This parse
    // sets no nesting limit of its own, so texts beyond the reader's limit cannot be compared
    // through it.
    value = json::parse(text, nullptr, true, false);
  } catch (const json::exception& error) {
    // Rebuilds the reader's own wording, including the library's error text, because the refusals
    // are compared as whole strings.
    outcome.refusal = std::string("message: not JSON (") + error.what() + ")";
    return outcome;
  }
  try {
    outcome.written = messageToJson(messageFromJson(std::move(value)));
  } catch (const BadMessage& refusal) {
    outcome.refusal = refusal.what();
  }
  return outcome;
}

// Catches BadMessage alone. An exception of another type, such as a parse error raised while a
// body text is being written, leaves this function and fails the test.
Outcome viaReader(const std::string& text) {
  Outcome outcome;
  try {
    outcome.written = messageToJson(parseMessage(text));
  } catch (const BadMessage& refusal) {
    outcome.refusal = refusal.what();
  }
  return outcome;
}

// Returns a reference into the given message, which must outlive it. A message of any other kind
// makes std::get throw.
const RecordChanges& changesOf(const Message& message) {
  if (const auto* load = std::get_if<LoadProject>(&message)) return load->records;
  return std::get<ApplyRecords>(message).records;
}

// Comparing written values hides whether a body was kept as text or as a value, since the writer
// parses the text. Tests that care about the difference look at recordText themselves.
void expectSameAsFullParse(const std::string& text) {
  const Outcome reader = viaReader(text);
  const Outcome full = viaFullParse(text);
  EXPECT_EQ(reader.refusal, full.refusal) << text;
  EXPECT_EQ(reader.written, full.written) << text;
}

// Builds record messages with bodies that try to mislead a byte scanner.
class MessageGenerator {
 public:
  // The fixed seed repeats the same run with the same standard library. The distribution and the
  // shuffle are not specified down to their exact results, so another library may produce other
  // messages.
  explicit MessageGenerator(unsigned seed) : random_(seed) {}

  struct Generated {
    std::string text;
    std::vector<std::optional<std::string>> bodies;  // per upsert: the object body's exact text
    bool twisted = false;                              // a twist was applied: the record path must decline
  };

  // How the scanned members are written.
  struct Twists {
    // The first two twists apply whenever they are set. The other two are drawn anew at each place
    // where they could occur, so such a message can end up without one. That is why Generated
    // records what really happened.
    bool byteOrderMark = false;
    bool escapedType = false;
    bool escapedScannedKey = false;
    bool duplicateScannedKey = false;
  };

  // Writes the upserts first, collects the top-level members as finished texts, shuffles them and
  // joins them with random white space. Member order is random on purpose, because the type may
  // come after the bodies that it gives meaning to.
  Generated generate(const Twists& twists) {
    Generated out;
    const bool load = chance(2);
    std::string upserts = "[" + space();
    const int count = pick(0, 6);
    for (int index = 0; index < count; ++index) {
      if (index > 0) upserts += "," + space();
      upserts += upsert(out, twists);
    }
    upserts += space() + "]";
    const std::string removes =
        "[" + space() + R"({"table":"audio","key":)" + stringValue() + "}" + space() + "]";
    const std::string upsertsKey = twists.escapedScannedKey && chance(3) ? twist(out, R"("upser\u0074s")") : R"("upserts")";
    std::vector<std::string> members;
    const std::string typeName = load ? "loadProject" : "applyRecords";
    members.push_back(R"("type":)" + space() +
                      (twists.escapedType ? twist(out, "\"") + typeName.substr(0, 4) + "\\u00" + hex(typeName[4]) +
                                                typeName.substr(5) + "\""
                                          : "\"" + typeName + "\""));
    members.push_back(R"("epoch":)" + space() + std::to_string(pick(-3, 3)));
    members.push_back(R"("rev":)" + space() + std::to_string(pick(0, 1000)));
    // The two kinds hold the same lists at different depths: loadProject wraps them in records,
    // while applyRecords has them at the top level beside baseRev.
    if (load) {
      const std::string recordsKey = twists.escapedScannedKey && chance(2) ? twist(out, R"("rec\u006frds")") : R"("records")";
      std::string records = "{" + space() + upsertsKey + ":" + space() + upserts + "," + space() +
                            R"("removes":)" + removes + space() + "}";
      members.push_back(recordsKey + ":" + records);
      if (twists.duplicateScannedKey && chance(2)) {
        // This joins the list before the shuffle, so the extra member can come first or last, and
        // both paths must agree on which one counts.
        members.push_back(twist(out, R"("records":{"upserts":[{"table":"audio","key":"dup","record":{"d":1}}],"removes":[]})"));
      }
    } else {
      members.push_back(R"("baseRev":)" + space() + std::to_string(pick(0, 5)));
      members.push_back(upsertsKey + ":" + space() + upserts);
      members.push_back(R"("removes":)" + removes);
      if (twists.duplicateScannedKey && chance(2)) {
        members.push_back(twist(out, R"("upserts":[{"table":"audio","key":"dup","record":{"d":1}}])"));
      }
    }
    const bool secondType = twists.duplicateScannedKey && chance(3);
    if (secondType) members.push_back(twist(out, R"("type":"applyRecords")"));
    // A second type is kept out of the shuffle and stays last. As the last of two equal keys wins,
    // a loadProject message then counts as applyRecords and has the wrong members for it.
    std::shuffle(members.begin(), members.end() - (secondType ? 1 : 0), random_);
    // The mark has to be the very first bytes, ahead of the random white space, because it is
    // accepted nowhere else.
    out.text = twists.byteOrderMark ? twist(out, "\xEF\xBB\xBF") : "";
    out.text += space() + "{" + space();
    for (std::size_t index = 0; index < members.size(); ++index) {
      if (index > 0) out.text += space() + "," + space();
      out.text += members[index];
    }
    out.text += space() + "}" + space();
    return out;
  }

 private:
  // Both ends are included, so the upper limit for an array is its size minus one. Adding an entry
  // to one of the tables below also needs its pick changed.
  int pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random_); }
  // True once in oneIn draws on average; chance(2) is an even choice. The argument must be at
  // least 1.
  bool chance(int oneIn) { return pick(0, oneIn - 1) == 0; }
  static std::string hex(char c) {
    static const char digits[] = "0123456789abcdef";
    // Gives two lower-case hex digits, high half first. The mask keeps the index between 0 and 15
    // even where char is signed and the value negative.
    return {digits[(c >> 4) & 15], digits[c & 15]};
  }

  // Marks the message at the moment when the altered text is used. It must be called in the chosen
  // branch only, since calling it and dropping the result would mark a plain message as twisted.
  static std::string twist(Generated& out, std::string text) {
    out.twisted = true;
    return text;
  }

  std::string space() {
    static const char* const spaces[] = {"", "", "", " ", "\t", "\r\n", "\n  "};
    return spaces[pick(0, 6)];
  }

  // String contents that a careless scanner would misread.
  std::string stringValue() {
    // Each piece is complete by itself, with no escape left open, so any sequence of them is still
    // a valid string. Several look like quotes, brackets or scanned keys to code that does not
    // follow escapes.
    static const char* const pieces[] = {
        "plain",       R"(\")",  R"(\\)",         R"(\\\")",    R"(\u00e9)", "\xC3\xA9",          "}",
        "]",           "{",      "[",             R"(\"record\":{)", R"(\"upserts\":[)", R"(\/)", R"(\n\t)",
        R"(\u0022)",   ",",      R"(\"type\":\"loadProject\")",
    };
    std::string text = "\"";
    const int count = pick(0, 4);
    for (int index = 0; index < count; ++index) text += pieces[pick(0, 16)];
    // The text then ends in two backslashes and a quote. The quote does close the string, and a
    // scanner that looks at just the one byte before it would read on past the end.
    if (chance(3)) text += R"(\\)";  // a string that ends in an escaped backslash
    return text + "\"";
  }

  std::string number() {
    // Includes both ends of the signed 64-bit range and the largest unsigned value, along with
    // negative zero and exponents in both letter cases.
    static const char* const numbers[] = {"0", "-0", "17", "-4", "0.5", "-2.25e-3", "1E5", "123456789012345678",
                                          "9223372036854775807", "-9223372036854775808", "18446744073709551615"};
    return numbers[pick(0, 10)];
  }

  std::string value(int depth) {
    // Below depth 2 the draw is limited to the first four cases, none of which calls back into
    // value, so nesting ends. A value at depth 3, for example, is a string, a number, a literal or
    // an empty container.
    switch (depth > 2 ? pick(0, 3) : pick(0, 5)) {
      case 0: return stringValue();
      case 1: return number();
      case 2: {
        static const char* const literals[] = {"true", "false", "null"};
        return literals[pick(0, 2)];
      }
      case 3: return chance(2) ? "{}" : "[]";
      case 4: {
        std::string array = "[" + space();
        const int count = pick(0, 3);
        for (int index = 0; index < count; ++index) array += (index ? "," : "") + space() + value(depth + 1);
        return array + space() + "]";
      }
      default: return object(depth + 1);
    }
  }

  std::string object(int depth) {
    // Bodies use the scanned names on purpose, even escaped or repeated. Inside a body they are
    // plain content, so they are not marked as twists and must not make the record path decline.
    static const char* const keys[] = {R"("record")", R"("upserts")", R"("type")", R"("records")", R"("a")",
                                       R"("rec\u006frd")"};
    std::string text = "{" + space();
    const int count = pick(0, 4);
    for (int index = 0; index < count; ++index) {
      if (index > 0) text += "," + space();
      text += (chance(2) ? std::string(keys[pick(0, 5)]) : stringValue()) + space() + ":" + space() + value(depth);
    }
    return text + space() + "}";
  }

  std::string upsert(Generated& out, const Twists& twists) {
    static const char* const tables[] = {"project", "mixData", "automations", "trackStructures",
                                         "jingles", "autoEffects", "trackEffects", "audio"};
    std::optional<std::string> body;
    std::string record;
    // About one upsert in 25 gets a null or an array as its record. The body stays unset, because
    // there is no object to cut out.
    if (chance(25)) {
      record = chance(2) ? "null" : "[1]";
    } else {
      body = object(0);
      record = *body;
    }
    const std::string recordKey = twists.escapedScannedKey && chance(2) ? twist(out, R"("rec\u006frd")") : R"("record")";
    std::vector<std::string> members{std::string(R"("table":)") + space() + "\"" + tables[pick(0, 7)] + "\"",
                                     R"("key":)" + space() + stringValue(),
                                     recordKey + space() + ":" + space() + record};
    std::shuffle(members.begin(), members.end(), random_);
    // Added after the shuffle so that it is last. The last of two equal keys counts, so its object
    // also replaces the expected body.
    if (twists.duplicateScannedKey && chance(2)) {
      body = object(0);
      members.push_back(twist(out, R"("record":)") + *body);
    }
    // Pushed once per upsert, even when unset, so that positions match the order of the upserts in
    // the message.
    out.bodies.push_back(body);
    std::string text = "{" + space();
    for (std::size_t index = 0; index < members.size(); ++index) text += (index ? "," : "") + space() + members[index];
    return text + space() + "}";
  }

  // All draws come from this one engine. A draw added or removed anywhere changes each message
  // generated after it.
  std::mt19937 random_;
};

TEST(RecordPath, AgreesWithTheFullParseOnGeneratedMessages) {
  MessageGenerator generator(20240611);
  int served = 0;
  int declined = 0;
  for (int round = 0; round < 3000; ++round) {
    MessageGenerator::Twists twists;
    // Of each ten rounds, one has a byte order mark, one an escaped type, two may have escaped
    // keys and two may have duplicates. The other four are plain.
    const int twist = round % 10;
    twists.byteOrderMark = twist == 1;
    twists.escapedType = twist == 2;
    twists.escapedScannedKey = twist == 3 || twist == 4;
    twists.duplicateScannedKey = twist == 5 || twist == 6;
    const auto generated = generator.generate(twists);
    const std::string& text = generated.text;

    expectSameAsFullParse(text);
    const bool twisted = generated.twisted;
    std::optional<Message> fast;
    try {
      // There are three possible results: a message, no value when the text is left to the full
      // parse, or a BadMessage when the record path read the text and refused it. A refusal counts
      // as served, but a twisted text must be declined and not refused here.
      fast = parseRecordMessage(text);
    } catch (const BadMessage&) {
      EXPECT_FALSE(twisted) << "a twisted message was not declined: " << text;
      ++served;
      continue;
    }
    // Declining a plain message is not an error by itself, since the comparison above has already
    // covered its result. The count after the loop limits how often it may happen.
    if (!fast) {
      ++declined;
      continue;
    }
    ++served;
    EXPECT_FALSE(twisted) << "a twisted message was not declined: " << text;
    const RecordChanges& changes = changesOf(*fast);
    // Must hold before the loop indexes the expected bodies.
    ASSERT_EQ(changes.upserts.size(), generated.bodies.size()) << text;
    for (std::size_t index = 0; index < changes.upserts.size(); ++index) {
      const auto& upsert = changes.upserts[index];
      if (generated.bodies[index]) {
        // Compares bytes, so white space, escapes and key order inside the body must be untouched.
        // The value beside it stays null, which shows that the body was not parsed as well.
        EXPECT_EQ(upsert.recordText, *generated.bodies[index]) << text;
        EXPECT_TRUE(upsert.record.is_null()) << text;
      } else {
        EXPECT_TRUE(upsert.recordText.empty()) << text;
      }
    }
  }
  // The limits follow from the mix of rounds. Four in ten of 3000 are plain, which gives 1200
  // texts that can be served, and the two twists that always apply give 600 that must be declined.
  // Without these checks the test could pass with one path hardly used.
  EXPECT_GT(served, 1000);
  EXPECT_GT(declined, 500);
}

TEST(RecordPath, CutsBodiesByteForByteWithLeadingWhiteSpace) {
  // Holds a string that ends in an escaped backslash, an inner key named record, an escaped quote
  // followed by a brace inside a string, and spaces before the last brace. A cut that miscounts
  // any of these ends at the wrong byte.
  const std::string body = R"({ "z" : "a\\", "b":[1, {"record":{}}],"s":"\"}"  })";
  // The white space before the root object shifts each offset, so positions counted from the first
  // brace would give a wrong cut.
  const std::string text = " \r\n{\"type\":\"loadProject\",\"epoch\":1,\"rev\":2,\"records\":{\"removes\":[],"
                           "\"upserts\":[{\"table\":\"audio\",\"key\":\"k\",\"record\":" + body + "}]}}";
  const auto message = parseRecordMessage(text);
  ASSERT_TRUE(message);
  const auto& upsert = std::get<LoadProject>(*message).records.upserts.at(0);
  EXPECT_EQ(upsert.recordText, body);
  EXPECT_TRUE(upsert.record.is_null());
  EXPECT_EQ(upsert.table, model::Table::audio);

  // The same message with its type spelled with an escape is read whole.
  std::string escaped = text;
  escaped.replace(escaped.find("loadProject"), 11, "load\\u0050roject");
  EXPECT_FALSE(parseRecordMessage(escaped));
  const auto full = parseMessage(escaped);
  const auto& parsed = std::get<LoadProject>(full).records.upserts.at(0);
  // Here the text field is empty and the value is filled, the reverse of the cut message above.
  EXPECT_TRUE(parsed.recordText.empty());
  EXPECT_EQ(parsed.record, json::parse(body));
}

// Before this was mended, the scan cut the bodies of the first of two members that the JSON parse
// reads as one name, and attached them to the upserts of the other.
TEST(RecordPath, DeclinesScannedKeysWrittenWithEscapesOrTwice) {
  const std::vector<std::string> texts{
      R"({"type":"applyRecords","epoch":1,"baseRev":0,"rev":1,"removes":[],)"
      R"("upserts":[{"table":"audio","key":"a","record":{"n":1}}],"upser\u0074s":[{"table":"audio","key":"a","record":{"n":2}}]})",
      R"({"type":"applyRecords","epoch":1,"baseRev":0,"rev":1,"removes":[],)"
      R"("upserts":[{"table":"audio","key":"a","record":{"n":1},"rec\u006frd":{"n":2}}]})",
      R"({"type":"loadProject","epoch":1,"rev":1,)"
      R"("records":{"upserts":[{"table":"audio","key":"a","record":{"n":1}}],"removes":[]},)"
      R"("rec\u006frds":{"upserts":[{"table":"audio","key":"b","record":{"n":2}}],"removes":[]}})",
      R"({"type":"loadProject","epoch":1,"rev":1,)"
      R"("records":{"upserts":[{"table":"audio","key":"a","record":{"n":1}}],"removes":[],"upser\u0074s":[{"table":"audio","key":"b","record":{"n":2}}]}})",
      R"({"type":"applyRecords","epoch":1,"baseRev":0,"rev":1,"removes":[],)"
      R"("upserts":[{"table":"audio","key":"a","record":{"n":1},"record":{"n":2}}]})",
      R"({"type":"applyRecords","epoch":1,"baseRev":0,"rev":1,"removes":[],)"
      R"("upserts":[{"table":"audio","key":"a","record":{"n":1}}],"upserts":[{"table":"audio","key":"b","record":{"n":2}}]})",
      R"({"type":"applyRecords","type":"applyRecords","epoch":1,"baseRev":0,"rev":1,"removes":[],"upserts":[]})",
      R"({"type":"applyRecords","\u0065poch":1,"baseRev":0,"rev":1,"removes":[],"upserts":[]})",
  };
  for (const auto& text : texts) {
    EXPECT_FALSE(parseRecordMessage(text)) << text;
    expectSameAsFullParse(text);
  }
  // The second list is spelled with an escape and wins as the last one, so n is 2. A body taken
  // from the first list would give 1.
  const auto message = parseMessage(texts[0]);
  EXPECT_EQ(std::get<ApplyRecords>(message).records.upserts.at(0).record, json::parse(R"({"n":2})"));
}

TEST(RecordPath, LastTypeWinsOnBothPaths) {
  // The remaining members fit loadProject and not applyRecords, so reading the first type instead
  // would end in a refusal.
  const std::string text = R"({"type":"applyRecords","epoch":1,"rev":1,"records":{"upserts":[],"removes":[]},"type":"loadProject"})";
  EXPECT_EQ(parseMessage(text).index(), kindIndex<LoadProject>);
  expectSameAsFullParse(text);
}

TEST(RecordPath, ByteOrderMarkIsReadByTheFullParse) {
  const std::string text =
      "\xEF\xBB\xBF{\"type\":\"applyRecords\",\"epoch\":1,\"baseRev\":0,\"rev\":1,\"removes\":[],"
      "\"upserts\":[{\"table\":\"audio\",\"key\":\"a\",\"record\":{\"n\":1}}]}";
  // The full parse skips a leading byte order mark and stores the body as a value, which is why
  // record is compared below and not recordText.
  EXPECT_FALSE(parseRecordMessage(text));
  const auto message = parseMessage(text);
  EXPECT_EQ(std::get<ApplyRecords>(message).records.upserts.at(0).record, json::parse(R"({"n":1})"));
}

TEST(RecordPath, WhatItCutsAndWhatItLeaves) {
  // Each pair is a text and a part of its expected refusal. The two large epochs differ: 1e999
  // fits no double and fails as JSON, while 18446744073709551616, one more than the largest
  // unsigned 64-bit integer, is read as a floating point number and fails as not an integer.
  const std::vector<std::pair<std::string, std::string>> cases{
      // Bodies that are not objects stay for the schema.
      {R"({"type":"applyRecords","epoch":1,"baseRev":0,"rev":1,"removes":[],"upserts":[{"table":"audio","key":"a","record":null}]})",
       "applyRecords.upserts[0].record: not an object"},
      {R"({"type":"applyRecords","epoch":1,"baseRev":0,"rev":1,"removes":[],"upserts":[{"table":"audio","key":"a","record":[{}]}]})",
       "applyRecords.upserts[0].record: not an object"},
      // A top-level "records" is not looked into for applyRecords, nor a top-level "upserts" for loadProject.
      {R"({"type":"applyRecords","epoch":1,"baseRev":0,"rev":1,"records":{"upserts":[{"table":"audio","key":"a","record":{}}]}})",
       R"(applyRecords: missing "upserts")"},
      {R"({"type":"loadProject","epoch":1,"rev":1,"records":{"upserts":[],"removes":[]},"upserts":[{"table":"audio","key":"a","record":{}}]})",
       R"(loadProject: unknown field "upserts")"},
      // Numbers beyond a double outside the bodies make the remainder fail: the full parse refuses.
      {R"({"type":"applyRecords","epoch":1e999,"baseRev":0,"rev":1,"removes":[],"upserts":[]})", "not JSON"},
      {R"({"type":"applyRecords","epoch":18446744073709551616,"baseRev":0,"rev":1,"removes":[],"upserts":[]})",
       "applyRecords.epoch: not an integer"},
      {"", "not JSON"},
      {"[]", "message: not an object"},
      {"{", "not JSON"},
  };
  for (const auto& [text, refusal] : cases) {
    const Outcome outcome = viaReader(text);
    // Searches for a part because the parser's own detail is not spelled out in the list. The
    // comparison that follows checks the complete wording against the full parse.
    EXPECT_NE(outcome.refusal.find(refusal), std::string::npos) << text << " -> " << outcome.refusal;
    expectSameAsFullParse(text);
  }
}

TEST(RecordPath, BodiesAreNotLookedInto) {
  // A body that is malformed inside, or holds a number beyond a double, reaches the project model
  // as text; the model refuses it there.
  for (const std::string body : {R"({"a":tru})", R"({"a":1e999})", R"({"a":1,"a":2})"}) {
    // These texts are not compared with the full parse. It would refuse the first two bodies, and
    // writing them back would have to parse them.
    const std::string text = R"({"type":"applyRecords","epoch":1,"baseRev":0,"rev":1,"removes":[],)"
                             R"("upserts":[{"table":"audio","key":"a","record":)" + body + "}]}";
    const auto message = parseMessage(text);
    EXPECT_EQ(std::get<ApplyRecords>(message).records.upserts.at(0).recordText, body);
  }
}

TEST(RecordPath, LargeRemaindersLeaveTheParserUsable) {
  // An upserts value that is not an array cuts nothing, so the whole 5 MB text is the remainder.
  std::string big = R"({"type":"loadProject","epoch":1,"rev":1,"records":{"removes":[],"upserts":{"pad":")";
  big.append(5 * 1024 * 1024, 'x');
  big += R"("}}})";
  // The order matters: the large text goes first, so that whatever the parser keeps from it would
  // affect the small message read next.
  EXPECT_EQ(viaReader(big).refusal, "loadProject.records.upserts: not an array");
  const std::string small = R"({"type":"applyRecords","epoch":1,"baseRev":0,"rev":1,"removes":[],)"
                            R"("upserts":[{"table":"audio","key":"a","record":{"n":1}}]})";
  const auto message = parseRecordMessage(small);
  // The small message must still be cut by the record path and not merely be readable through the
  // full parse.
  ASSERT_TRUE(message);
  EXPECT_EQ(std::get<ApplyRecords>(*message).records.upserts.at(0).recordText, R"({"n":1})");
}

// Before this was mended, the whole parse took any depth, and a play whose render scope nested a
// million arrays overflowed the stack when its options were copied.
TEST(RecordPath, BothPathsTakeTheSameNestingDepth) {
  using testing::refusalOf;
  // Gives as many opening as closing brackets, so depth is the one thing that can be wrong with
  // the text.
  const auto nested = [](int levels) { return std::string(levels, '[') + std::string(levels, ']'); };
  const std::string tooDeep = "message: not JSON (nested deeper than 1024 levels)";
  // The root object, options and the render scope are three levels.
  const auto play = [&](int levels) { return R"({"type":"play","options":{"renderScope":{"a":)" + nested(levels) + "}}}"; };
  // Three outer levels plus 1021 arrays make exactly 1024, the deepest text that is accepted. One
  // more array makes 1025 and is refused.
  EXPECT_EQ(refusalOf(play(1021)), "");
  EXPECT_EQ(refusalOf(play(1022)), tooDeep);
  EXPECT_EQ(refusalOf(play(1000000)), tooDeep);
  const std::string video = R"({"type":"render","id":"r","mode":"export","epoch":1,"rev":1,)"
                            R"("output":{"path":"/a","format":"mp4","video":{"a":)" + nested(1000000) + "}}}";
  EXPECT_EQ(refusalOf(video), tooDeep);

  // Outside the bodies, the record path's parser takes as deep a remainder as the whole parse.
  const auto records = [&](int levels, const std::string& type) {
    // Root object, upserts array and upsert object are again three levels. The nested arrays stand
    // in the key, outside the record, so the record path has to parse them itself.
    return R"({"type":")" + type + R"(","epoch":1,"baseRev":0,"rev":1,"removes":[],)"
           R"("upserts":[{"table":"audio","key":)" + nested(levels) + R"(,"record":{}}]})";
  };
  // At 1024 levels the text passes the depth check and fails later because the key is not a
  // string. The next line escapes the R of the type, which sends the same text to the full parse
  // and must end in the same refusal.
  EXPECT_EQ(refusalOf(records(1021, "applyRecords")), "applyRecords.upserts[0].key: not a string");
  EXPECT_EQ(refusalOf(records(1021, "apply\\u0052ecords")), "applyRecords.upserts[0].key: not a string");
  EXPECT_EQ(refusalOf(records(1022, "applyRecords")), tooDeep);
  EXPECT_EQ(refusalOf(records(1022, "apply\\u0052ecords")), tooDeep);

  // A deep body parsed with the whole message would reach the project model as a value.
  const std::string deepBody = R"({"type":"apply\u0052ecords","epoch":1,"baseRev":0,"rev":1,"removes":[],)"
                               R"("upserts":[{"table":"audio","key":"a","record":{"n":)" + nested(1000000) + "}}]}";
  EXPECT_EQ(refusalOf(deepBody), tooDeep);
}

TEST(RecordPath, DocumentConversionKeepsNumberKindsAndLastKeys) {
  // The document refers to memory owned by the parser, so the parser has to live until the
  // conversion is done. The converted value stands on its own.
  simdjson::dom::parser parser;
  const std::string text = R"({"i":-3,"u":18446744073709551615,"d":1.5,"e":1E2,"s":"\u00e9\u0000","k":1,"k":2,"n":null,"a":[true,{}]})";
  const json converted = model::documentToJson(parser.parse(text).value());
  EXPECT_TRUE(converted["i"].is_number_integer() && !converted["i"].is_number_unsigned());
  // This number fits no signed 64-bit integer, so it must keep the unsigned kind. Turning it into
  // a double would lose its last digits.
  EXPECT_TRUE(converted["u"].is_number_unsigned());
  EXPECT_TRUE(converted["d"].is_number_float());
  // 1E2 equals 100, but its exponent makes it a floating point number.
  EXPECT_TRUE(converted["e"].is_number_float());
  // The length is given because the text ends in a zero byte, which would otherwise end the
  // literal after two bytes.
  EXPECT_EQ(converted["s"], std::string("\xC3\xA9\0", 3));
  EXPECT_EQ(converted["k"], 2);
  // Equality treats an integer and a floating point number of the same value as equal, so this
  // line could not replace the checks of number kinds above.
  EXPECT_EQ(converted, json::parse(text));
}

}  // namespace
}  // namespace tessaro::audio_engine::host
