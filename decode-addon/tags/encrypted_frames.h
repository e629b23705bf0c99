#pragma once
// Whether an ID3v2 frame is stored encrypted. TagLib 1.13 reads each frame's flags into its header,
// which it keeps protected, and saves every frame without them: an encrypted frame would be saved
// as plain data that no reader can decrypt, so a write that would save one is refused.
#include <string>

#include <taglib/id3v2frame.h>
#include <taglib/id3v2tag.h>

inline bool isEncryptedFrame(const TagLib::ID3v2::Frame* frame) {
  // A member pointer named through a class derived from Frame reaches the header of any frame.
  struct HeaderAccess : TagLib::ID3v2::Frame {
    static bool encrypted(const TagLib::ID3v2::Frame* frame) { return (frame->*(&HeaderAccess::header))()->encryption(); }
  };
  return HeaderAccess::encrypted(frame);
}

// The refusal of a save of the tag that names its first encrypted frame; empty when it holds none.
inline std::string encryptedFrameError(const TagLib::ID3v2::Tag* tag) {
  for (const TagLib::ID3v2::Frame* frame : tag->frameList()) {
    if (isEncryptedFrame(frame)) {
      return "Failed to save tags: the encrypted ID3v2 frame \"" +
             std::string(frame->frameID().data(), frame->frameID().size()) + "\" cannot be stored";
    }
  }
  return {};
}
