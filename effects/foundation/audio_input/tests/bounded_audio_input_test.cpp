// WAV headers through the bounded readers as the decoders and the asset loader make them: the channel
// counts that JUCE's readers can lay out are read, larger claims and XML chunks that are not UTF-8
// anywhere on JUCE's walk over the chunks are refused and logged, and what JUCE never reads does not
// count; LIST chunks that run past the input's end are cut off before JUCE walks them.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <juce_audio_formats/juce_audio_formats.h>

#include "effects/foundation/audio_input/bounded_audio_input.h"
#include "effects/playback/tests/log_capture.h"

namespace {

// Puts the lowest byte first: 44100 is 0xac44, so four bytes give 44 ac 00 00. Higher bytes that
// do not fit are dropped, and `bytes` may be at most 8, the width of the shifted value.
std::string littleEndian(std::uint64_t value, int bytes) {
  std::string out;
  for (int k = 0; k < bytes; ++k) out += char((value >> (8 * k)) & 0xff);
  return out;
}

// The id must have four characters. The length field counts the body alone, while an odd body is
// followed by a null pad byte: chunk("junk", "j") states 1 but takes 4 + 4 + 1 + 1 = 10 bytes.
std::string chunk(const std::string& id, const std::string& body) {
  return id + littleEndian(body.size(), 4) + body + (body.size() % 2 == 1 ? std::string(1, '\0') : "");
}

// 16-bit PCM, plain or WAVE_FORMAT_EXTENSIBLE without a channel mask.
std::string formatChunk(int channels, bool extensible) {
  // Sixteen bytes of fields: format tag, channels, sample rate, bytes per second, bytes per frame
  // and bits. Two channels give 2 * 2 = 4 bytes per frame and 44100 * 4 = 176400 per second, so
  // the header agrees with itself at any channel count used here.
  std::string body = littleEndian(extensible ? 0xfffe : 1, 2) + littleEndian(std::uint64_t(channels), 2) +
                     littleEndian(44100, 4) + littleEndian(44100u * 2u * unsigned(channels), 4) +
                     littleEndian(2u * unsigned(channels), 2) + littleEndian(16, 2);
  // Adds the extension's size and its 22 bytes: valid bits (2), channel mask (4) and sub-format
  // (16). The literal's length is given because it holds null bytes, at the first of which a plain
  // C string would end.
  if (extensible)
    body += littleEndian(22, 2) + littleEndian(16, 2) + littleEndian(0, 4) +
            std::string("\x01\x00\x00\x00\x00\x00\x10\x00\x80\x00\x00\xaa\x00\x38\x9b\x71", 16);
  return chunk("fmt ", body);
}

// Four frames of 16-bit samples whatever the channel count, 16 bytes for stereo, which is why the
// tests below expect a length of 4.
std::string dataChunk(int channels) { return chunk("data", std::string(std::size_t(channels) * 2 * 4, '\x01')); }

// The stated size covers "WAVE" and the chunks, not the eight bytes before them. Anything appended
// to the result later therefore lies past the stated end.
std::string riffWave(const std::vector<std::string>& chunks) {
  std::string body = "WAVE";
  for (const std::string& part : chunks) body += part;
  return "RIFF" + littleEndian(body.size(), 4) + body;
}

std::string rf64Wave(int channels) {
  const std::string data = std::string(std::size_t(channels) * 2 * 4, '\x01');
  // The ds64 fields are the whole size, the data size, the sample count and the table length. The
  // whole size is not known yet, so it starts as zero and is filled in at offset 20: 12 bytes of
  // file header plus the 8 of this chunk's id and length.
  const std::string ds64 = chunk("ds64", littleEndian(0, 8) + littleEndian(data.size(), 8) + littleEndian(0, 8) +
                                             littleEndian(0, 4));
  // The data chunk is put together without chunk() because its 32-bit length must be all ones,
  // with the real size in ds64. Its body is even, so it needs no pad byte.
  std::string body = "WAVE" + ds64 + formatChunk(channels, true) + "data" + littleEndian(0xffffffffu, 4) + data;
  std::string file = "RF64" + littleEndian(0xffffffffu, 4) + body;
  // The whole size lives in the ds64 chunk.
  file.replace(20, 8, littleEndian(file.size() - 8, 8));
  return file;
}

// The last argument makes the stream keep its own copy of the bytes, so the reader does not depend
// on the caller's string.
std::unique_ptr<juce::AudioFormatReader> readerOf(juce::AudioFormatManager& formats, const std::string& bytes) {
  return tessaro::createBoundedReader(formats,
                                      std::make_unique<juce::MemoryInputStream>(bytes.data(), bytes.size(), true));
}

// A WAV file as JUCE's writer makes it, with metadata that goes into its axml and iXML chunks.
std::string juceWrittenWave(const juce::StringPairArray& metadata) {
  juce::WavAudioFormat wav;
  auto* out = new juce::MemoryOutputStream();
  juce::MemoryBlock written;
  {
    // Once made, the writer owns `out` and deletes it, so `out` must not be used after this scope.
    std::unique_ptr<juce::AudioFormatWriter> writer(wav.createWriterFor(out, 44100, 1, 16, metadata, 0));
    if (writer == nullptr) return {};
    juce::AudioBuffer<float> block(1, 4);
    block.clear();
    writer->writeFromAudioSampleBuffer(block, 0, 4);
    // The flush brings the header in line with the frames written. The bytes are then copied out
    // while the writer, and with it the stream, is still alive.
    writer->flush();
    written = out->getMemoryBlock();
  }
  return std::string(static_cast<const char*>(written.getData()), written.getSize());
}

TEST(BoundedAudioInput, WavHeadersThatJuceMishandlesAreRefused) {
  juce::AudioFormatManager formats;
  formats.registerBasicFormats();
  const std::string info = chunk("LIST", "INFO" + chunk("INAM", "Room"));
  // The 300-channel format chunk is appended after the RIFF size was worked out, so it lies
  // outside the stated file and must not count against it.
  std::string pastStatedEnd = riffWave({formatChunk(2, false), dataChunk(2)});
  pastStatedEnd += formatChunk(300, true);
  const std::string isrc = "<ebucore:ebuCoreMain><ebucore:coreMetadata><ebucore:identifier><dc:identifier>ISRC:";
  const std::string isrcEnd = "</dc:identifier></ebucore:identifier></ebucore:coreMetadata></ebucore:ebuCoreMain>";
  const std::string aswg = "<BWFXML><ASWG><project>";
  const std::string aswgEnd = "</project></ASWG></BWFXML>";
  juce::StringPairArray metadata;
  metadata.set(juce::WavAudioFormat::internationalStandardRecordingCode, "GBAYE0601498");
  metadata.set(juce::WavAudioFormat::aswgProject, juce::String(juce::CharPointer_UTF8("Caf\xc3\xa9")));
  // The two checks below make sure that the writer really produced both XML chunks; without them
  // the case would pass and prove nothing about XML.
  const std::string juceWritten = juceWrittenWave(metadata);
  ASSERT_NE(juceWritten.find("iXML"), std::string::npos);
  ASSERT_NE(juceWritten.find("axml"), std::string::npos);
  // Cue texts in a LIST adtl chunk: JUCE reads each text to the input's end when its sub-chunk's
  // length does not hold the fields before it.
  const auto cueList = [](const std::string& subChunks) {
    // The LIST's own length is right, so the input is not cut before it and the sub-chunks have to
    // be judged by the header check instead.
    return riffWave({formatChunk(1, false), dataChunk(1), chunk("LIST", "adtl" + subChunks)});
  };
  std::string emptyLabels;
  // Each label is a bare eight-byte header, with no room for the four-byte cue number that should
  // come before its text.
  for (int index = 0; index < 64; ++index) emptyLabels += "labl" + littleEndian(0, 4);
  // Sub-chunks that must be accepted, one at the very limit: the note's 4 bytes hold the cue
  // number and an empty text. The region has 4 + 4 + 4 + 8 = 20 bytes of fields before "Verse", so
  // its length is 25.
  const std::string cueTexts = chunk("labl", littleEndian(1, 4) + "Intro") + chunk("note", littleEndian(1, 4)) +
                               chunk("ltxt", littleEndian(1, 4) + littleEndian(4, 4) + "rgn " + std::string(8, '\0') +
                                                 "Verse");
  struct Case {
    const char* name;
    std::string bytes;
    const char* refusal;  // none: read with `channels`
    int channels;
  };
  // The cases come in pairs around each limit. 128 channels pass and 129 do not. XML text ends at
  // its first null byte, so a form cut short before it is refused while a stray 0xff after it is
  // ignored. A length of 4294967295 plus its pad byte wraps to 0 in 32 bits, and 2147483648 is one
  // more than an int holds. The region of 8 bytes falls short of its 20 bytes of fields.
  const Case cases[] = {
      {"stereo", riffWave({formatChunk(2, false), dataChunk(2)}), nullptr, 2},
      {"128 discrete channels", riffWave({formatChunk(128, true), dataChunk(128)}), nullptr, 128},
      {"129 discrete channels", riffWave({formatChunk(129, true), dataChunk(129)}),
       "its WAV header claims 129 channels, more than 128", 0},
      {"300 discrete channels", riffWave({formatChunk(300, true), dataChunk(300)}),
       "its WAV header claims 300 channels, more than 128", 0},
      {"200 channels of plain PCM", riffWave({formatChunk(200, false), dataChunk(200)}),
       "its WAV header claims 200 channels, more than 128", 0},
      {"a second format chunk after others",
       riffWave({formatChunk(2, false), info, formatChunk(300, true), dataChunk(2)}),
       "its WAV header claims 300 channels, more than 128", 0},
      {"RF64 with 300 channels", rf64Wave(300), "its WAV header claims 300 channels, more than 128", 0},
      {"RF64 with 6 channels", rf64Wave(6), nullptr, 6},
      {"a format chunk past the stated end", pastStatedEnd, nullptr, 2},
      {"axml with bytes that are no UTF-8",
       riffWave({formatChunk(1, false), dataChunk(1), chunk("axml", isrc + std::string(40, '\xff') + isrcEnd)}),
       "its WAV axml chunk is not UTF-8 text", 0},
      {"iXML with an overlong form",
       riffWave({formatChunk(1, false), chunk("iXML", aswg + "\xc0\xaf" + aswgEnd), dataChunk(1)}),
       "its WAV iXML chunk is not UTF-8 text", 0},
      {"iXML cut inside a form, then null bytes",
       riffWave({formatChunk(1, false), dataChunk(1), chunk("iXML", aswg + "\xe2\x82" + std::string(8, '\0'))}),
       "its WAV iXML chunk is not UTF-8 text", 0},
      {"iXML in UTF-8 with null bytes after its text",
       riffWave({formatChunk(1, false), dataChunk(1), chunk("iXML", aswg + "\xe2\x82\xac" + aswgEnd +
                                                                      std::string(8, '\0') + "\xff")}),
       nullptr, 1},
      {"axml and iXML as JUCE writes them", juceWritten, nullptr, 1},
      {"cue labels, notes and regions", cueList(cueTexts), nullptr, 1},
      {"cue labels of no length", cueList(emptyLabels), "its WAV labl chunk's length 0 does not hold its fields", 0},
      {"a cue note whose length wraps with its pad byte",
       cueList(cueTexts + "note" + littleEndian(0xffffffffu, 4) + littleEndian(1, 4) + "Outro"),
       "its WAV note chunk's length 4294967295 does not hold its fields", 0},
      {"a cue label longer than an int",
       cueList("labl" + littleEndian(0x80000000u, 4) + littleEndian(1, 4) + "Intro"),
       "its WAV labl chunk's length 2147483648 does not hold its fields", 0},
      {"a cue region shorter than its fields", cueList(chunk("ltxt", littleEndian(1, 4) + littleEndian(4, 4))),
       "its WAV ltxt chunk's length 8 does not hold its fields", 0},
  };
  for (const Case& entry : cases) {
    SCOPED_TRACE(entry.name);
    // A new capture for each case keeps one case's refusal out of the next one's count.
    const LogCapture log;
    const std::unique_ptr<juce::AudioFormatReader> reader = readerOf(formats, entry.bytes);
    if (entry.refusal == nullptr) {
      ASSERT_NE(reader, nullptr);
      EXPECT_EQ(reader->numChannels, unsigned(entry.channels));
      EXPECT_EQ(reader->lengthInSamples, 4);
      EXPECT_EQ(log.count("Audio file refused"), 0);
    } else {
      EXPECT_EQ(reader, nullptr);
      // Exactly one line: a refused input is logged once and not offered again.
      EXPECT_EQ(log.count("Audio file refused, " + juce::String(entry.refusal)), 1);
    }
  }
}

// JUCE's reader walks a LIST chunk's sub-chunks until the chunk's claimed end, which it never
// reaches once the input has ended.
TEST(BoundedAudioInput, WavListChunksRunningPastTheEndEndTheInputBeforeThem) {
  juce::AudioFormatManager formats;
  formats.registerBasicFormats();
  const std::string labels = "adtl" + chunk("labl", littleEndian(1, 4) + "Intro");
  // Claims 4096 bytes but brings 22: "adtl" and a label of 8 + 9 + 1 bytes.
  const std::string runaway = "LIST" + littleEndian(4096, 4) + labels;
  std::string tinyChunks;
  // Ten bytes each, 50000 in all. The walk must step over every one to find the bad LIST, so a
  // limit on the number of chunks looked at would fail here.
  for (int index = 0; index < 5000; ++index) tinyChunks += chunk("junk", "j");
  struct Case {
    const char* name;
    std::string bytes;
  };
  // In the second case the LIST states 22 + 1 = 23 bytes and all are there, but the odd length
  // calls for a pad byte. Counted with it, the chunk ends one byte past the input and is cut like
  // the others.
  const Case cases[] = {
      {"claims more than the input holds", riffWave({formatChunk(1, false), dataChunk(1), runaway})},
      {"ends the input without its pad byte",
       riffWave({formatChunk(1, false), dataChunk(1), "LIST" + littleEndian(labels.size() + 1, 4) + labels + "x"})},
      {"after thousands of small chunks", riffWave({formatChunk(1, false), dataChunk(1), tinyChunks, runaway})},
  };
  for (const Case& entry : cases) {
    SCOPED_TRACE(entry.name);
    const std::unique_ptr<juce::AudioFormatReader> reader = readerOf(formats, entry.bytes);
    ASSERT_NE(reader, nullptr);
    // The audio comes before the cut, so all four frames remain. Returning at all is part of the
    // check, as a reader let into the LIST would not finish.
    EXPECT_EQ(reader->lengthInSamples, 4);
  }
}

TEST(BoundedAudioInput, WavFilesClaimingTooManyChannelsAreRefusedByName) {
  juce::AudioFormatManager formats;
  formats.registerBasicFormats();
  const juce::File folder =
      juce::File::getSpecialLocation(juce::File::tempDirectory).getNonexistentChildFile("tso-audio-input", "");
  ASSERT_TRUE(folder.createDirectory());
  // The overload for files picks formats by extension, so the names must end in .wav for the WAV
  // reader to be tried.
  const juce::File many = folder.getChildFile("many.wav");
  const juce::File stereo = folder.getChildFile("stereo.wav");
  const std::string manyBytes = riffWave({formatChunk(300, true), dataChunk(300)});
  const std::string stereoBytes = riffWave({formatChunk(2, true), dataChunk(2)});
  ASSERT_TRUE(many.replaceWithData(manyBytes.data(), manyBytes.size()));
  ASSERT_TRUE(stereo.replaceWithData(stereoBytes.data(), stereoBytes.size()));
  const LogCapture log;
  EXPECT_EQ(tessaro::createBoundedReader(formats, many), nullptr);
  // A refusal ends the search at once instead of moving on to the next format, so there is one
  // line for the file.
  EXPECT_EQ(log.count("Audio file refused, its WAV header claims 300 channels, more than 128"), 1);
  // The same extensible header with two channels opens, so it is the channel count that decided
  // above.
  const std::unique_ptr<juce::AudioFormatReader> reader = tessaro::createBoundedReader(formats, stereo);
  ASSERT_NE(reader, nullptr);
  EXPECT_EQ(reader->numChannels, 2u);
  folder.deleteRecursively();
}

}  // namespace
