// The record store: all-or-nothing change sets, numbered snapshots, copy-on-write tables, refused
// records and shared beat lists. Upserts go in both as parsed values and as raw text.
#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "engine/core/memory/memory_report.h"
#include "engine/model/store/invalid_records.h"
#include "engine/model/store/record_reader.h"
#include "engine/model/store/record_store.h"
#include "testing/limits/limited_child.h"

namespace tessaro::audio_engine::model {
namespace {

// The two ways a record can enter the store: as a JSON value already parsed, or as its raw text.
enum class Path { value, text };

void PrintTo(Path path, std::ostream* out) { *out << (path == Path::value ? "value" : "text"); }

// Fills only the member its path uses and leaves the other at its default. The value path parses
// here and throws on malformed JSON, so tests of malformed texts must ask for Path::text.
RecordUpsert upsert(Table table, std::string key, const std::string& json, Path path) {
  RecordUpsert result;
  result.table = table;
  result.key = std::move(key);
  if (path == Path::value) {
    result.record = nlohmann::json::parse(json);
  } else {
    result.recordText = json;
  }
  return result;
}

// Leaves the removes empty; tests that need some set them on the result.
ChangeSet upserts(std::vector<RecordUpsert> list) {
  ChangeSet changes;
  changes.upserts = std::move(list);
  return changes;
}

// Gives the refusal's text, or "accepted", in which case the store has really changed and its
// revision moved on. Only InvalidRecords is caught, so an exception of another type fails the test
// instead of passing for a refusal.
std::string refusal(RecordStore& store, ChangeSet changes) {
  try {
    store.apply(std::move(changes));
  } catch (const InvalidRecords& error) {
    return error.what();
  }
  return "accepted";
}

// Runs each test once per path, with a new store at revision 0 each time.
class RecordStoreOnPath : public ::testing::TestWithParam<Path> {
protected:
  RecordUpsert up(Table table, std::string key, const std::string& json) {
    return upsert(table, std::move(key), json, GetParam());
  }
  RecordStore store;
};

TEST_P(RecordStoreOnPath, EmptyChangeSetMakesARevisionSharingEveryTable) {
  EXPECT_EQ(store.revision(), 0u);
  const auto before = store.snapshot();
  EXPECT_EQ(store.apply({}), 1u);
  const auto after = store.snapshot();
  EXPECT_EQ(after->revision, 1u);
  // These compare pointers, not contents: an unchanged table must be the very same object in both
  // snapshots, not an equal copy.
  EXPECT_EQ(after->project, before->project);
  EXPECT_EQ(after->mixData, before->mixData);
  EXPECT_EQ(after->automations, before->automations);
  EXPECT_EQ(after->trackStructures, before->trackStructures);
  EXPECT_EQ(after->jingles, before->jingles);
  EXPECT_EQ(after->autoEffects, before->autoEffects);
  EXPECT_EQ(after->trackEffects, before->trackEffects);
  EXPECT_EQ(after->audio, before->audio);
  // A table that was never written is the shared empty table of its record type.
  EXPECT_EQ(after->audio, emptyTable<AudioRecord>());
  // Another store and another table still give the same pointer, since autoEffects and
  // trackEffects hold the same record type.
  EXPECT_EQ(RecordStore().snapshot()->autoEffects, after->trackEffects);
}

TEST_P(RecordStoreOnPath, LoadReplacesEverything) {
  store.apply(upserts({up(Table::mixData, "m1", "{}"), up(Table::jingles, "j1", "{}")}));
  // A load replaces the contents but goes on counting: the apply above made revision 1, so this is
  // 2.
  EXPECT_EQ(store.load(upserts({up(Table::project, "project", R"({"name": "p"})"), up(Table::audio, "t1", "{}")})),
            2u);
  const auto snapshot = store.snapshot();
  // The load names neither mixData nor jingles, and that alone empties them.
  EXPECT_TRUE(snapshot->mixData->empty());
  EXPECT_TRUE(snapshot->jingles->empty());
  // Stops the test here if the table is empty, as begin() must not be dereferenced then.
  ASSERT_EQ(snapshot->audio->size(), 1u);
  EXPECT_EQ(snapshot->audio->begin()->first, "t1");
  ASSERT_NE(snapshot->projectRecord(), nullptr);
  EXPECT_EQ(snapshot->projectRecord()->name, "p");
}

TEST_P(RecordStoreOnPath, EmptiedTablesAreTheSharedEmptyTable) {
  store.apply(upserts({up(Table::mixData, "m1", "{}"), up(Table::trackEffects, "e1", "{}")}));
  ChangeSet removal;
  // Removing the last key has to bring back the shared empty table, not leave an empty one of the
  // table's own. The audio entry checks that an unknown key in an already empty table does not
  // cause a copy either.
  removal.removes = {{Table::mixData, "m1"}, {Table::trackEffects, "e1"}, {Table::audio, "nope"}};
  store.apply(std::move(removal));
  EXPECT_EQ(store.snapshot()->mixData, emptyTable<MixDataRecord>());
  EXPECT_EQ(store.snapshot()->trackEffects, emptyTable<EffectRecord>());
  EXPECT_EQ(store.snapshot()->audio, emptyTable<AudioRecord>());

  ChangeSet load = upserts({up(Table::audio, "t1", "{}")});
  // A load may carry removes too; one for a key that the load does not bring has no effect, and
  // jingles stays the shared empty table.
  load.removes = {{Table::jingles, "j1"}};
  store.load(std::move(load));
  EXPECT_EQ(store.snapshot()->jingles, emptyTable<JingleRecord>());
}

TEST_P(RecordStoreOnPath, UpsertsWinOverRemovesWhateverTheirOrder) {
  store.apply(upserts({up(Table::mixData, "m1", R"({"channel": 1})")}));
  // The expected order is removes first, then upserts as listed: m1 is removed, set to channel 2,
  // then to channel 3. Were the remove done last, the table would be empty.
  ChangeSet changes = upserts({up(Table::mixData, "m1", R"({"channel": 2})"), up(Table::mixData, "m1", R"({"channel": 3})")});
  changes.removes = {{Table::mixData, "m1"}};
  store.apply(std::move(changes));
  // The snapshot pointer made on this line is gone at its end. The reference stays good because
  // the store still holds that snapshot, and would not outlast another apply.
  const auto& mixData = *store.snapshot()->mixData;
  ASSERT_EQ(mixData.size(), 1u);
  EXPECT_EQ(mixData.at("m1")->channel, 3);
}

TEST_P(RecordStoreOnPath, RemovesOfUnknownKeysAndTablesStillMakeARevision) {
  store.apply(upserts({up(Table::audio, "t1", "{}")}));
  ChangeSet changes;
  // The tables are numbered 0 to 7, so 9 names none of them. That remove must be passed over, and
  // must not take "t1" out of audio, where the key does exist.
  changes.removes = {{Table::audio, "nope"}, {static_cast<Table>(9), "t1"}};
  EXPECT_EQ(store.apply(std::move(changes)), 2u);
  EXPECT_EQ(store.snapshot()->audio->size(), 1u);
}

TEST_P(RecordStoreOnPath, ChangeSetTouchesOnlyItsTablesAndKeys) {
  store.apply(upserts({up(Table::audio, "t1", "{}"), up(Table::audio, "t2", "{}"), up(Table::mixData, "m1", "{}")}));
  const auto before = store.snapshot();
  store.apply(upserts({up(Table::audio, "t2", R"({"bpm": 90})")}));
  const auto after = store.snapshot();
  EXPECT_EQ(after->mixData, before->mixData);
  // The table that was written is a new object, while the records in it that were not named are
  // shared by pointer with the old table, as the next line checks.
  EXPECT_NE(after->audio, before->audio);
  EXPECT_EQ(after->audio->at("t1"), before->audio->at("t1"));
  EXPECT_EQ(after->audio->at("t2")->bpm, 90);
  // 120 is the bpm of a record whose text gives none, so the old snapshot still has the t2 made
  // from "{}".
  EXPECT_EQ(before->audio->at("t2")->bpm, 120) << "an older snapshot never changes";
  EXPECT_EQ(before->revision, 1u);
}

TEST_P(RecordStoreOnPath, RefusedChangeSetLeavesTheStoreExactlyAsItWas) {
  store.apply(upserts({up(Table::audio, "t0", "{}")}));
  const auto before = store.snapshot();
  // Good records stand before and after the bad m2 and in another table, so a store that wrote as
  // it went would leave t1 or m1 behind.
  EXPECT_EQ(refusal(store, upserts({up(Table::audio, "t1", "{}"), up(Table::mixData, "m1", "{}"),
                                    up(Table::mixData, "m2", "[1, 2]"), up(Table::mixData, "m3", "{}")})),
            "mixData/m2 is not a JSON object");
  // The same snapshot object, not merely an equal one.
  EXPECT_EQ(store.snapshot(), before);
  EXPECT_EQ(store.revision(), 1u);
  EXPECT_EQ(store.apply({}), 2u) << "a refused change set uses up no revision";
}

TEST_P(RecordStoreOnPath, RefusalTexts) {
  // The key is compared with its case, and the refusal quotes the key that was given.
  EXPECT_EQ(refusal(store, upserts({up(Table::project, "Project", "{}")})),
            R"(the project record must use key "project", not "Project")");
  EXPECT_EQ(refusal(store, upserts({up(Table::audio, "", "{}")})), "audio record without a key");
  // With both faults present the record's kind is reported and not the missing key, which shows
  // that the kind is checked first.
  EXPECT_EQ(refusal(store, upserts({up(Table::audio, "", "3")})), "audio/ is not a JSON object");
  EXPECT_EQ(refusal(store, upserts({up(Table::jingles, "j1", "null")})), "jingles/j1 is not a JSON object");
  EXPECT_EQ(store.revision(), 0u);
}

// simdjson 3.0.1 refuses a whole document over an integer beyond 64 bits; such a record must still
// be taken and read exactly as the value path reads it.
TEST_P(RecordStoreOnPath, IntegerBeyond64BitsIsReadLikeAParsedValue) {
  // The member "ignored" holds an oversized integer too. As the fast parser gives up on the whole
  // document, a number in a member that is not read at all matters just as much.
  const std::string json = R"({"sampleRate": 123456789012345678901234, "fileHash": -99999999999999999999999,
                               "beatsPerBar": 3, "ignored": [184467440737095516160]})";
  store.apply(upserts({up(Table::audio, "t1", json)}));
  const AudioRecord& record = *store.snapshot()->audio->at("t1");
  EXPECT_EQ(record.sampleRate, 123456789012345678901234.0);
  // An integer this long is held as a double, so its text has an exponent and not the digits that
  // were given.
  EXPECT_EQ(record.fileIdentity, "-9.999999999999999e+22");
  EXPECT_EQ(record.beatsPerBar, 3);
  EXPECT_TRUE(record.diagnostics.texts.empty());

  // On the text run this compares the two paths. On the value run both stores take the same path
  // and the comparison adds little.
  RecordStore valueStore;
  valueStore.apply(upserts({upsert(Table::audio, "t1", json, Path::value)}));
  EXPECT_TRUE(*valueStore.snapshot()->audio->at("t1") == record);
}

TEST_P(RecordStoreOnPath, EqualBeatListsAreStoredOnce) {
  const std::string beats = R"({"beatData": [{"nr": 1, "time": 0.5}, {"nr": 2, "time": 1.0}]})";
  // Differs from the first list in one number only, 1.25 for 1.0, so sharing must depend on the
  // full contents and not on the length or the first beat.
  const std::string other = R"({"beatData": [{"nr": 1, "time": 0.5}, {"nr": 2, "time": 1.25}]})";
  store.apply(upserts({up(Table::trackStructures, "s1", beats), up(Table::trackStructures, "s2", beats),
                       up(Table::trackStructures, "s3", other), up(Table::audio, "t1", beats)}));
  const auto snapshot = store.snapshot();
  const SharedBeats shared = snapshot->trackStructures->at("s1")->beats;
  // Without this the pointer comparisons below would also pass if every list were null.
  ASSERT_NE(shared, nullptr);
  EXPECT_EQ(snapshot->trackStructures->at("s2")->beats, shared);
  // Sharing reaches across tables: a track structure and an audio record hold the same list.
  EXPECT_EQ(snapshot->audio->at("t1")->beatData.beats, shared);
  EXPECT_NE(snapshot->trackStructures->at("s3")->beats, shared);
}

TEST_P(RecordStoreOnPath, BeatListOutlivedByNoOneIsNotReused) {
  const std::string beats = R"({"beatData": [{"nr": 7, "time": 3.5}]})";
  store.apply(upserts({up(Table::trackStructures, "s1", beats), up(Table::trackStructures, "s2", beats)}));
  // A weak pointer watches the list without keeping it alive. The snapshot used to reach it is
  // released at the end of this line, so the store is left as the only holder.
  const std::weak_ptr<const std::vector<Beat>> old = store.snapshot()->trackStructures->at("s1")->beats;
  ChangeSet removal;
  removal.removes = {{Table::trackStructures, "s1"}, {Table::trackStructures, "s2"}};
  store.apply(std::move(removal));
  // Would fail if the store kept an owning pointer to lists it has seen, which would hold their
  // memory for good.
  EXPECT_TRUE(old.expired());
  // The same contents come back after the old list has died, so the store has to build a new list
  // and not hand out the dead entry.
  store.apply(upserts({up(Table::trackStructures, "s3", beats)}));
  const auto fresh = store.snapshot()->trackStructures->at("s3")->beats;
  ASSERT_NE(fresh, nullptr);
  // The members the text leaves out, the last two here, read as 0.
  EXPECT_EQ(*fresh, (std::vector<Beat>{{7, 3.5, 0, 0}}));
}

TEST_P(RecordStoreOnPath, RecordTextsAroundTheDomLimitReadAlike) {
  const std::string body = R"({"name": "long", "bpm": 100})";
  std::string exact = body;
  // Blanks after the opening brace change the length but not the content: the body is filled up to
  // exactly 1048576 bytes, and the second text has one more, so the two stand on either side of
  // the limit.
  exact.insert(1, 1048576 - body.size(), ' ');
  ASSERT_EQ(exact.size(), 1048576u);
  std::string longer = exact;
  longer.insert(1, 1, ' ');
  store.apply(upserts({up(Table::audio, "a", exact), up(Table::audio, "b", longer)}));
  // Copies, since some members are changed below and the records in the store are const.
  AudioRecord a = *store.snapshot()->audio->at("a");
  AudioRecord b = *store.snapshot()->audio->at("b");
  EXPECT_EQ(a.name, "long");
  EXPECT_EQ(a.bpm, 100);
  // The two records are stored under different keys. The members that can differ for that reason
  // are made equal, so that the comparison covers what was read from the texts.
  b.key = a.key;
  b.beatData.key = a.beatData.key;
  b.fileIdentity = a.fileIdentity;
  EXPECT_TRUE(a == b);
}

TEST_P(RecordStoreOnPath, RecordsAreBookedForAsLongAsTheyLive) {
  // The figures are not tied to one store, so the test only compares differences from a count
  // taken beforehand.
  const auto booked = [] {
    return core::memory::report({}).categories[static_cast<int>(core::memory::Category::records)].heap;
  };
  const auto before = booked();
  {
    // The inner block ends the store's life, and with it the records, before the last count is
    // taken.
    RecordStore local;
    local.apply(upserts({up(Table::audio, "t1", R"({"beatData": [{"nr": 9123}]})"), up(Table::jingles, "j1", "{}")}));
    const auto during = booked();
    EXPECT_EQ(during.count, before.count + 3) << "two records and one beat list";
    // The bytes must grow by more than one bare AudioRecord, because the jingle and the beat list
    // are booked as well.
    EXPECT_GT(during.current, before.current + static_cast<std::int64_t>(sizeof(AudioRecord)));
  }
  EXPECT_EQ(booked().count, before.count);
  EXPECT_EQ(booked().current, before.current);
}

// Every test of the suite runs twice, its name ending in Value or Text.
INSTANTIATE_TEST_SUITE_P(Paths, RecordStoreOnPath, ::testing::Values(Path::value, Path::text),
                         [](const auto& info) { return info.param == Path::value ? "Value" : "Text"; });

TEST(RecordStore, TextsThatNeitherParserTakesAreRefused) {
  RecordStore store;
  // In order: a leading zero, a point without digits after it, an integer beyond 64 bits in a text
  // without its closing brace, a byte that is not UTF-8, and no text at all. The third is passed
  // on to the second parser because of the integer and has to be refused there.
  for (const char* text : {R"({"bpm": 01})", R"({"bpm": 1.})", R"({"bpm": 123456789012345678901234)",
                           "{\"name\": \"\xff\"}", ""}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(refusal(store, upserts({upsert(Table::audio, "t1", text, Path::text)})), "audio/t1 is not a JSON object");
  }
  EXPECT_EQ(store.revision(), 0u);
}

// A number beyond the range of a double is no JSON that either parser reads, but the refusal says so
// and names the member, short text or long.
TEST(RecordStore, NumbersOutOfRangeAreRefusedByName) {
  struct Case {
    const char* text;
    const char* refusal;
  };
  // The member path in a refusal leaves out array positions: the second beat's time is named
  // beatData.time, not beatData[1].time. The number is quoted as it was written, -2E+309 included.
  // A number too small for a double, 1e-400, is no error.
  const Case cases[] = {
      {R"({"bpm": 1e400})", "audio/t1.bpm is a number out of range: 1e400"},
      {R"({"bpm": -2E+309, "name": "x"})", "audio/t1.bpm is a number out of range: -2E+309"},
      {R"({"name": "x", "beatData": [{"nr": 1, "time": 0.5}, {"nr": 2, "time": 1e999}]})",
       "audio/t1.beatData.time is a number out of range: 1e999"},
      {R"({"bpmLine": [[{"value": 1e400}]]})", "audio/t1.bpmLine.value is a number out of range: 1e400"},
      {R"({"bpm": 1e-400})", "accepted"},
  };
  for (const Case& c : cases) {
    for (const bool beyondDomLimit : {false, true}) {
      std::string text = c.text;
      // Blanks after the opening brace push the text past 1 MiB without changing what it says, so
      // both routes must give the same refusal.
      if (beyondDomLimit) text.insert(1, 1048577, ' ');
      SCOPED_TRACE(std::string(c.text) + (beyondDomLimit ? ", beyond 1 MiB" : ""));
      RecordStore store;
      EXPECT_EQ(refusal(store, upserts({upsert(Table::audio, "t1", text, Path::text)})), c.refusal);
    }
  }
}

// A record text nested `levels` deep (the record's own object is level 1), optionally holding an
// integer beyond 64 bits (which sends the text to the value parser) and padded beyond the DOM limit.
std::string nestedRecord(std::size_t levels, bool bigInteger, bool beyondDomLimit) {
  std::string text = bigInteger ? R"({"big": 123456789012345678901234567890, "mixList": )" : R"({"mixList": )";
  // The record's object is one level and the brackets are the rest, so levels must be at least 1;
  // at 0 the unsigned subtraction would wrap to a huge count.
  text += std::string(levels - 1, '[') + std::string(levels - 1, ']') + "}";
  if (beyondDomLimit) text.insert(1, 1048577, ' ');
  return text;
}

TEST(RecordStore, NestingBeyondTheDomParsersDepthIsRefusedOnEveryRoute) {
  for (const bool bigInteger : {false, true}) {
    for (const bool beyondDomLimit : {false, true}) {
      SCOPED_TRACE(std::string(bigInteger ? "big integer" : "plain") + (beyondDomLimit ? ", beyond 1 MiB" : ""));
      RecordStore store;
      // The deepest text that is still taken: one object and 1023 arrays make 1024 levels.
      EXPECT_EQ(refusal(store, upserts({upsert(Table::project, "project", nestedRecord(1024, bigInteger, beyondDomLimit),
                                               Path::text)})),
                "accepted");
      // Asserted first: a regression that loses the record fails this case instead of crashing the suite.
      const auto snapshot = store.snapshot();
      ASSERT_NE(snapshot->projectRecord(), nullptr);
      // Of the 1024 levels one is the object and one the mixList array itself. Its single element
      // is therefore 1022 arrays deep, and is kept as its JSON text.
      EXPECT_EQ(snapshot->projectRecord()->mixList,
                std::vector<std::string>{nlohmann::json::parse(std::string(1022, '[') + std::string(1022, ']')).dump()});
      // One level more, and the record is refused on each of the four routes.
      EXPECT_EQ(refusal(store, upserts({upsert(Table::project, "project", nestedRecord(1025, bigInteger, beyondDomLimit),
                                               Path::text)})),
                "project/project is not a JSON object");
      // Code that recursed once per level could run out of stack at this depth, so the refusal has
      // to come before any such walk.
      EXPECT_EQ(refusal(store, upserts({upsert(Table::project, "project", nestedRecord(400000, bigInteger, beyondDomLimit),
                                               Path::text)})),
                "project/project is not a JSON object");
      // Of the three change sets only the first was taken.
      EXPECT_EQ(store.revision(), 1u);
    }
  }
}

// An audio record of `beats` beats (a 2.6-hour recording has 20,000), far beyond the DOM limit.
std::string longRecord(std::int32_t beats) {
  std::string text = R"({"name": "long", "bpm": 120, "beatData": [)";
  for (std::int32_t i = 0; i < beats; ++i) {
    if (i > 0) text += ", ";
    // Times are half a second apart and a phrase number covers 32 beats: beat 33 gets time
    // 16.500000 and phrase 1.
    text += R"({"nr": )" + std::to_string(i) + R"(, "time": )" + std::to_string(i * 0.5) +
            R"(, "type": 0, "phraseNr": )" + std::to_string(i / 32) + "}";
  }
  return text + "]}";
}

// Long record texts take the parsed-value path; a record of many beats parses in linear time (a
// parse callback walked the enclosing array at every beat's end: 80,000 beats took 3.6 s) and reads
// as the same text parsed by nlohmann-json reads, or is refused with the same text.
TEST(RecordStore, LongRecordTextsParseInLinearTimeWithTheSameResultsAndErrors) {
  // The body reports by the text it returns, empty for success, and collects its failures there
  // instead of using EXPECT.
  tso::testing::expectWithinLimits(
      []() -> std::string {
        const std::string text = longRecord(300000);
        RecordStore store;
        store.apply(upserts({upsert(Table::audio, "a", text, Path::text)}));
        const AudioRecord& read = *store.snapshot()->audio->at("a");
        // The reference result: the same text parsed by nlohmann-json and read without a store.
        // std::get throws if the reader gave a refusal instead of a record.
        const auto expected =
            std::get<std::shared_ptr<const AudioRecord>>(readRecord(Table::audio, "a", nlohmann::json::parse(text)));
        std::string failure;
        if (read.beatData.beats->size() != 300000 || !(read == *expected)) failure += "the record reads otherwise;";
        std::string cut = text;
        // Takes off the closing brace, so that the fault shows only at the very end of the long
        // text.
        cut.pop_back();
        if (refusal(store, upserts({upsert(Table::audio, "b", cut, Path::text)})) != "audio/b is not a JSON object") {
          failure += " a cut text is not refused as it was;";
        }
        return failure;
      },
      rlim_t{2} << 30, 30);
}

TEST(Tables, NamesInTableOrder) {
  // The order must be that of the enumerators, as each position is cast to a Table below and
  // checked in both directions.
  const std::vector<std::string_view> names = {"project", "mixData", "automations", "trackStructures",
                                               "jingles", "autoEffects", "trackEffects", "audio"};
  for (std::size_t index = 0; index < names.size(); ++index) {
    const auto table = static_cast<Table>(index);
    EXPECT_EQ(tableName(table), names[index]);
    EXPECT_EQ(tableFromName(names[index]), table);
  }
  // Names must match exactly: another case, a trailing blank or an empty name gives no table.
  EXPECT_EQ(tableFromName("Audio"), std::nullopt);
  EXPECT_EQ(tableFromName("audio "), std::nullopt);
  EXPECT_EQ(tableFromName(""), std::nullopt);
}

TEST(RecordStore, TextWithoutSparePaddingIsCopied) {
  RecordStore store;
  RecordUpsert tight;
  tight.table = Table::audio;
  tight.key = "t1";
  tight.recordText = R"({"name": "tight"})";
  // simdjson reads some bytes past the end of its input and needs them to be allocated. With the
  // spare capacity given up, the store cannot parse the string in place.
  tight.recordText.shrink_to_fit();
  store.apply(upserts({std::move(tight)}));
  EXPECT_EQ(store.snapshot()->audio->at("t1")->name, "tight");
}

TEST(RecordStore, ReadersSeeWholeSnapshotsWhileCommitsRun) {
  RecordStore store;
  std::atomic<bool> done = false;
  // Takes snapshots without a lock of its own while the main thread commits. The revision may
  // stand still between two looks but must not go back.
  std::thread reader([&] {
    std::uint64_t last = 0;
    while (!done) {
      const auto snapshot = store.snapshot();
      EXPECT_GE(snapshot->revision, last);
      last = snapshot->revision;
      // Every commit writes both tables together.
      EXPECT_EQ(snapshot->mixData->size(), snapshot->jingles->size());
    }
  });
  for (int i = 0; i < 300; ++i) {
    const std::string key = "k" + std::to_string(i);
    // Both upserts go in one change set. As two commits they would let the reader see one table a
    // record ahead of the other.
    store.apply(upserts({upsert(Table::mixData, key, "{}", Path::text), upsert(Table::jingles, key, "{}", Path::text)}));
  }
  // Must come before the join, as the reader loops until it sees the flag.
  done = true;
  reader.join();
  EXPECT_EQ(store.revision(), 300u);
}

}  // namespace
}  // namespace tessaro::audio_engine::model
