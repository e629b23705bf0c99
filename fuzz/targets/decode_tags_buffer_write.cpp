// trackdecode's tag writing into a file held in memory, on any bytes: the file is parsed as for
// reading, an album is written, and the ID3v2 frames and the FLAC, Ogg Vorbis and Opus comment fields
// of text TagLib cannot decode or of empty values, the WAV INFO fields it does not read, the ID3v2.2
// frames it knows no later frame for and the later ID3v2 chunks of WAV and AIFF files are found and
// put back, and encrypted frames and MP4 freeform items of mixed value types found; bytes a write
// hands back are read again.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "decode-addon/tags/tag_reader.h"
#include "decode-addon/tags/tag_writer.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  AudioTags tags;
  tags.album = "Fuzzed album";
  std::string error;
  const std::vector<std::uint8_t> written = writeTagsToBuffer(data, size, tags, error, 4);
  if (!error.empty()) return 0;
  std::string readError;
  readTagsFromBuffer(written.data(), written.size(), readError);
  return 0;
}
