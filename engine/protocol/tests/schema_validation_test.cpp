// Each table pairs a posted text with the exact text of its refusal (empty: accepted).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/protocol/bad_message.h"
#include "engine/protocol/messages/message_reader.h"
#include "engine/protocol/schema/basic_checks.h"
#include "engine/protocol/schema/check.h"
#include "engine/protocol/tests/refusal.h"

namespace tessaro::audio_engine::host {
namespace {

using testing::refusalOf;

// Feeds message texts to parseMessage through refusalOf and compares the whole refusal, so a
// change of wording, path or order of checks fails here. A refusal names the place, with dots for
// members and [n] for array elements, then the reason. It reports one fault per message, which is
// why rows with two faults pin down which check runs first. Two tests also go below that level:
// one calls parseRecordMessage, the other runs objectOf and checkFields on parsed JSON.
struct Case {
  std::string text;
  std::string refusal;
};

// EXPECT rather than ASSERT, so one failing row does not hide the rows after it; the posted text
// is printed to tell them apart.
void expectRefusals(const std::vector<Case>& cases) {
  for (const Case& c : cases) EXPECT_EQ(refusalOf(c.text), c.refusal) << c.text;
}

TEST(SchemaValidation, MessageLevelFaults) {
  // A missing type and a mistyped one give the same refusal, and so do a missing and a mistyped
  // op. The "nope" row has no id either, yet the op is refused: the op has to be known before its
  // fields can be checked.
  expectRefusals({
      {R"([])", "message: not an object"},
      {R"("hello")", "message: not an object"},
      {R"({})", R"(message: no "type")"},
      {R"({"type":5})", R"(message: no "type")"},
      {R"({"type":"Play"})", R"(message: unknown type "Play")"},
      {R"({"type":"plugin","id":"a"})", R"(plugin: no "op")"},
      {R"({"type":"plugin","id":"a","op":7})", R"(plugin: no "op")"},
      {R"({"type":"plugin","op":"nope"})", R"(plugin: unknown op "nope")"},
      {R"({"type":"pause"})", ""},
  });
}

TEST(SchemaValidation, TextsThatAreNotJson) {
  // The last two texts are well formed, but 1e999 does not fit a double, so the parser itself
  // gives up. In the loadProject text that comes before any complaint about the empty records
  // object.
  const std::vector<std::string> texts{"", "  \r\n", "{", R"({"type":"pause"} x)", R"({"type":"pause"} // c)",
                                       R"({"type":"pause",})", R"({"type":"seek","beat":1e999})",
                                       R"({"type":"loadProject","epoch":1e999,"rev":1,"records":{}})"};
  for (const auto& text : texts) {
    const std::string refusal = refusalOf(text);
    // rfind with position 0 can match only at the start, so this is a prefix test; the library's
    // wording after it is left open.
    EXPECT_EQ(refusal.rfind("message: not JSON (", 0), 0u) << text << " -> " << refusal;
    EXPECT_EQ(refusal.back(), ')') << text;
  }
  EXPECT_NE(refusalOf(R"({"type":"seek","beat":1e999})").find("number overflow"), std::string::npos);
}

// A parse error quotes what it read of the token at fault; of a long one only its first 100 bytes.
TEST(SchemaValidation, AParseErrorQuotesAtMostAHundredBytesOfItsInput) {
  // Builds the expected refusal from the library's own error text, so the rows for short tokens
  // state that the text passes through unchanged without spelling it out.
  const auto libraryText = [](const std::string& text) {
    try {
      const nlohmann::json parsed = nlohmann::json::parse(text);
    } catch (const nlohmann::json::exception& error) {
      return "message: not JSON (" + std::string(error.what()) + ")";
    }
    return std::string();
  };
  // These 5 bytes come before each long token and count in the expected columns: 5, the opening
  // quote and 1048576 x's make 1048582 bytes, so the missing closing quote is noticed at column
  // 1048583.
  const std::string member = R"({"a":)";
  const std::string digits(1 << 20, '7');
  // 1 followed by 400 zeros is 1e400, above the largest double of about 1.8e308.
  const std::string hugeNumber = "1" + std::string(400, '0');
  const std::string unterminated = R"(syntax error while parsing value - invalid string: missing closing quote)";
  // The limit of 100 bytes includes the opening quote of a string. A quote and 99 x's are exactly
  // 100 bytes and stay whole; anything longer is cut and gets "...". In the last row a quote and
  // 98 x's make 99 bytes, and the two-byte character would end at 101, so the cut falls back to
  // 99.
  const std::vector<Case> cases{
      // Short quotes stay the library's own text.
      {R"({"type":"pause","a":"abc)", libraryText(R"({"type":"pause","a":"abc)")},
      {R"({"type":"seek","beat":1e999})", libraryText(R"({"type":"seek","beat":1e999})")},
      {member + '"' + std::string(99, 'x'), libraryText(member + '"' + std::string(99, 'x'))},
      // An unterminated string of a megabyte.
      {member + '"' + std::string(1 << 20, 'x'),
       "message: not JSON ([json.exception.parse_error.101] parse error at line 1, column 1048583: " + unterminated +
           "; last read: '\"" + std::string(99, 'x') + "...')"},
      // A number of a megabyte whose fraction has no digit, and one beyond a double.
      {member + digits + ".x",
       "message: not JSON ([json.exception.parse_error.101] parse error at line 1, column 1048583: syntax error "
       "while parsing value - invalid number; expected digit after '.'; last read: '" + digits.substr(0, 100) +
           "...')"},
      {member + hugeNumber + "}",
       "message: not JSON ([json.exception.out_of_range.406] number overflow parsing '" + hugeNumber.substr(0, 100) +
           "...')"},
      // The cut never splits a character: the two bytes of U+00E9 are the 100th and 101st.
      {member + '"' + std::string(98, 'x') + "\xC3\xA9" + std::string(50, 'x'),
       "message: not JSON ([json.exception.parse_error.101] parse error at line 1, column 157: " + unterminated +
           "; last read: '\"" + std::string(98, 'x') + "...')"},
  };
  expectRefusals(cases);
}

// Nothing but JSON white space may follow the document, on the whole parse and on the record path
// alike; a NUL byte is no end of the text.
TEST(SchemaValidation, BytesAfterTheDocumentAreNotJson) {
  // Both record messages are valid as they stand, so a refusal below can come only from the bytes
  // added after them.
  const std::string records = R"({"type":"applyRecords","epoch":1,"baseRev":0,"rev":1,"removes":[],)"
                              R"("upserts":[{"table":"audio","key":"a","record":{"n":1}}]})";
  const std::string load = R"({"type":"loadProject","epoch":1,"rev":1,)"
                           R"("records":{"removes":[],"upserts":[{"table":"audio","key":"a","record":{}}]}})";
  for (const std::string& message : {std::string(R"({"type":"pause"})"), records, load}) {
    // Samples with a NUL are built with an explicit length, since a std::string made from a plain
    // literal would end at the NUL and add nothing or too little. The no-break space and the form
    // feed stand for bytes that other definitions of white space accept but JSON does not.
    for (const std::string& after : {std::string("\0garbage", 8), std::string("\0", 1), std::string(" \0", 2),
                                     std::string("\0{}", 3), std::string("\x01"), std::string("\xC2\xA0"),
                                     std::string("\f"), std::string("}")}) {
      const std::string refusal = refusalOf(message + after);
      EXPECT_EQ(refusal.rfind("message: not JSON (", 0), 0u) << message << " then " << after.size() << " bytes -> " << refusal;
      // parseRecordMessage does not refuse the text itself; it returns an empty result, and the
      // refusal checked above comes from the whole parse.
      EXPECT_FALSE(parseRecordMessage(message + after)) << "the record path leaves it to the whole parse";
    }
    // The four white space characters of JSON may follow any of the three messages.
    EXPECT_EQ(refusalOf(message + " \t\r\n"), "") << message;
  }
}

// An object with as many members as fields found has no unknown member only when no name is
// listed twice; the search for unknown members must still run for a list that repeats one.
TEST(SchemaValidation, UnknownMembersBesideFieldsFoundAsOftenAsTheObjectHasMembers) {
  // Runs one check on its own, with "m" as the root of the path, and returns the refusal or an
  // empty string.
  const auto refusal = [](const Check& check, const char* text) {
    try {
      check(nlohmann::json::parse(text), SchemaPath("m"));
    } catch (const BadMessage& error) {
      return std::string(error.what());
    }
    return std::string();
  };
  // With "a" listed twice, the object {"a":1,"b":2} yields two fields found and has two members.
  // Equal counts would suggest that nothing is left over, although "b" was never listed.
  const Check repeated = objectOf({{"a", checkNumber}, {"a", checkNumber}});
  const FieldList repeatedFields{{"a", checkNumber}, {"a", checkNumber}};
  const Check distinct = objectOf({{"a", checkNumber}, optionalField("b", checkNumber)});
  EXPECT_EQ(refusal(repeated, R"({"a":1,"b":2})"), R"(m: unknown field "b")");
  EXPECT_EQ(refusal(repeated, R"({"a":1})"), "");
  EXPECT_EQ(refusal(distinct, R"({"a":1,"b":2})"), "");
  EXPECT_EQ(refusal(distinct, R"({"a":1,"c":2})"), R"(m: unknown field "c")");
  // A member named "type" is not reported as unknown, even though the list does not hold it. The
  // next row shows that it does not hide a real stranger: "c" is still found beside it.
  EXPECT_EQ(refusal(distinct, R"({"a":1,"type":2})"), "");
  EXPECT_EQ(refusal(distinct, R"({"a":1,"b":2,"type":2,"c":3})"), R"(m: unknown field "c")");
  const auto direct = [&](const char* text) {
    try {
      checkFields(nlohmann::json::parse(text), repeatedFields, SchemaPath("m"));
    } catch (const BadMessage& error) {
      return std::string(error.what());
    }
    return std::string();
  };
  // The same repeated list given straight to checkFields, without objectOf around it.
  EXPECT_EQ(direct(R"({"a":1,"b":2})"), R"(m: unknown field "b")");
}

// Missing fields are reported before unknown ones: mute without "muted" is refused for that, and
// "a" and "b" come up only once it is there. Of several unknown members the first by name is
// reported, because nlohmann::json keeps its keys sorted; "a" wins although "b" stands first in
// the text.
TEST(SchemaValidation, FieldListOrderAndUnknownMembers) {
  // The options of play refuse an unknown member, while the renderScope inside the options of
  // render need only be an object: {"x":1} passes there and [] does not.
  expectRefusals({
      {R"({"type":"pause","x":1})", R"(pause: unknown field "x")"},
      {R"({"type":"mute","lane":1,"b":1,"a":2})", R"(mute: missing "muted")"},
      {R"({"type":"mute","lane":1,"muted":true,"b":1,"a":2})", R"(mute: unknown field "a")"},
      {R"({"type":"mute","muted":"x","lane":"y"})", "mute.lane: not an integer"},
      {R"({"type":"play","options":{"type":"nested"}})", ""},
      {R"({"type":"play","options":{"bogus":1}})", R"(play.options: unknown field "bogus")"},
      {R"({"type":"play","options":[]})", "play.options: not an object"},
      {R"({"type":"play","options":{"startBeat":"1"}})", "play.options.startBeat: not a number"},
      {R"({"type":"render","id":"r","mode":"export","epoch":1,"rev":2,"options":{"startBeat":"a"}})",
       "render.options.startBeat: not a number"},
      {R"({"type":"render","id":"r","mode":"export","epoch":1,"rev":2,"options":{"startBeat":-4,"renderScope":{"x":1}}})",
       ""},
      {R"({"type":"render","id":"r","mode":"export","epoch":1,"rev":2,"options":{"renderScope":[]}})",
       "render.options.renderScope: not an object"},
      {R"({"type":"render","id":"r","epoch":1,"rev":2})", R"(render: missing "mode")"},
      {R"({"type":"render","id":"r","mode":"live","epoch":1,"rev":2})", R"(render.mode: unknown value "live")"},
      {R"({"type":"setLoop"})", R"(setLoop: missing "loop")"},
  });
}

// An integer is judged by how it is written as well as by its value: 2.0 is refused. The limits
// are tested on both sides, 9223372036854775807 against one more for 64 bits, and -2147483648 and
// 2147483647 against one beyond for the protocol versions. 18446744073709551615 must not wrap
// round to -1 and pass as a signed number. Fields with a lower bound give one refusal for a wrong
// type, a value below 1 and a value too large.
TEST(SchemaValidation, BasicValueChecks) {
  expectRefusals({
      {R"({"type":"skipAutomation","lane":-5})", ""},
      {R"({"type":"skipAutomation","lane":2.0})", "skipAutomation.lane: not an integer"},
      {R"({"type":"skipAutomation","lane":"1"})", "skipAutomation.lane: not an integer"},
      {R"({"type":"skipAutomation","lane":9223372036854775807})", ""},
      {R"({"type":"skipAutomation","lane":9223372036854775808})", "skipAutomation.lane: not an integer"},
      {R"({"type":"seek","beat":7})", ""},
      {R"({"type":"seek","beat":null})", "seek.beat: not a number"},
      {R"({"type":"seek","beat":"1"})", "seek.beat: not a number"},
      {R"({"type":"cancel","id":5})", "cancel.id: not a string"},
      {R"({"type":"mute","lane":1,"muted":1})", "mute.muted: not a boolean"},
      {R"({"type":"hello","protocol":{"min":1,"max":2},"appVersion":"1","registry":[]})",
       "hello.registry: not an object"},
      {R"({"type":"hello","protocol":{"min":3.0,"max":2},"appVersion":"1"})", "hello.protocol.min: not an integer"},
      {R"({"type":"hello","protocol":{"min":-2147483648,"max":2147483647},"appVersion":"1"})", ""},
      {R"({"type":"hello","protocol":{"min":1,"max":2147483648},"appVersion":"1"})",
       "hello.protocol.max: not an integer"},
      {R"({"type":"hello","protocol":{"min":-2147483649,"max":2},"appVersion":"1"})",
       "hello.protocol.min: not an integer"},
      {R"({"type":"decode","id":"d","path":"p","sampleRate":0})", "decode.sampleRate: not an integer >= 1"},
      {R"({"type":"decode","id":"d","path":"p","sampleRate":-3})", "decode.sampleRate: not an integer >= 1"},
      {R"({"type":"decode","id":"d","path":"p","sampleRate":44100.0})", "decode.sampleRate: not an integer >= 1"},
      {R"({"type":"decode","id":"d","path":"p","sampleRate":18446744073709551615})",
       "decode.sampleRate: not an integer >= 1"},
      {R"({"type":"decode","id":"d","path":"relative","sampleRate":48000})", ""},
      {R"({"type":"waveform","id":"w","path":"p","peaks":{"count":0}})", "waveform.peaks.count: not an integer >= 1"},
      {R"({"type":"memory","id":"m","owners":18446744073709551615})", "memory.owners: not an integer"},
  });
}

TEST(SchemaValidation, ChunksAndRecordTables) {
  // Left open after "chunks":, so each row adds its own value and the closing brace.
  const std::string source = R"({"type":"sourceIndex","audio":"a","sourceKey":"k","chunkVersion":1,"sampleRate":44100,)"
                             R"("originalSampleCount":100,"chunks":)";
  // A fault inside a chunk is reported for the whole chunk, by its index, without naming the
  // element; wrong length and wrong type share one text. Integers too large for 64 bits, such as
  // the sampleRate of 4294967296000000000000, are parsed as doubles and so are refused as
  // non-integers. Table names are case-sensitive: "audio" and "jingles" pass, and "Audio" is
  // refused at index 2.
  expectRefusals({
      {source + "[[1,2,3,4,5],[-1,0,9223372036854775807,4,5]]}", ""},
      {source + "[[1,2,3,4,5],[1,2,3,4]]}", "sourceIndex.chunks[1]: not an array of 5 integers"},
      {source + "[[1,2,3,4,5,6]]}", "sourceIndex.chunks[0]: not an array of 5 integers"},
      {source + "[[1,2,3.5,4,5]]}", "sourceIndex.chunks[0]: not an array of 5 integers"},
      {source + "[[1,2,9223372036854775808,4,5]]}", "sourceIndex.chunks[0]: not an array of 5 integers"},
      {source + "{}}", "sourceIndex.chunks: not an array"},
      {R"({"type":"sourceIndex","audio":"a","sourceKey":"k","chunkVersion":1,"sampleRate":4294967296000000000000,)"
       R"("originalSampleCount":1,"chunks":[]})",
       "sourceIndex.sampleRate: not an integer"},
      {R"({"type":"applyRecords","epoch":1,"baseRev":1,"rev":2,"removes":[],"upserts":[)"
       R"({"table":"audio","key":"a","record":{}},{"table":"jingles","key":"b","record":{}},)"
       R"({"table":"Audio","key":"c","record":{}}]})",
       "applyRecords.upserts[2].table: not a record table"},
      {R"({"type":"applyRecords","epoch":1,"baseRev":1,"rev":2,"upserts":[],"removes":[{"table":5,"key":"a"}]})",
       "applyRecords.removes[0].table: not a record table"},
      {R"({"type":"applyRecords","epoch":1,"baseRev":1,"rev":2,"upserts":[],"removes":[{"table":"audio"}]})",
       R"(applyRecords.removes[0]: missing "key")"},
      {R"({"type":"loadProject","epoch":1,"rev":1,"records":{"upserts":[]}})", R"(loadProject.records: missing "removes")"},
      {R"({"type":"loadProject","epoch":1,"rev":1,"records":{"upserts":[{"table":"audio","key":"a","record":null}],"removes":[]}})",
       "loadProject.records.upserts[0].record: not an object"},
      {R"({"type":"loadProject","epoch":1,"rev":1,"records":{"upserts":[{"table":"audio","key":"a","record":[1]}],"removes":[]}})",
       "loadProject.records.upserts[0].record: not an object"},
      {R"({"type":"loadProject","epoch":1,"rev":1,"records":{"upserts":[{"table":"audio","key":"a","record":{},"extra":1}],"removes":[]}})",
       R"(loadProject.records.upserts[0]: unknown field "extra")"},
      {R"({"type":"loadProject","epoch":9223372036854775808,"rev":1,"records":{"upserts":[],"removes":[]}})",
       "loadProject.epoch: not an integer"},
      {R"({"type":"applyRecords","epoch":1,"baseRev":-9223372036854775809,"rev":2,"upserts":[],"removes":[]})",
       "applyRecords.baseRev: not an integer"},
  });
}

TEST(SchemaValidation, RenderOutput) {
  // Wraps the output object in an otherwise valid render message.
  const auto render = [](const std::string& output) {
    return R"({"type":"render","id":"r","mode":"export","epoch":1,"rev":2,"output":)" + output + "}";
  };
  expectRefusals({
      {render(R"({"path":"/x.wav","format":"wav","bitDepth":24,"bitrate":320})"), ""},
      {render(R"({"path":"\\x.wav","format":"flac"})"), ""},
      {render(R"({"path":"C:/x.wav","format":"wav"})"), ""},
      {render(R"({"path":"c:\\x.wav","format":"wav"})"), ""},
      {render(R"({"path":"C:","format":"wav"})"), "render.output.path: not an absolute path"},
      {render(R"({"path":"C:x.wav","format":"wav"})"), "render.output.path: not an absolute path"},
      {render(R"({"path":"x.wav","format":"wav"})"), "render.output.path: not an absolute path"},
      {render(R"({"path":"","format":"wav"})"), "render.output.path: not an absolute path"},
      {render(R"({"path":5,"format":"wav"})"), "render.output.path: not an absolute path"},
      {render(R"({"path":"/x","format":"ogg"})"), R"(render.output.format: unknown value "ogg")"},
      {render(R"({"path":"/x","format":"wav","bitDepth":20})"), "render.output.bitDepth: not 16, 24 or 32"},
      {render(R"({"path":"/x","format":"wav","bitDepth":24.0})"), "render.output.bitDepth: not 16, 24 or 32"},
      {render(R"({"path":"/x","format":"mp3","bitrate":0})"), "render.output.bitrate: not an integer >= 1"},
      {render(R"({"format":"wav"})"), R"(render.output: missing "path")"},
      {render(R"({"path":"/x.mp4","format":"mp4"})"), R"(render.output: missing "video" (format mp4))"},
      {render(R"({"path":"/x.mp4","format":"mp4","video":{"w":1}})"), ""},
      {render(R"({"path":"/x.mp4","format":"mp4","video":5})"), "render.output.video: not an object"},
      {render(R"({"path":"/x.wav","format":"wav","video":{}})"), "render.output.video: only for format mp4"},
      {render(R"({"path":"/x.mp4","format":"mp4","x":1})"), R"(render.output: unknown field "x")"},
      {render(R"([])"), "render.output: not an object"},
      {R"({"type":"render","id":"r","mode":"export","epoch":1,"rev":2,"window":0})", "render.window: not an integer >= 1"},
  });
}

TEST(SchemaValidation, NestedObjectsAndChoices) {
  // A null loop is a value of its own and is accepted, unlike a missing one. The keys of solos are
  // free and become part of the path; only their values come from a fixed set. They are visited in
  // sorted order, so "a" is reported although the bad "b" comes first in the text. A value of the
  // wrong type is refused as "not a string" before it is compared with the choices.
  expectRefusals({
      {R"({"type":"setLoop","loop":null})", ""},
      {R"({"type":"setLoop","loop":{"startBeat":1}})", R"(setLoop.loop: missing "endBeat")"},
      {R"({"type":"setLoop","loop":{"startBeat":1,"endBeat":"2"}})", "setLoop.loop.endBeat: not a number"},
      {R"({"type":"setLoop","loop":5})", "setLoop.loop: not an object"},
      {R"({"type":"stemSolos","solos":{"a":"virtual-stems-bass","b":"virtual-stems-vocals"}})", ""},
      {R"({"type":"stemSolos","solos":{"lead":"drums"}})", R"(stemSolos.solos.lead: unknown value "drums")"},
      {R"({"type":"stemSolos","solos":{"b":"x","a":5}})", "stemSolos.solos.a: not a string"},
      {R"({"type":"stemSolos","solos":[]})", "stemSolos.solos: not an object"},
      {R"({"type":"subscribeTelemetry","id":1,"controls":[{"lane":1,"control":"c"},{"lane":"x","control":"c"}]})",
       "subscribeTelemetry.controls[1].lane: not an integer"},
      {R"({"type":"subscribeTelemetry","id":"1"})", "subscribeTelemetry.id: not an integer"},
      {R"({"type":"stemsSeparate","audioKey":"a","stemType":"stems-slow"})",
       R"(stemsSeparate.stemType: unknown value "stems-slow")"},
      {R"({"type":"streamingSession","provider":"beatport","environment":"dev","folder":"f","signedIn":true,"generation":1})",
       R"(streamingSession.environment: unknown value "dev")"},
      {R"({"type":"profile","id":"p","action":5})", "profile.action: not a string"},
      {R"({"type":"preview","kind":"beat","beat":1,"extra":true})", R"(preview: unknown field "extra")"},
  });
}

TEST(SchemaValidation, PluginOperations) {
  // Once the op is known it joins the path, so even the missing "id" is reported under
  // plugin.getPluginState. Null is accepted only where a field allows it: pluginId and
  // pluginDescription of loadPlugin take it, "hidden" does not. Each op has its own field list,
  // which is why "channel" is unknown to hideAllPluginGuis.
  expectRefusals({
      {R"({"type":"plugin","id":"a","op":"loadPlugin","channel":1,"pluginName":"n","pluginFormat":"VST3",)"
       R"("pluginId":null,"pluginDescription":null})",
       ""},
      {R"({"type":"plugin","id":"a","op":"loadPlugin","channel":1,"pluginName":"n","pluginFormat":"AU"})",
       R"(plugin.loadPlugin.pluginFormat: unknown value "AU")"},
      {R"({"type":"plugin","id":"a","op":"loadPlugin","channel":1,"pluginName":"n","pluginFormat":"VST3","pluginId":3})",
       "plugin.loadPlugin.pluginId: not a string"},
      {R"({"type":"plugin","id":"a","op":"loadPlugin","channel":1,"pluginName":"n","pluginFormat":"VST3",)"
       R"("pluginDescription":"d"})",
       "plugin.loadPlugin.pluginDescription: not an object"},
      {R"({"type":"plugin","op":"getPluginState","channel":1,"pluginId":"p"})", R"(plugin.getPluginState: missing "id")"},
      {R"({"type":"plugin","id":"a","op":"setParameters","channel":1,"parameterChanges":[)"
       R"({"pluginId":"p","parameterId":"q","value":1},{"pluginId":"p","parameterId":"q","value":"x"}]})",
       "plugin.setParameters.parameterChanges[1].value: not a number"},
      {R"({"type":"plugin","id":"a","op":"hideAllPluginGuis","channel":1})",
       R"(plugin.hideAllPluginGuis: unknown field "channel")"},
      {R"({"type":"plugin","id":"a","op":"setPluginEditorsHidden","hidden":null})",
       "plugin.setPluginEditorsHidden.hidden: not a boolean"},
      {R"({"type":"plugin","id":"a","op":"setPluginGuiVisibility","channel":1,"pluginId":"p"})",
       R"(plugin.setPluginGuiVisibility: missing "visible")"},
  });
}

}  // namespace
}  // namespace tessaro::audio_engine::host
