#pragma once
// Frames of an ID3v2.2 tag that TagLib knows no ID3v2.3 or 2.4 frame for: TagLib keeps their
// three-character IDs, and a save, which writes 2.3 or 2.4, leaves them out, another program's data
// lost by a write of another field. Each is given the ID "X" followed by its own, an experimental ID
// of ID3v2.3 and 2.4 (frame IDs that begin with X, Y or Z are free for anyone's use), with its body as
// it was stored, so that the save keeps it and its old ID can be told from the new.
#include <taglib/id3v2tag.h>

// Renames the tag's frames of three-character IDs as above. Call before the save.
void keepVersion22Frames(TagLib::ID3v2::Tag* tag);
