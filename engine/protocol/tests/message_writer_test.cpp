// The writer's exact texts (sorted keys, float forms, defaults written out) and round trips of
// every kind through the reader.
#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "engine/protocol/messages/message_reader.h"
#include "engine/protocol/events/message_writer.h"

namespace tessaro::audio_engine::host {
namespace {

using nlohmann::json;

// Checks the message writer by turning messages into JSON text and comparing it with literals or
// with what the reader makes of that text. Text goes through parseMessage into a Message, through
// messageToJson into a JSON value, and through dump into a string. Literal cases pin that string;
// messages built in code cover states chosen without the reader; the round trips read the output
// again and compare Message values. Record bodies need one extra step before such a comparison,
// because a Message can hold a body either as text or as a parsed value.
std::string written(const Message& message) { return messageToJson(message).dump(); }
// Chains reader and writer, so a wrong result can come from either one. A text that the reader
// refuses throws out of the calling test and fails it.
std::string rewritten(std::string_view text) { return written(parseMessage(text)); }

// Record bodies compare as JSON values: a body kept as text is parsed into its value.
Message withParsedBodies(Message message) {
  // Takes the message by value, so the caller's copy keeps its text bodies. The step is needed
  // because the writer sorts keys: a body read as {"p":"/a","n":1} is written as {"n":1,"p":"/a"},
  // and the two would differ as text although they are the same value.
  const auto parseBodies = [](RecordChanges& changes) {
    for (auto& upsert : changes.upserts) {
      // An empty text means that the body is not held as text. Parsing it would throw, since an
      // empty string is not JSON, and would lose any value already in record.
      if (upsert.recordText.empty()) continue;
      upsert.record = json::parse(upsert.recordText);
      // Both fields take part in the comparison, so the text has to go once its value is stored.
      // Otherwise a body read as text would still differ from the same body read as a value.
      upsert.recordText.clear();
    }
  };
  // These two kinds hold record changes. For the other kinds both get_if calls give null and the
  // message is returned unchanged.
  if (auto* load = std::get_if<LoadProject>(&message)) parseBodies(load->records);
  if (auto* apply = std::get_if<ApplyRecords>(&message)) parseBodies(apply->records);
  return message;
}

// Each pair is an input text and the exact text expected back. Keys come out sorted at each level
// because the JSON object type keeps them ordered. Members held as floating point gain a decimal
// form, so beat 4 becomes 4.0, while an integer such as lane 2 stays 2.
TEST(MessageWriter, ExactTexts) {
  // Defaults go both ways here. A previewLoad with just a path gains start 0.0, end 1.0 and play
  // true, and empty peaks become count 398 with sparse false. An empty deviceName and a false
  // views or allStems are left out instead. An empty controls list is kept, since it differs from
  // a list that was not given. The parameter value 1 stays an integer, unlike the override and
  // seek numbers.
  const std::vector<std::pair<std::string, std::string>> cases{
      {R"({"type":"pause"})", R"({"type":"pause"})"},
      {R"({"type":"stop"})", R"({"type":"stop"})"},
      {R"({"type":"listDevices"})", R"({"type":"listDevices"})"},
      {R"({"type":"previewPause"})", R"({"type":"previewPause"})"},
      {R"({"type":"previewUnload"})", R"({"type":"previewUnload"})"},
      {R"({"type":"mute","muted":true,"lane":2})", R"({"lane":2,"muted":true,"type":"mute"})"},
      {R"({"type":"hello","appVersion":"1.0","protocol":{"min":1,"max":2},"registry":{"z":1,"a":[]}})",
       R"({"appVersion":"1.0","protocol":{"max":2,"min":1},"registry":{"a":[],"z":1},"type":"hello"})"},
      {R"({"type":"setLoop","loop":null})", R"({"loop":null,"type":"setLoop"})"},
      {R"({"type":"setLoop","loop":{"startBeat":4,"endBeat":8.5}})",
       R"({"loop":{"endBeat":8.5,"startBeat":4.0},"type":"setLoop"})"},
      {R"({"type":"previewLoad","path":"/a.mp3"})",
       R"({"end":1.0,"path":"/a.mp3","play":true,"start":0.0,"type":"previewLoad"})"},
      {R"({"type":"waveform","id":"w","path":"p","peaks":{},"views":false})",
       R"({"id":"w","path":"p","peaks":{"count":398,"sparse":false},"type":"waveform"})"},
      {R"({"type":"waveform","id":"w","path":"p","views":true})", R"({"id":"w","path":"p","type":"waveform","views":true})"},
      {R"({"type":"setOutputDevice","deviceName":"","deviceType":"ALSA"})", R"({"deviceType":"ALSA","type":"setOutputDevice"})"},
      {R"({"type":"stemsPrepare","id":"s","allStems":false})", R"({"id":"s","type":"stemsPrepare"})"},
      {R"({"type":"stemsPrepare","id":"s","allStems":true,"toBeat":16})", R"({"allStems":true,"id":"s","toBeat":16.0,"type":"stemsPrepare"})"},
      {R"({"type":"seek","beat":4})", R"({"beat":4.0,"type":"seek"})"},
      {R"({"type":"override","lane":2,"control":"c","value":0.1})", R"({"control":"c","lane":2,"type":"override","value":0.1})"},
      {R"({"type":"render","id":"r","mode":"export","epoch":1,"rev":2,"window":512,"options":{"endBeat":32},)"
       R"("output":{"path":"/o.mp4","format":"mp4","bitDepth":16,"video":{"w":1280,"fps":30,"title":"é"}}})",
       R"({"epoch":1,"id":"r","mode":"export","options":{"endBeat":32.0},"output":{"bitDepth":16,"format":"mp4",)"
       R"("path":"/o.mp4","video":{"fps":30,"title":"é","w":1280}},"rev":2,"type":"render","window":512})"},
      {R"({"type":"plugin","id":"p","op":"setParameters","channel":3,"parameterChanges":[{"value":1,"pluginId":"a","parameterId":"b"}]})",
       R"({"channel":3,"id":"p","op":"setParameters","parameterChanges":[{"parameterId":"b","pluginId":"a","value":1}],"type":"plugin"})"},
      {R"({"type":"applyRecords","epoch":1,"baseRev":1,"rev":2,"upserts":[],"removes":[]})",
       R"({"baseRev":1,"epoch":1,"removes":[],"rev":2,"type":"applyRecords","upserts":[]})"},
      {R"({"type":"loadProject","epoch":1,"rev":2,"records":{"upserts":[],"removes":[]}})",
       R"({"epoch":1,"records":{"removes":[],"upserts":[]},"rev":2,"type":"loadProject"})"},
      {R"({"type":"loadProject","epoch":1,"rev":2,"records":{"removes":[{"table":"jingles","key":"j"}],)"
       R"("upserts":[{"key":"a","table":"audio","record":{ "path" : "/ä.wav", "bpm":128 }}]}})",
       R"({"epoch":1,"records":{"removes":[{"key":"j","table":"jingles"}],"upserts":[{"key":"a","record":)"
       R"({"bpm":128,"path":"/ä.wav"},"table":"audio"}]},"rev":2,"type":"loadProject"})"},
      {R"({"type":"subscribeTelemetry","id":3,"controls":[]})", R"({"controls":[],"id":3,"type":"subscribeTelemetry"})"},
      {R"({"type":"subscribeTelemetry","id":3})", R"({"id":3,"type":"subscribeTelemetry"})"},
      {R"({"type":"sourceIndex","audio":"a","sourceKey":"k","chunkVersion":1,"sampleRate":44100,"originalSampleCount":9,)"
       R"("chunks":[[1,2,3,4,5]]})",
       R"({"audio":"a","chunkVersion":1,"chunks":[[1,2,3,4,5]],"originalSampleCount":9,"sampleRate":44100,"sourceKey":"k","type":"sourceIndex"})"},
      {R"({"type":"stemSolos","solos":{}})", R"({"solos":{},"type":"stemSolos"})"},
  };
  // The input text is added to the failure message, and EXPECT lets the remaining cases run after
  // a mismatch.
  for (const auto& [text, expected] : cases) EXPECT_EQ(rewritten(text), expected) << text;
}

TEST(MessageWriter, MessagesBuiltInCode) {
  // The JSON in the third member repeats id, type and op with other values. The typed members and
  // the kind's own name must win, so "stale", "x" and "y" vanish, while channel, which has no such
  // rival here, passes through.
  PluginRequest request{"typed", "getPluginState", json{{"id", "stale"}, {"type", "x"}, {"op", "y"}, {"channel", 1}}};
  EXPECT_EQ(written(request), R"({"channel":1,"id":"typed","op":"getPluginState","type":"plugin"})");

  LoadProject load;
  load.records.upserts.push_back({model::Table::audio, "a", nullptr, R"({"b":1, "a":"\u00e9"})"});
  EXPECT_EQ(written(load), R"({"epoch":0,"records":{"removes":[],"upserts":[{"key":"a","record":{"a":"é","b":1},"table":"audio"}]},"rev":0,"type":"loadProject"})");
  // A body cut off after its first key. The error must leave the writer, since there is no value
  // that could be written for this record.
  load.records.upserts[0].recordText = R"({"b":)";
  EXPECT_THROW(written(load), json::parse_error);

  Render render;
  // The last member is JSON text as well, here an object that is never closed. It must raise the
  // same kind of error as a broken record body.
  render.output = RenderOutput{"/x.mp4", "mp4", std::nullopt, std::nullopt, std::string("{")};
  EXPECT_THROW(written(render), json::parse_error);

  // Converting this to Hello throws. The emplace below drops the variant's old value before it
  // builds the new one, so a throw in between leaves the variant with no value, a state that
  // ordinary assignment rarely reaches.
  struct FailsToConvert {
    operator Hello() const { throw std::runtime_error("no"); }
  };
  Message valueless;
  EXPECT_THROW(valueless.emplace<Hello>(FailsToConvert{}), std::runtime_error);
  // Stops the test if the variant still holds a value, because the next check would then write an
  // ordinary message and prove nothing.
  ASSERT_TRUE(valueless.valueless_by_exception());
  EXPECT_THROW(messageToJson(valueless), std::bad_variant_access);
}

// One message of every kind, with its optional members given.
const std::vector<std::string>& everyKind() {
  // The order must follow the alternatives of Message, since the test below compares each position
  // with the variant's index. A new kind needs its text inserted at the matching place. Each text
  // must also avoid values that the writer leaves out, such as "views":false, or the comparison
  // with the written value would fail.
  static const std::vector<std::string> texts{
      R"({"type":"hello","protocol":{"min":1,"max":2},"appVersion":"1","registry":{"r":[1,2.5,"x"]}})",
      R"({"type":"loadProject","epoch":3,"rev":4,"records":{"upserts":[{"table":"audio","key":"a","record":{"p":"/a","n":[1,{"x":null}]}},)"
      R"({"table":"project","key":"p","record":{}}],"removes":[{"table":"mixData","key":"m"}]}})",
      R"({"type":"applyRecords","epoch":3,"baseRev":4,"rev":5,"upserts":[{"table":"trackEffects","key":"t","record":{"e":true}}],)"
      R"("removes":[{"table":"autoEffects","key":"x"}]})",
      R"({"type":"render","id":"r","mode":"export","epoch":1,"rev":2,"window":64,"options":{"automaticVolume":true,"fastEq":false,)"
      R"("startBeat":-1,"endBeat":64.5,"elastique":true,"disableEqualizer":false,"disableVst":true,"renderScope":{"kind":"tracks"}},)"
      R"("output":{"path":"C:\\out.mp4","format":"mp4","bitDepth":32,"bitrate":256,"video":{"layers":[{"k":"v"}]}}})",
      R"({"type":"renderAck","id":"r","seq":17})",
      R"({"type":"cancel","id":"r"})",
      R"({"type":"play","beat":12.5,"options":{"fastEq":true},"hqStems":true})",
      R"({"type":"pause"})",
      R"({"type":"stop"})",
      R"({"type":"seek","beat":3,"align":true,"alignment":0.25})",
      R"({"type":"setLoop","loop":{"startBeat":1,"endBeat":2}})",
      R"({"type":"override","lane":1,"control":"volume","value":0.5})",
      R"({"type":"releaseOverride","lane":1,"control":"volume"})",
      R"({"type":"mute","lane":0,"muted":false})",
      R"({"type":"solo","lane":4,"soloed":true})",
      R"({"type":"skipAutomation","lane":9})",
      R"({"type":"stemSolos","solos":{"a":"virtual-stems-drums","b":"virtual-stems-instrumental"}})",
      R"({"type":"outputVolume","value":0.8})",
      R"({"type":"crossfader","value":-1})",
      R"({"type":"metronome","enabled":true,"volume":0.3,"beatsPerBar":4})",
      R"({"type":"preview","kind":"samples","beat":2,"audioKey":"a","startSeconds":1.5,"durationSeconds":3})",
      R"({"type":"subscribeTelemetry","id":2,"tap":false,"controls":[{"lane":1,"control":"c"}],"sourcePositions":true})",
      R"({"type":"listDevices"})",
      R"({"type":"setOutputDevice","deviceName":"out","deviceType":"ALSA"})",
      R"({"type":"automaticVolume","enabled":true})",
      R"({"type":"plugin","id":"p","op":"loadPlugin","channel":2,"pluginName":"Verb","pluginFormat":"VST3","pluginId":null,)"
      R"("pluginDescription":{"uid":"x"}})",
      R"({"type":"previewMode","enabled":true,"align":false,"alignment":1})",
      R"({"type":"waveform","id":"w","path":"/w.flac","peaks":{"count":1000,"sparse":true},"views":true})",
      R"({"type":"decode","id":"d","path":"/d.mp3","sampleRate":22050})",
      R"({"type":"previewLoad","path":"/p.wav","start":0.1,"end":0.9,"play":false,"at":0.5})",
      R"({"type":"previewPlay","at":0.25})",
      R"({"type":"previewPause"})",
      R"({"type":"previewSkip","progress":0.75})",
      R"({"type":"previewUnload"})",
      R"({"type":"stemsConfig","device":"cpu","cacheSizeMB":512,"hqPlayback":true})",
      R"({"type":"stemsSeparate","audioKey":"a","stemType":"mdx-vocals"})",
      R"({"type":"stemsCancel","audioKey":"a","prepareId":"p"})",
      R"({"type":"stemsClear","audioKey":"a"})",
      R"({"type":"stemsPrepare","id":"s","fromBeat":0,"toBeat":32,"allStems":true})",
      R"({"type":"sourceIndex","audio":"/a.m4a","sourceKey":"k","chunkVersion":3,"sampleRate":44100,"originalSampleCount":441000,)"
      R"("chunks":[[0,100,1024,0,1023],[100,200,1024,1024,2047]]})",
      R"({"type":"memory","id":"m","owners":10})",
      R"({"type":"profile","id":"p","action":"start","trace":"/t.json"})",
      R"({"type":"reports","enabled":false})",
      R"({"type":"streamingSession","provider":"beatport","environment":"production","folder":"/f","redirectUri":"app://cb",)"
      R"("signedIn":true,"generation":2})",
  };
  return texts;
}

TEST(MessageWriter, EveryKindReadsBackAsTheSameMessage) {
  // Guards the indexing below and makes a newly added kind fail until it has a text here.
  ASSERT_EQ(everyKind().size(), kindCount);
  for (std::size_t index = 0; index < kindCount; ++index) {
    const std::string& text = everyKind()[index];
    const Message original = parseMessage(text);
    // A text at the wrong position, or one read as another kind, stops the test here, before later
    // checks could pass for the wrong kind.
    ASSERT_EQ(original.index(), index) << text;
    const json writtenValue = messageToJson(original);
    // Compares JSON values, not texts, so key order is ignored and a beat given as 3 equals the
    // written 3.0. A lost member, or one added by the writer, still shows up.
    EXPECT_EQ(writtenValue, json::parse(text)) << "a member was lost or changed: " << text;
    const Message reread = parseMessage(writtenValue.dump());
    // Both sides are normalised because a record body may come back as text with its keys in
    // another order.
    EXPECT_EQ(withParsedBodies(reread), withParsedBodies(original)) << text;
  }
}

TEST(MessageWriter, MinimalMessagesReadBackTheSame) {
  // Here optional members are missing, so the output may hold more than the input: previewLoad
  // comes back with start, end and play. That is why these texts are not compared with what is
  // written.
  const std::vector<std::string> texts{
      R"({"type":"render","id":"r","mode":"export","epoch":1,"rev":2})",
      R"({"type":"play"})",
      R"({"type":"setLoop","loop":null})",
      R"({"type":"waveform","id":"w","path":"p","peaks":{}})",
      R"({"type":"previewLoad","path":"p"})",
      R"({"type":"setOutputDevice"})",
      R"({"type":"stemsCancel"})",
      R"({"type":"plugin","id":"p","op":"hideAllPluginGuis"})",
  };
  for (const auto& text : texts) {
    const Message original = parseMessage(text);
    // Defaults written out by the writer must read back as the values that the reader had filled
    // in itself. For the empty peaks, the second read sees an explicit count of 398 and must give
    // an equal message.
    EXPECT_EQ(parseMessage(written(original)), original) << text;
  }
}

}  // namespace
}  // namespace tessaro::audio_engine::host
