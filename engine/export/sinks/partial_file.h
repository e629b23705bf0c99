#pragma once
// The temporary file of an output under its partial name (partialPath), held while the output is
// written: a temporary file of this system's one kind (common/file-replacement) at the name the
// export gives. It is always a file of its own, created new, and locked for as long as it is held,
// so that a second output of the same target is refused instead of writing into the first one's
// file. Whatever an earlier output left at the name is cleared first: a file that nobody holds (a
// crashed export's) and a link are removed by their name only, so the file a link leads to, or
// another name of the same file, keeps its bytes. Nothing found at the name is ever opened for
// writing, followed or truncated. A file dropped unfinished (neither closed nor moved into place)
// is removed.
#include <filesystem>
#include <string>

#include "common/file-replacement/placement_error.h"
#include "common/file-replacement/temporary_file.h"

namespace tessaro::audio_engine::exporter {

// busy, notRegularFile, cannotCreate, cannotClear or cannotLock, with the system's error number.
using PartialFileError = files::TemporaryFileError;

class PartialFile : public files::TemporaryFile {
 public:
  // 0644: everyone may read the finished file, its owner alone write it.
  static constexpr std::filesystem::perms kDefaultPermissions =
      std::filesystem::perms::owner_read | std::filesystem::perms::owner_write | std::filesystem::perms::group_read |
      std::filesystem::perms::others_read;

  // Creates and locks the file at `path` (its folder must exist), with the permissions less the
  // umask. Throws PartialFileError.
  explicit PartialFile(std::filesystem::path path, std::filesystem::perms permissions = kDefaultPermissions)
      : files::TemporaryFile(files::TemporaryFile::atName(std::move(path), permissions)) {}
};

// How a sink words the failures of its temporary file.
enum class SinkWords {
  encoder,  // the audio file sink: "Failed to open output file '<path>': ", as the encoder words its own
  muxer,    // the MP4 writer: "opening: ", "closing: ", as it names its steps
};

// A failure to claim the temporary file at `path`, in the sink's words: "another export is writing
// this file" while a live export holds it, the path + " is not a regular file" for a pipe, folder or
// device there, "cannot lock " + the path + ": " + the system's text where it cannot be locked, the
// opening + "the file left there cannot be replaced: " where what an earlier export left there can
// be neither looked into nor removed (named, so that the user knows what to remove), else the
// opening + the system's text; the system's text always with its negative code, by which the
// session tells whether the user's folder is at fault.
std::string claimFailureText(const PartialFileError& error, const std::filesystem::path& path, SinkWords words);

// A failure to put the finished temporary file in place (files::placeFile), in the sink's words:
// "cannot flush the finished file: " + the system's text (the encoder's) or "closing: " + the text
// with its negative code (the muxer's), else "cannot move the finished file there: " + the text with
// its negative code.
std::string placementFailureText(const files::PlacementError& error, SinkWords words);

}  // namespace tessaro::audio_engine::exporter
