#include "engine/codec/ffmpeg/source_file.h"

extern "C" {
#include <libavutil/error.h>
}

#include <cerrno>
#include <chrono>
#include <system_error>
#include <thread>

#include "common/file-replacement/stalled_rewrite.h"
#include "common/long-paths/local_file.h"
#include "engine/codec/ffmpeg/audio_base.h"
#include "engine/codec/ffmpeg/audio_packet_sample.h"
#include "engine/codec/ffmpeg/av_error_text.h"
#include "engine/streaming/registry/stream_registry.h"

namespace tessaro::audio_engine::codec {
namespace {

// Opens of a file that changed while its audio was sampled; each waits for the file to rest first.
constexpr int kHoldAttempts = 3;
// How long a file that keeps changing is looked at again for audio that only moved.
constexpr std::chrono::seconds kLookingAtAChangingFile{60};
// A save in place whose writer is held up part way (on a busy machine) leaves the file still, its
// audio neither where it was nor moved whole, or no audio found at all: such a file is looked at
// again once it has rested this long, and given up only when it is then found just as it was.
constexpr std::chrono::seconds kTornSaveRest{2};

core::FileStamp stampOf(const std::string& path) noexcept {
  try {
    return core::fileStamp(paths::localPath(path));
  } catch (...) {
    return {};
  }
}

// Holds the file that `open` opens (null with errno set when it cannot), as holdSourceFile says;
// none when the file is lost (ESTALE) and that is no failure to open.
template <typename Open>
std::optional<SourceFile> holdOpened(const std::string& path, Open&& open, bool lostIsNone) {
  for (int attempt = 1;; ++attempt) {
    std::shared_ptr<const media::HeldFile> file;
    try {
      file = open();
    } catch (const files::StalledRewrite&) {
      throw;  // its text names the file and why
    } catch (const std::system_error& error) {
      // A path that is not well-formed UTF-8 (or holds a NUL byte) names no file.
      throw inputOpenFailure(path, stampOf(path), AVERROR(error.code().value()));
    }
    if (!file) {
      if (lostIsNone && errno == ESTALE) return std::nullopt;
      const int code = AVERROR(errno);
      throw inputOpenFailure(path, stampOf(path), code);
    }
    // Before any reader reads it: what its audio holds now is what a later change must leave alone.
    // A change while the sample was taken (a writer that had not finished) may leave a sample of
    // both sides of it, unless every byte the sample read still holds what it got, which the held
    // file looks at: one that does not fails its reads, and the file is opened again once it rests.
    SourceFile source(file);
    AudioPacketSample sample = sampleAudioPackets(file);
    source.audioPackets = std::move(sample.packets);
    source.audio = sample.audio;
    file->relyOn(source.audioPackets);
    // Every read of its audio from now on is relied on too: an overwrite of audio already read is
    // no tag edit. Without its last packets the audio's end is not known, and none is named.
    if (source.audio) file->fingerprintReadsOf(*source.audio);
    if (!file->changed() || attempt == kHoldAttempts) return source;
  }
}

}  // namespace

SourceFile holdSourceFile(const std::string& path, const files::CancelTest& cancelled) {
  if (streaming::isStreamUrl(path)) return SourceFile(path);
  return *holdOpened(path, [&] { return media::HeldFile::open(path, cancelled); }, false);
}

std::optional<SourceFile> holdSameSourceFile(const std::string& path, const media::FileLocator& identity,
                                             const files::CancelTest& cancelled) {
  return holdOpened(path, [&] { return media::HeldFile::openSame(path, identity, cancelled); }, true);
}

std::optional<SourceFile> heldAgainIfMoved(const SourceFile& source, const files::CancelTest& cancelled) {
  if (!source.held || source.audioPackets.empty()) return std::nullopt;
  const auto until = std::chrono::steady_clock::now() + kLookingAtAChangingFile;
  const auto looksAgain = [&] { return std::chrono::steady_clock::now() < until && !(cancelled && cancelled()); };
  // Whether a file found with no audio where it was, nor moved whole, is to be looked at again: once
  // it has rested, unless the look before found it just so.
  std::optional<files::Sha256> foundUnmoved;
  const auto looksAgainAfterRest = [&](const SourceFile& found) {
    const std::optional<files::Sha256> state = found.held->sampleHash();
    if (!state || state == foundUnmoved) return false;
    foundUnmoved = state;
    const auto rested = std::chrono::steady_clock::now() + kTornSaveRest;
    while (std::chrono::steady_clock::now() < rested) {
      if (!looksAgain()) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return looksAgain();
  };
  for (;;) {
    std::optional<SourceFile> again;
    try {
      again = holdSourceFile(source.path, cancelled);
    } catch (const AudioContextException&) {
      return std::nullopt;
    }
    if (!again->held || !again->held->isSameFile(*source.held)) return std::nullopt;
    if (again->audioPackets.empty()) {
      // The tagger's next save moved the audio again while each sample was taken, or the sample
      // met a save part way: the file is looked at once more, as one that changed while it was
      // compared, or, where it stood still, as one found part way through a save.
      if (again->held->changedSinceOpened() ? looksAgain() : looksAgainAfterRest(*again)) continue;
      return std::nullopt;
    }
    const std::int64_t shift = again->audioPackets.front().offset - source.audioPackets.front().offset;
    const bool moved = again->held->holdsMoved(*source.held, source.audioPackets, shift);
    // A file that changed again while it was looked at (a tagger that saves again and again, each
    // save moving the audio) is looked at once more: what was compared may be of two states.
    if (again->held->changedSinceOpened()) {
      if (looksAgain()) continue;
      return std::nullopt;
    }
    if (!moved) {
      if (looksAgainAfterRest(*again)) continue;
      return std::nullopt;
    }
    return again;
  }
}

core::FileStamp stampOf(const media::HeldFile& file) noexcept {
  return core::fileStamp(file.size(), file.modifiedNanoseconds());
}

AudioContextException inputOpenFailure(const std::string& path, const core::FileStamp& stamp, int code) {
  std::string message = "Could not open input file (" + avErrorText(code);
  if (stamp.ok) message += ", " + sizeText(stamp.size);
  message += ", code: " + std::to_string(code) + "): " + path;
  return AudioContextException(message);
}

}  // namespace tessaro::audio_engine::codec
