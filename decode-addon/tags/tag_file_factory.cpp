/*
 * Builds TagLib file objects over a caller's stream for openTagStream, which hands each bare
 * pointer to a FileRef that then owns it; the stream stays the caller's and must outlive the file.
 */
#include "decode-addon/tags/tag_file_factory.h"

#include <taglib/aifffile.h>
#include <taglib/flacfile.h>
#include <taglib/id3v2framefactory.h>
#include <taglib/wavfile.h>

TagLib::File* TagFileFactory::wav(TagLib::IOStream* stream) {
  return new TagLib::RIFF::WAV::File(stream, true, TagLib::AudioProperties::Average);
}

TagLib::File* TagFileFactory::aiff(TagLib::IOStream* stream) {
  return new TagLib::RIFF::AIFF::File(stream, true, TagLib::AudioProperties::Average);
}

TagLib::File* TagFileFactory::flac(TagLib::IOStream* stream) {
  return new TagLib::FLAC::File(stream, TagLib::ID3v2::FrameFactory::instance(), true, TagLib::AudioProperties::Average);
}
