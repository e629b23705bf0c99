/*
 * Builds the DAT, EXT and 2EX documents of a track from one waveform analysis and the caller's
 * options, then returns them as objects or Buffers and can write them to disk. The entry points
 * differ only in the Output they pass to generate, which checks the arguments, calls
 * generateAnlzSet and converts its result. Grid and cue options are read before the audio is
 * analysed, so a bad one fails before that work starts.
 */
#include "rekordbox-addon/js/functions/generate_functions.h"

#include <utility>

#include "rekordbox-addon/anlz/framing/anlz_limits.h"
#include "rekordbox-addon/anlz/framing/anlz_writer.h"
#include "rekordbox-addon/audio/decoding/analysis_timeline.h"
#include "rekordbox-addon/audio/waveforms/waveform_run.h"
#include "rekordbox-addon/files/file_access_error.h"
#include "rekordbox-addon/files/file_set_writer.h"
#include "rekordbox-addon/js/functions/waveform_functions.h"
#include "rekordbox-addon/js/inputs/beat_grid_input.h"
#include "rekordbox-addon/js/inputs/cue_input.h"
#include "rekordbox-addon/js/readers/prefix_rule.h"
#include "rekordbox-addon/js/readers/property_readers.h"
#include "rekordbox-addon/js/sections/document_conversion.h"
#include "rekordbox-addon/js/sections/generated_sections.h"
#include "rekordbox-addon/js/sections/section_conversion.h"
#include "rekordbox-addon/usb/cue_sections.h"

namespace tessaro::exporter::rekordbox::js {
namespace {

constexpr std::size_t kDefaultVbrEntries = 401;
const Bytes kHeaderExtra = {0, 0, 0, 1, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0};

// Files returns the documents as objects, just as Documents does, besides writing them; only
// Buffers changes the form of the result.
enum class Output { Documents, Buffers, Files };

AnlzDocument newDocument() {
  AnlzDocument document;
  document.lenHeader = 28;
  document.headerExtra = kHeaderExtra;
  return document;
}

// The `vbrIndex` option element by element: numbers by ToUint32, anything else 0.
std::vector<std::uint32_t> readVbrIndex(const Napi::Object& options) {
  // A missing option or a value that is no array gives 401 zeros, whereas an empty array gives an
  // empty index.
  if (!options.Has("vbrIndex")) return std::vector<std::uint32_t>(kDefaultVbrEntries, 0);
  const Napi::Value value = options.Get("vbrIndex");
  if (!value.IsArray()) return std::vector<std::uint32_t>(kDefaultVbrEntries, 0);
  const auto list = value.As<Napi::Array>();
  const std::uint32_t length = checkedListLength(list, "vbrIndex", kMaxVbrEntries);
  std::vector<std::uint32_t> index;
  // Grown as elements are read, so a sparse array's length alone reserves nothing.
  for (std::uint32_t i = 0; i < length; ++i) {
    const Napi::Value element = list.Get(i);
    // ToUint32 drops the fraction and wraps modulo 2^32: 1.9 becomes 1 and -1 becomes 4294967295.
    index.push_back(element.IsNumber() ? element.As<Napi::Number>().Uint32Value() : 0);
  }
  return index;
}

// A section that the caller describes in part, converted as a section object of its type.
AnlzSection convertedSection(const Napi::Object& object) { return sectionFromJs(object, "section", ""); }

Napi::Value generate(const Napi::CallbackInfo& info, Output output) {
  const Napi::Env env = info.Env();
  const char* prefix = output == Output::Documents ? "generateAnlzDocs: "
                       : output == Output::Buffers ? "generateAnlzBuffers: "
                                                   : "generateAnlzFiles: ";
  // Options follow the audio path directly, except for Files, where `paths` takes index 1 and
  // moves them to index 2.
  std::size_t optionsIndex = 1;
  if (output == Output::Files) {
    if (info.Length() < 2 || !info[0].IsString() || !isObjectLike(info[1])) {
      throw Napi::TypeError::New(env, "expected (audioPath: string, paths: object, [opts])");
    }
    optionsIndex = 2;
  } else if (info.Length() < 1 || !info[0].IsString()) {
    throw Napi::TypeError::New(env, "expected (audioPath: string, [opts])");
  }
  // A missing argument or one that is no object counts as empty options, not as an error.
  const Napi::Object options = isObjectLike(info[optionsIndex]) ? info[optionsIndex].As<Napi::Object>() : Napi::Object::New(env);
  const std::string audioPath = info[0].As<Napi::String>().Utf8Value();

  return withPrefix(env, prefix, [&]() -> Napi::Value {
    // All three documents exist before the first file is written, so a failed analysis leaves the
    // targets untouched.
    AnlzSet set = generateAnlzSet(env, audioPath, options);
    if (output == Output::Files) {
      // Every file goes to a temporary of its own first; only a complete set replaces the targets.
      const auto paths = info[1].As<Napi::Object>();
      FileSetWriter writer;
      try {
        for (const auto& [key, document] : {std::pair{"datPath", &set.dat}, std::pair{"extPath", &set.ext},
                                            std::pair{"ex2Path", &set.ex2}}) {
          // A missing key or a path that is no string leaves that file unwritten; its document is
          // still part of the result.
          if (!paths.Has(key)) continue;
          const Napi::Value path = paths.Get(key);
          if (!path.IsString()) continue;
          writer.write(path.As<Napi::String>().Utf8Value(), serializeDocument(*document));
        }
        writer.commit();
      } catch (const FileAccessError& failure) {
        // Translated inside the lambda, so withPrefix meets a Napi::Error here and not a
        // FileAccessError.
        throw Napi::Error::New(env, failure.what());
      }
    }
    Napi::Object result = Napi::Object::New(env);
    // These are the keys that validateAnlz reads, so the result of generateAnlzBuffers can be
    // passed to it directly.
    for (const auto& [key, document] : {std::pair{"dat", &set.dat}, std::pair{"ext", &set.ext}, std::pair{"ex2", &set.ex2}}) {
      if (output == Output::Buffers) {
        result.Set(key, bytesToBuffer(env, serializeDocument(*document)));
      } else {
        result.Set(key, documentToJs(env, *document));
      }
    }
    result.Set("grid", gridReportToJs(env, set.grid));
    Napi::Object audio = Napi::Object::New(env);
    audio.Set("warnings", warningsToJs(env, set.warnings));
    result.Set("audio", audio);
    return result;
  });
}

}  // namespace

// Checks and analyses PCM that stands on its own: no audio file is consulted, unlike in
// waveformsFromPcm. Argument errors name the `pcm` field themselves, so only the analysis runs
// under withPrefix.
WaveformSet readPcmOption(const Napi::Value& value) {
  const Napi::Env env = value.Env();
  if (!isObjectLike(value)) throw Napi::TypeError::New(env, "pcm must be an object { data: Buffer, sampleRate: number }");
  const auto pcm = value.As<Napi::Object>();
  // The buffer read again after the sample rate is checked again: the rate's conversion may run
  // JavaScript that detaches it, empties it or puts another in its place.
  const auto requireFrames = [&]() {
    const Napi::Value data = pcm.Get("data");
    if (!data.IsBuffer()) throw Napi::TypeError::New(env, "pcm.data must be a Buffer of interleaved int16 stereo samples");
    const std::size_t bytes = bufferView(data).size();
    // A frame is two 16-bit samples, left and right: 8 bytes are two frames, while 6 bytes are
    // refused.
    if (bytes == 0 || bytes % 4 != 0) {
      throw Napi::RangeError::New(env, "pcm.data must hold whole, non-empty int16 stereo frames (4 bytes each)");
    }
    return data;
  };
  // Called for its checks alone, so that a bad Buffer is reported ahead of a bad sample rate.
  requireFrames();
  const std::int32_t rate = checkSampleRate(pcm.Get("sampleRate"), "pcm.sampleRate");
  PcmAudio audio = pcmFromBuffer(requireFrames(), rate);
  // Taken before the lambda moves `audio` away, because it needs the frame count.
  const AnalysisTimeline timeline = plainTimeline(audio.frames(), rate, 1);
  return withPrefix(env, "pcm: ", [&] { return waveformsFromPcmTimeline(std::move(audio), timeline); });
}

// Reads the options, obtains one waveform set and spreads it over the three documents. Sections
// are written in the order they are pushed here. `set.grid` is filled by readBeatGridOption as a
// second result beside the beats.
AnlzSet generateAnlzSet(Napi::Env env, const std::string& audioPath, const Napi::Object& options) {
  AnlzSet set;
  const std::int16_t offset = hasValue(options, "gridOffsetMs") ? readOffsetMs(options.Get("gridOffsetMs"), "gridOffsetMs") : 0;
  const std::vector<BeatGridEntry> beats = readBeatGridOption(options, set.grid);
  const std::vector<CuePoint> cues = readCuesOption(options);
  // With `pcm` present, waveformsFromFile is not called, and audioPath serves only as the default
  // text of the path sections.
  const WaveformSet waveforms = hasValue(options, "pcm") ? readPcmOption(options.Get("pcm")) : waveformsFromFile(audioPath);
  set.warnings = reportItemsOf(waveforms.warnings);

  set.dat = newDocument();
  set.ext = newDocument();
  set.ex2 = newDocument();
  // `path` changes only the text stored in the documents, not where the audio is read from. A
  // value that is no string falls back to audioPath.
  const Napi::Value pathOption = options.Has("path") ? options.Get("path") : env.Undefined();
  const std::string pathText = pathOption.IsString() ? pathOption.As<Napi::String>().Utf8Value() : audioPath;

  // Slots 0 and 1 go into the DAT, slots 2 to 5 into the EXT. When `cues` has a value it decides
  // all six, and the raw cue options are not read.
  std::array<AnlzSection, 6> cueSections = buildCueSections(cues);
  if (!hasValue(options, "cues")) {
    cueSections[0] = readRawCueOption(options, "hotCues", 1);
    cueSections[1] = readRawCueOption(options, "memoryCues", 0);
    // The EXT repeats the two raw DAT sections in slots 2 and 3; the extended forms follow in
    // slots 4 and 5.
    cueSections[2] = cueSections[0];
    cueSections[3] = cueSections[1];
    cueSections[4] = readRawCueExtOption(options, "hotCues2", 1);
    cueSections[5] = readRawCueExtOption(options, "memoryCues2", 0);
  }
  // The size of pwv3 is written as the length in the PWV3, PWV5 and PWV7 headers alike, so the
  // three waveforms must describe the same number of entries, whatever their sizes in bytes.
  const auto detailLength = static_cast<std::uint32_t>(waveforms.pwv3.size());

  set.dat.sections.push_back(buildPathSection(pathText));
  set.dat.sections.push_back(buildVbrSection(readVbrIndex(options)));
  // Without beats neither the DAT nor the EXT gets a grid section. The offset goes into the DAT
  // section only; the EXT section is built from the beats alone.
  if (!beats.empty()) set.dat.sections.push_back(buildBeatGridSection(beats, offset));
  // The header length passed here is 12 plus four bytes for each packed word: two words give 20,
  // three give 24. Adding a word means raising that number too.
  set.dat.sections.push_back(buildRawSection(
      "PWAV", 20, packBigEndianU32({static_cast<std::uint32_t>(waveforms.pwav.size()), 65536}), waveforms.pwav));
  set.dat.sections.push_back(buildRawSection(
      "PWV2", 20, packBigEndianU32({static_cast<std::uint32_t>(waveforms.pwv2.size()), 65536}), waveforms.pwv2));
  set.dat.sections.push_back(cueSections[0]);
  set.dat.sections.push_back(cueSections[1]);

  set.ext.sections.push_back(buildPathSection(pathText));
  set.ext.sections.push_back(buildRawSection("PWV3", 24, packBigEndianU32({1, detailLength, 0x960000}), waveforms.pwv3));
  for (std::size_t i = 2; i < 6; ++i) set.ext.sections.push_back(cueSections[i]);
  if (!beats.empty()) set.ext.sections.push_back(buildExtBeatGridSection(beats));
  set.ext.sections.push_back(buildRawSection("PWV5", 24, packBigEndianU32({2, detailLength, 0x960305}), waveforms.pwv5));
  set.ext.sections.push_back(buildRawSection("PWV4", 24, packBigEndianU32({6, 1200, 0}), waveforms.pwv4));
  if (options.Has("phrases")) {
    const Napi::Value phrases = options.Get("phrases");
    if (phrases.IsArray()) {
      // Built as a JavaScript section object so that sectionFromJs converts the phrases just as it
      // would a section in a caller's document. A `phrases` value that is no array adds no section
      // and raises no error.
      Napi::Object song = Napi::Object::New(env);
      song.Set("fourcc", "PSSI");
      song.Set("lenHeader", 32);
      song.Set("type", "song");
      song.Set("masked", true);
      song.Set("mood", getUint32Or(options, "mood", 1));
      song.Set("bank", getUint32Or(options, "bank", 0));
      song.Set("endBeat", getUint32Or(options, "endBeat", 0));
      song.Set("entries", phrases);
      set.ext.sections.push_back(convertedSection(song));
    }
  }

  set.ex2.sections.push_back(buildPathSection(pathText));
  set.ex2.sections.push_back(buildRawSection("PWV7", 24, packBigEndianU32({3, detailLength, 0x960000}), waveforms.pwv7));
  set.ex2.sections.push_back(buildRawSection("PWV6", 20, packBigEndianU32({3, 1200}), waveforms.pwv6));
  set.ex2.sections.push_back(buildNormCoefSection(waveforms.norm));
  if (options.Has("vocal")) {
    const Napi::Value vocal = options.Get("vocal");
    // As with phrases, a value of another type is passed over silently, and the 2EX then has no
    // PVDI section.
    if (vocal.IsBuffer()) {
      Napi::Object section = Napi::Object::New(env);
      section.Set("fourcc", "PVDI");
      section.Set("lenHeader", 24);
      section.Set("type", "vocal");
      section.Set("data", vocal);
      set.ex2.sections.push_back(convertedSection(section));
    }
  }
  return set;
}

Napi::Value generateAnlzDocs(const Napi::CallbackInfo& info) { return generate(info, Output::Documents); }
Napi::Value generateAnlzBuffers(const Napi::CallbackInfo& info) { return generate(info, Output::Buffers); }
Napi::Value generateAnlzFiles(const Napi::CallbackInfo& info) { return generate(info, Output::Files); }

}  // namespace tessaro::exporter::rekordbox::js
