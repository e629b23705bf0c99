// The trackdecode module: twenty functions on the exports, nineteen asynchronous and the synchronous
// self-test, each created without a name of its own.
#include <exception>

#include <napi.h>

#include "addon-common/addon_registration.h"
#include "decode-addon/decoding/audio_decoder.h"
#include "decode-addon/js/file_write_queue.h"
#include "decode-addon/js/workers/audio_chunk_by_pts_decoder_worker.h"
#include "decode-addon/js/workers/audio_chunk_decoder_worker.h"
#include "decode-addon/js/workers/audio_convert_to_wav_worker.h"
#include "decode-addon/js/workers/audio_decoder_worker.h"
#include "decode-addon/js/workers/audio_duration_worker.h"
#include "decode-addon/js/workers/audio_encoder_worker.h"
#include "decode-addon/js/workers/audio_fingerprint_worker.h"
#include "decode-addon/js/workers/audio_full_preview_worker.h"
#include "decode-addon/js/workers/audio_hash_worker.h"
#include "decode-addon/js/workers/audio_information_worker.h"
#include "decode-addon/js/workers/audio_packet_decoder_worker.h"
#include "decode-addon/js/workers/audio_preview_worker.h"
#include "decode-addon/js/workers/audio_resampler_worker.h"
#include "decode-addon/js/workers/audio_tag_worker.h"
#include "decode-addon/js/workers/audio_waveform_preview_worker.h"

namespace {

// Decodes "audio.aac" from the current directory on the calling thread; a failure becomes a
// JavaScript error instead of a native exception.
Napi::Value testDecode(const Napi::CallbackInfo& info) {
  // The exported functions report failure by throwing Napi::Error, which the Node-API wrapper
  // turns into a JavaScript exception. Both handlers therefore translate what they catch into that
  // type.
  try {
    // The object is a local that dies at the end of the try block; what counts is that its
    // constructor returned. The relative path depends on the directory the process runs in.
    AudioDecoder decoder("audio.aac", 44100);
  } catch (const std::exception& error) {
    throw Napi::Error::New(info.Env(), error.what());
  } catch (...) {
    // Catches what does not derive from std::exception, and so carries no text to pass on.
    throw Napi::Error::New(info.Env(), "Unknown error occurred while decoding audio data");
  }
  // Reached only without an exception, so the result is true or a throw, never false.
  return Napi::Boolean::New(info.Env(), true);
}

// One row of the export table. The entry is a plain function pointer, so it takes a free function
// or a static method, not a lambda with captures.
struct ModuleFunction {
  const char* name;
  Napi::Value (*entry)(const Napi::CallbackInfo&);
};

// The names are the property names that scripts call, so changing one breaks its callers. A new
// export needs only a row here, since init walks the whole table. Names must differ: a second row
// of the same name would replace the first on the exports.
constexpr ModuleFunction kFunctions[] = {
    {"getAudioDuration", AudioDurationWorker::entry},
    {"getAudioPreview", AudioPreviewWorker::entry},
    {"getFullAudioPreview", AudioFullPreviewWorker::entry},
    {"getAudioInformation", AudioInformationWorker::entry},
    {"decodeAudioData", AudioDecoderWorker::entry},
    {"decodePacketAudioData", AudioPacketDecoderWorker::entry},
    {"decodeChunkAudioData", AudioChunkDecoderWorker::entry},
    {"decodeChunkByPts", AudioChunkByPtsDecoderWorker::entry},
    {"getWaveformPreview", AudioWaveformPreviewWorker::entry},
    {"convertToWav", AudioConvertToWavWorker::entry},
    {"testDecode", testDecode},
    {"startEncoder", AudioEncoderWorker::startEntry},
    {"processEncoder", AudioEncoderWorker::processEntry},
    {"flushEncoder", AudioEncoderWorker::flushEntry},
    {"closeEncoder", AudioEncoderWorker::closeEntry},
    {"resampleAudio", AudioResamplerWorker::entry},
    {"writeTags", AudioTagWorker::writeEntry},
    {"readTags", AudioTagWorker::readEntry},
    {"getAudioHash", AudioHashWorker::entry},
    {"getAudioFingerprint", AudioFingerprintWorker::entry},
};

// Sets up one environment: first its write queue, then the functions.
Napi::Object init(Napi::Env env, Napi::Object exports) {
  // The environment owns the queue from here and deletes it at its teardown, so nothing else may
  // delete it. Instance data is a single slot, and another SetInstanceData in this module would
  // displace the queue. It is set before the exports are filled, so no exported function can run
  // without it.
  env.SetInstanceData(new FileWriteQueue);
  for (const ModuleFunction& function : kFunctions) exports.Set(function.name, Napi::Function::New(env, function.entry));
  return exports;
}

}  // namespace

TSO_REGISTER_ADDON(init)
