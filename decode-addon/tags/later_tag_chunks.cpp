/*
 * Carries the later tag chunks of a WAV or AIFF file across a TagLib save, in three steps. The
 * first records those chunks and a rendering of each frame in the first tag; takeWrite compares
 * these with the tag after the fields are set; restore appends the chunks to the saved file. The
 * first tag is held by a plain pointer, so it must live until takeWrite has run.
 */
#include "decode-addon/tags/later_tag_chunks.h"

#include <taglib/aifffile.h>
#include <taglib/textidentificationframe.h>
#include <taglib/urllinkframe.h>
#include <taglib/wavfile.h>

#include <algorithm>
#include <map>
#include <utility>

#include "decode-addon/tags/encrypted_frames.h"
#include "decode-addon/tags/riff_info_lists.h"
#include "decode-addon/tags/version22_frames.h"

namespace {

// What a frame sets: its ID, and for user text and link frames its description too.
std::string nameOf(const TagLib::ID3v2::Frame* frame) {
  std::string name(frame->frameID().data(), frame->frameID().size());
  if (const auto* text = dynamic_cast<const TagLib::ID3v2::UserTextIdentificationFrame*>(frame)) {
    // The NUL separates ID and description, so user text frames with different descriptions count
    // as different names.
    name += '\0' + text->description().to8Bit(true);
  } else if (const auto* link = dynamic_cast<const TagLib::ID3v2::UserUrlLinkFrame*>(frame)) {
    name += '\0' + link->description().to8Bit(true);
  }
  return name;
}

std::vector<std::pair<std::string, TagLib::ByteVector>> renderings(const TagLib::ID3v2::Tag* tag) {
  std::vector<std::pair<std::string, TagLib::ByteVector>> frames;
  for (const TagLib::ID3v2::Frame* frame : tag->frameList()) frames.emplace_back(nameOf(frame), frame->render());
  return frames;
}

bool isTagChunk(const riff::Chunk& chunk) { return chunk.id == "ID3 " || chunk.id == "id3 "; }

}  // namespace

LaterTagChunks LaterTagChunks::of(TagLib::File* file, TagLib::ID3v2::Tag* tag) {
  LaterTagChunks result;
  if (tag == nullptr ||
      (dynamic_cast<TagLib::RIFF::WAV::File*>(file) == nullptr && dynamic_cast<TagLib::RIFF::AIFF::File*>(file) == nullptr)) {
    return result;
  }
  // Walking the chunks and reading their tags moves the file's position, which is put back
  // afterwards.
  const long position = file->tell();
  bool first = true;
  for (const riff::Chunk& chunk : riff::chunksOf(file)) {
    if (!isTagChunk(chunk)) continue;
    if (first) {
      first = false;
      continue;
    }
    // The tag begins 8 bytes into the chunk, behind its name and size.
    Later later{chunk.id, riff::dataOf(file, chunk), std::make_unique<TagLib::ID3v2::Tag>(file, chunk.offset + 8), {}};
    later.unreadable = UnreadableTextFrames::ofStoredTag(later.stored, later.tag.get());
    result.later_.push_back(std::move(later));
  }
  file->seek(position);
  if (!result.later_.empty()) {
    result.first_ = tag;
    result.firstAsRead_ = renderings(tag);
  }
  return result;
}

std::string LaterTagChunks::takeWrite() {
  if (later_.empty()) return {};
  // A name maps to a list because several frames can share it; their number and order count in the
  // comparison.
  std::map<std::string, std::vector<TagLib::ByteVector>> asRead;
  std::map<std::string, std::vector<TagLib::ByteVector>> now;
  for (const auto& [name, rendering] : firstAsRead_) asRead[name].push_back(rendering);
  for (const auto& [name, rendering] : renderings(first_)) now[name].push_back(rendering);
  // A missing name compares as an empty list, so a frame added or removed by the write counts as
  // changed, while a name the first tag never held does not.
  auto changed = [&](const std::string& name) {
    const auto read = asRead.find(name);
    const auto written = now.find(name);
    return (read == asRead.end() ? std::vector<TagLib::ByteVector>() : read->second) !=
           (written == now.end() ? std::vector<TagLib::ByteVector>() : written->second);
  };
  std::string refusal;
  for (Later& later : later_) {
    const std::vector<TagLib::ID3v2::Frame*> frames(later.tag->frameList().begin(), later.tag->frameList().end());
    if (std::none_of(frames.begin(), frames.end(), [&](const TagLib::ID3v2::Frame* frame) { return changed(nameOf(frame)); })) {
      continue;
    }
    // Saved anew, as the first chunk's tag is, with what TagLib would lose of it kept.
    keepVersion22Frames(later.tag.get());
    later.unreadable.restore();
    // The list is copied because removeFrame alters the tag's own, and copied again here because
    // the two calls above may have changed the frames.
    const std::vector<TagLib::ID3v2::Frame*> kept(later.tag->frameList().begin(), later.tag->frameList().end());
    for (TagLib::ID3v2::Frame* frame : kept) {
      if (changed(nameOf(frame))) later.tag->removeFrame(frame, true);
    }
    later.changed = true;
    // Checked after the removal, so an encrypted frame that was taken out causes no refusal. The
    // first refusal is the one returned.
    if (refusal.empty()) refusal = encryptedFrameError(later.tag.get());
  }
  return refusal;
}

bool LaterTagChunks::restore(TagLib::File* file, TagLib::ID3v2::Version version) const {
  if (later_.empty()) return true;
  const long position = file->tell();
  const bool bigEndian = riff::isBigEndian(file);
  bool readable = true;
  for (const Later& later : later_) {
    // A chunk whose last frame was taken out is not written back.
    if (later.changed && later.tag->isEmpty()) continue;
    const TagLib::ByteVector data = later.changed ? later.tag->render(version) : later.stored;
    TagLib::ByteVector chunk = later.name;
    chunk.append(TagLib::ByteVector::fromUInt(data.size(), bigEndian));
    chunk.append(data);
    // The padding is not counted in the size: 5 bytes of data give a size of 5 and a chunk of 14
    // bytes.
    if ((data.size() & 1U) != 0) chunk.append('\0');
    if (!riff::appendChunk(file, chunk)) {
      readable = false;
      break;
    }
  }
  // The outer size is written once, when the chunks are all in place, and not at all after a
  // failed append.
  const bool sized = readable && riff::updateFormSize(file);
  file->seek(position);
  return sized;
}
