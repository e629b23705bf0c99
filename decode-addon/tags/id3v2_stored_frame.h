#pragma once
// An ID3v2 frame as stored, from its ID and body, under an ID3v2.4 header without flags, as TagLib's
// frames that it carries without reading them (TagLib::ID3v2::UnknownFrame) take it.
#include <taglib/id3v2synchdata.h>
#include <taglib/tbytevector.h>

inline TagLib::ByteVector id3v2StoredFrame(const TagLib::ByteVector& id, const TagLib::ByteVector& body) {
  TagLib::ByteVector frame(id);
  frame.append(TagLib::ID3v2::SynchData::fromUInt(body.size()));
  frame.append(TagLib::ByteVector(2, '\0'));
  frame.append(body);
  return frame;
}
