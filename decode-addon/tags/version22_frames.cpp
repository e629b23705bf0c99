#include "decode-addon/tags/version22_frames.h"

#include <taglib/unknownframe.h>

#include <vector>

#include "decode-addon/tags/id3v2_stored_frame.h"

void keepVersion22Frames(TagLib::ID3v2::Tag* tag) {
  if (tag == nullptr) return;
  // A copy of the pointers: frames are taken out of the tag's list on the way, and a copy of that
  // list would share its ownership of them.
  const std::vector<TagLib::ID3v2::Frame*> frames(tag->frameList().begin(), tag->frameList().end());
  for (TagLib::ID3v2::Frame* frame : frames) {
    auto* unknown = dynamic_cast<TagLib::ID3v2::UnknownFrame*>(frame);
    if (unknown == nullptr || frame->frameID().size() != 3) continue;
    TagLib::ByteVector id("X", 1);
    id.append(frame->frameID());
    const TagLib::ByteVector stored = id3v2StoredFrame(id, unknown->data());
    tag->removeFrame(frame, true);
    tag->addFrame(new TagLib::ID3v2::UnknownFrame(stored));
  }
}
