#pragma once
// What a reader of a source opens: the source's file as its owner holds it open (every reader then
// reads the one file that was opened, whatever its name names by now), or a path that each reader
// opens for itself (a stream URL, or a file nobody holds).
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/media-input/held_file.h"
#include "engine/codec/ffmpeg/audio_context_exception.h"
#include "engine/core/system/files.h"

namespace tessaro::audio_engine::codec {

struct SourceFile {
  SourceFile(std::string sourcePath) : path(std::move(sourcePath)) {}
  SourceFile(const char* sourcePath) : path(sourcePath) {}
  SourceFile(std::shared_ptr<const media::HeldFile> file) : path(file->path()), held(std::move(file)) {}

  std::string path;
  std::shared_ptr<const media::HeldFile> held;  // null: opened by path
  // Where the sample of its audio packets lay that the held file relies on; empty when none was
  // taken.
  std::vector<media::HeldFile::Range> audioPackets;
  // The audio whose reads the held file fingerprints: from the first sampled packet to the end of
  // the last; none when the sample did not find the last packets.
  std::optional<media::HeldFile::Range> audio;
};

// Holds the file at a UTF-8 path open for all its readers, relying on a sample of its audio
// packets (audio_packet_sample.h) and fingerprinting every read of the audio from its first
// sampled packet to the end of its last (media::HeldFile::fingerprintReadsOf); a stream URL stays a
// path. A file that changed while its sample
// was taken is opened again, once it rests, a few times at most. A rewrite in place by another is
// waited for while it shows progress (media::HeldFile::open), and until `cancelled` says so. Throws
// AudioContextException "Could not open input file (...)" as a reader's own opening does (also
// where `cancelled` ended the wait), and files::StalledRewrite, naming the file, where another's
// rewrite in place of it shows no progress.
SourceFile holdSourceFile(const std::string& path, const files::CancelTest& cancelled = {});
// The same for the file that `identity` names, found at the path or, renamed meanwhile, under its
// new name in the path's folder (its texts still name the path); none when it is in neither place
// (moved to another folder, removed or replaced).
std::optional<SourceFile> holdSameSourceFile(const std::string& path, const media::FileLocator& identity,
                                             const files::CancelTest& cancelled = {});

// The held source's file opened again as it is now, when a change only moved its audio within it
// (a tag rewritten in place that grew or shrank before the audio): the same file (device and
// inode), whose sampled audio packets hold what they held, all moved by one distance. None when
// its audio changed, when the path leads to another file or none, and for a source not held.
// A file found part way through a save (its audio neither where it was nor moved whole) is looked
// at again once it has rested a while, and given up only when it is then found as it was.
// `cancelled` is given to the file opened again, as to holdSourceFile, and ends the looks again.
std::optional<SourceFile> heldAgainIfMoved(const SourceFile& source, const files::CancelTest& cancelled = {});

// The stamp of a held file as it was opened, as core::fileStamp gives it for a path.
core::FileStamp stampOf(const media::HeldFile& file) noexcept;

// "Could not open input file (<FFmpeg's text>[, <size>], code: <code>): <path>"
AudioContextException inputOpenFailure(const std::string& path, const core::FileStamp& stamp, int code);

}  // namespace tessaro::audio_engine::codec
