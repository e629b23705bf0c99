// Conversion of each kind into its typed record: defaults, special readings and kind names.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "engine/protocol/messages/message_from_json.h"
#include "engine/protocol/messages/message_reader.h"
#include "engine/protocol/schema/message_schemas.h"

namespace tessaro::audio_engine::host {
namespace {

// Parses the text and hands back the alternative the test names, so a test can read its fields
// directly.
template <typename Kind>
Kind read(std::string_view text) {
  Message message = parseMessage(text);
  // Puts the JSON text into the report when the kind is wrong. The test is not stopped here, but
  // std::get below then throws std::bad_variant_access.
  EXPECT_EQ(message.index(), kindIndex<Kind>) << text;
  return std::get<Kind>(std::move(message));
}

// The three counts are written out on purpose as numbers: adding a kind or an operation has to be
// matched here.
TEST(MessageKinds, TablesAndNamesCoverEveryKind) {
  EXPECT_EQ(kindCount, 44u);
  EXPECT_EQ(messageSchemas().size(), 44u);
  EXPECT_EQ(pluginOpSchemas().size(), 14u);
  for (std::size_t index = 0; index < kindCount; ++index) {
    // Looks each name up in the schema table, so a kind that was named without getting a schema
    // gives a count of 0.
    EXPECT_EQ(messageSchemas().count(kindNames[index]), 1u) << kindNames[index];
  }
  EXPECT_EQ(kindName(Play{}), "play");
  EXPECT_EQ(kindName(StreamingSession{}), "streamingSession");
  EXPECT_EQ(kindName(Hello{}), "hello");
  // Pins a position, counted from 0. It matches the place of "plugin" in the written order of the
  // schema table, and inserting a kind before it shifts the number.
  EXPECT_EQ(kindIndex<PluginRequest>, 25u);
}

TEST(MessageKinds, HelloKeepsRangeAndRegistry) {
  // A negative "min" is valid, since the schema asks only for a signed 32-bit integer.
  const auto hello = read<Hello>(R"({"type":"hello","protocol":{"min":-1,"max":2},"appVersion":"9.1","registry":{"a":[1]}})");
  EXPECT_EQ(hello.protocol, (ProtocolRange{-1, 2}));
  EXPECT_EQ(hello.appVersion, "9.1");
  EXPECT_EQ(hello.registry, nlohmann::json::parse(R"({"a":[1]})"));
  // Covers three edges at once: equal bounds, an empty version text and a registry that was left
  // out.
  EXPECT_FALSE(read<Hello>(R"({"type":"hello","protocol":{"min":2,"max":2},"appVersion":""})").registry);
}

TEST(MessageKinds, RenderOptionalMembers) {
  // Carries just the required members, so the optional ones must come out empty rather than filled
  // with defaults.
  const auto bare = read<Render>(R"({"type":"render","id":"r1","mode":"export","epoch":3,"rev":9})");
  EXPECT_EQ(bare.id, "r1");
  EXPECT_EQ(bare.epoch, 3);
  EXPECT_EQ(bare.rev, 9);
  EXPECT_FALSE(bare.options);
  EXPECT_FALSE(bare.window);
  EXPECT_FALSE(bare.output);

  // The adjacent literals join into one JSON text. It includes "video" because the schema demands
  // it for mp4.
  const auto full = read<Render>(
      R"({"type":"render","id":"r","mode":"export","epoch":1,"rev":2,"window":4096,)"
      R"("options":{"startBeat":8,"fastEq":false,"renderScope":{"kind":"k"}},)"
      R"("output":{"path":"/o.mp4","format":"mp4","bitrate":128,"video":{"width":1280, "title":"Æ"}}})");
  EXPECT_EQ(full.window, 4096);
  ASSERT_TRUE(full.options);
  // Sent as the integer 8 and compared as a floating-point number.
  EXPECT_EQ(full.options->startBeat, 8.0);
  EXPECT_EQ(full.options->fastEq, false);
  EXPECT_FALSE(full.options->automaticVolume);
  EXPECT_EQ(full.options->renderScope, nlohmann::json::parse(R"({"kind":"k"})"));
  ASSERT_TRUE(full.output);
  EXPECT_EQ(full.output->path, "/o.mp4");
  EXPECT_EQ(full.output->format, "mp4");
  EXPECT_FALSE(full.output->bitDepth);
  EXPECT_EQ(full.output->bitrate, 128);
  // The video object is kept as text. Its members come out sorted by name and without the space of
  // the input, and the non-ASCII title is not escaped.
  EXPECT_EQ(full.output->video, std::string(R"({"title":"Æ","width":1280})"));
}

TEST(MessageKinds, EmptyPlayOptionsHoldNothing) {
  const auto play = read<Play>(R"({"type":"play","options":{}})");
  // An empty options object is still present, unlike the absent one tested below; the two must
  // stay distinguishable.
  ASSERT_TRUE(play.options);
  EXPECT_EQ(*play.options, PlayOptions{});
  EXPECT_FALSE(read<Play>(R"({"type":"play","beat":3})").options);
  EXPECT_EQ(read<Play>(R"({"type":"play","beat":3})").beat, 3.0);
}

TEST(MessageKinds, DefaultsFilledIn) {
  const auto load = read<PreviewLoad>(R"({"type":"previewLoad","path":"/a.mp3"})");
  // Left-out members take their defaults here: the range 0 to 1, with play on. "at" has no default
  // and stays empty.
  EXPECT_EQ(load.start, 0.0);
  EXPECT_EQ(load.end, 1.0);
  EXPECT_TRUE(load.play);
  EXPECT_FALSE(load.at);
  const auto given = read<PreviewLoad>(R"({"type":"previewLoad","path":"p","start":0.25,"end":2,"play":false,"at":1})");
  // Each given value differs from its default, so a member that was ignored would show.
  EXPECT_EQ(given, (PreviewLoad{"p", 0.25, 2.0, false, 1.0}));

  const auto emptyPeaks = read<Waveform>(R"({"type":"waveform","id":"w","path":"p","peaks":{}})");
  // An empty "peaks" object asks for peaks with the defaults 398 and false, whereas leaving
  // "peaks" out asks for none, as the check on a message with only "views" shows.
  EXPECT_EQ(emptyPeaks.peaks, (PeaksRequest{398, false}));
  EXPECT_FALSE(emptyPeaks.views);
  EXPECT_FALSE(read<Waveform>(R"({"type":"waveform","id":"w","path":"p","views":true})").peaks);
  EXPECT_TRUE(read<Waveform>(R"({"type":"waveform","id":"w","path":"p","views":true})").views);
  EXPECT_EQ(read<Waveform>(R"({"type":"waveform","id":"w","path":"p","peaks":{"count":5,"sparse":true}})").peaks,
            (PeaksRequest{5, true}));

  EXPECT_FALSE(read<StemsPrepare>(R"({"type":"stemsPrepare","id":"s"})").allStems);
  // "toBeat" stays empty when only "fromBeat" is sent; the two are independent.
  EXPECT_EQ(read<StemsPrepare>(R"({"type":"stemsPrepare","id":"s","allStems":true,"fromBeat":4})"),
            (StemsPrepare{"s", 4.0, std::nullopt, true}));
  // Left-out device texts become empty strings, not empty optionals.
  EXPECT_EQ(read<SetOutputDevice>(R"({"type":"setOutputDevice"})"), (SetOutputDevice{"", ""}));
  EXPECT_EQ(read<SetOutputDevice>(R"({"type":"setOutputDevice","deviceType":"ALSA"})"), (SetOutputDevice{"", "ALSA"}));
}

TEST(MessageKinds, LoopsSolosChunksAndTelemetry) {
  // A null loop is a valid message and yields an empty loop.
  EXPECT_FALSE(read<SetLoop>(R"({"type":"setLoop","loop":null})").loop);
  EXPECT_EQ(read<SetLoop>(R"({"type":"setLoop","loop":{"startBeat":4,"endBeat":8.5}})").loop, (BeatRange{4.0, 8.5}));

  const auto solos = read<StemSolos>(R"({"type":"stemSolos","solos":{"b":"virtual-stems-bass","a":"virtual-stems-vocals"}})");
  ASSERT_EQ(solos.solos.size(), 2u);
  // The input lists b before a, so this shows that the solos are ordered by name.
  EXPECT_EQ(solos.solos.begin()->first, "a");
  EXPECT_EQ(solos.solos.at("b"), "virtual-stems-bass");

  const auto index = read<SourceIndex>(
      R"({"type":"sourceIndex","audio":"a","sourceKey":"k","chunkVersion":2,"sampleRate":48000,)"
      R"("originalSampleCount":9007199254740993,"chunks":[[1,-2,9223372036854775807,-9223372036854775808,5]]})");
  // 9007199254740993 is 2^53 + 1, which a double cannot hold; a detour through floating point
  // would give 9007199254740992.
  EXPECT_EQ(index.originalSampleCount, 9007199254740993);
  ASSERT_EQ(index.chunks.size(), 1u);
  // The third and fourth numbers are the two ends of the signed 64-bit range, and both must arrive
  // unchanged.
  EXPECT_EQ(index.chunks[0], (SourceChunk{1, -2, INT64_MAX, INT64_MIN, 5}));

  const auto telemetry = read<SubscribeTelemetry>(
      R"({"type":"subscribeTelemetry","id":7,"controls":[{"lane":2,"control":"volume"},{"lane":0,"control":"eq"}]})");
  EXPECT_EQ(telemetry.id, 7);
  ASSERT_TRUE(telemetry.controls);
  // Controls keep the order of the message: lane 2 comes before lane 0.
  EXPECT_EQ(*telemetry.controls, (std::vector<TelemetryControl>{{2, "volume"}, {0, "eq"}}));
  EXPECT_FALSE(telemetry.tap);
  EXPECT_FALSE(read<SubscribeTelemetry>(R"({"type":"subscribeTelemetry","id":1})").controls);
}

TEST(MessageKinds, PluginParamsAreTheOperationMembers) {
  const auto hidden = read<PluginRequest>(R"({"type":"plugin","id":"p1","op":"setPluginEditorsHidden","hidden":true})");
  EXPECT_EQ(hidden.id, "p1");
  EXPECT_EQ(hidden.op, "setPluginEditorsHidden");
  // "type", "id" and "op" are taken out, leaving only the members that belong to the operation.
  EXPECT_EQ(hidden.params, nlohmann::json::parse(R"({"hidden":true})"));
  const auto none = read<PluginRequest>(R"({"type":"plugin","id":"p2","op":"restartPluginHost"})");
  // Without such members the params are an empty object, not null.
  EXPECT_EQ(none.params, nlohmann::json::object());
}

TEST(MessageKinds, NumbersAndIntegers) {
  const auto seek = read<Seek>(R"({"type":"seek","beat":4,"alignment":0.5})");
  EXPECT_EQ(seek.beat, 4.0);
  EXPECT_FALSE(seek.align);
  EXPECT_EQ(seek.alignment, 0.5);
  // Shows that a lane may be negative and that a large value such as 1e300 passes through.
  EXPECT_EQ(read<Override>(R"({"type":"override","lane":-2,"control":"c","value":1e300})"),
            (Override{-2, "c", 1e300}));
  EXPECT_EQ(read<Metronome>(R"({"type":"metronome","enabled":true,"beatsPerBar":3})"),
            (Metronome{true, std::nullopt, 3}));
  EXPECT_EQ(read<StreamingSession>(R"({"type":"streamingSession","provider":"beatport","environment":"staging",)"
                                   R"("folder":"/d","signedIn":false,"generation":12})"),
            (StreamingSession{"beatport", "staging", "/d", std::nullopt, false, 12}));
  EXPECT_EQ(read<Memory>(R"({"type":"memory","id":"m","owners":20})"), (Memory{"m", 20}));
}

TEST(MessageKinds, RecordChangesOfTheFullPath) {
  // Converts an already parsed JSON value through messageFromJson, unlike the other tests, which
  // start from text through parseMessage.
  const auto apply = messageFromJson(nlohmann::json::parse(
      R"({"type":"applyRecords","epoch":1,"baseRev":4,"rev":5,"upserts":[{"table":"mixData","key":"m","record":{"x":1}}],)"
      R"("removes":[{"table":"audio","key":"a"},{"table":"jingles","key":"j"}]})"));
  const auto& records = std::get<ApplyRecords>(apply).records;
  ASSERT_EQ(records.upserts.size(), 1u);
  EXPECT_EQ(records.upserts[0].table, model::Table::mixData);
  EXPECT_EQ(records.upserts[0].key, "m");
  EXPECT_EQ(records.upserts[0].record, nlohmann::json::parse(R"({"x":1})"));
  // On this path the record is held as parsed JSON and its text form stays empty.
  EXPECT_TRUE(records.upserts[0].recordText.empty());
  ASSERT_EQ(records.removes.size(), 2u);
  // The second entry is checked, so both the order and the lookup of a further table name are
  // covered.
  EXPECT_EQ(records.removes[1].table, model::Table::jingles);
  EXPECT_EQ(records.removes[1].key, "j");
}

}  // namespace
}  // namespace tessaro::audio_engine::host
