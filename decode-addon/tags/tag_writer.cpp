#include "decode-addon/tags/tag_writer.h"

#include <taglib/aifffile.h>
#include <taglib/attachedpictureframe.h>
#include <taglib/commentsframe.h>
#include <taglib/flacfile.h>
#include <taglib/flacpicture.h>
#include <taglib/generalencapsulatedobjectframe.h>
#include <taglib/id3v1tag.h>
#include <taglib/id3v2framefactory.h>
#include <taglib/id3v2tag.h>
#include <taglib/mp4atom.h>
#include <taglib/mp4file.h>
#include <taglib/mp4tag.h>
#include <taglib/mpegfile.h>
#include <taglib/opusfile.h>
#include <taglib/textidentificationframe.h>
#include <taglib/vorbisfile.h>
#include <taglib/wavfile.h>
#include <taglib/xiphcomment.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "common/atomic-file/atomic_file.h"
#include "common/file-replacement/file_names.h"
#include "common/file-replacement/no_journal_place.h"
#include "common/file-replacement/unmended_rewrite.h"
#include "common/long-paths/local_file.h"
#include "decode-addon/files/file_replacement.h"
#include "decode-addon/files/file_rewrite.h"
#include "decode-addon/tags/byte_buffer_stream.h"
#include "decode-addon/tags/edit_stream.h"
#include "decode-addon/tags/encrypted_frames.h"
#include "decode-addon/tags/later_tag_chunks.h"
#include "decode-addon/tags/tag_reader.h"
#include "decode-addon/tags/tag_text.h"
#include "decode-addon/tags/unread_info_fields.h"
#include "decode-addon/tags/unreadable_text_frames.h"
#include "decode-addon/tags/unreadable_xiph_fields.h"
#include "decode-addon/tags/version22_frames.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kCoverMimeType = "image/jpeg";
constexpr const char* kCoverDescription = "Cover";
constexpr const char* kObjectMimeType = "application/octet-stream";
constexpr const char* kObjectDescription = "Generic Object";
constexpr const char* kMp4ObjectName = "object";
constexpr const char* kMp4Rating = "----:com.apple.iTunes:RATING";

std::int32_t writtenRating(const AudioTags& tags) { return std::clamp(tags.rating.value_or(0), 0, 5); }

std::int32_t coverType(const CoverArtData& cover) { return cover.type < 1 ? 3 : cover.type; }

TagLib::ByteVector bytesOf(const std::vector<std::uint8_t>& data) {
  return TagLib::ByteVector(reinterpret_cast<const char*>(data.data()), static_cast<unsigned int>(data.size()));
}

TagLib::String orDefault(const std::string& text, const char* fallback) {
  return text.empty() ? TagLib::String(fallback) : fromUtf8(text);
}

void replaceTextFrame(TagLib::ID3v2::Tag* tag, const char* id, const std::string& text) {
  tag->removeFrames(id);
  auto* frame = new TagLib::ID3v2::TextIdentificationFrame(id, TagLib::ID3v2::FrameFactory::instance()->defaultTextEncoding());
  frame->setText(fromUtf8(text));
  tag->addFrame(frame);
}

void replaceUserTextFrame(TagLib::ID3v2::Tag* tag, const char* description, const std::string& text) {
  for (TagLib::ID3v2::Frame* frame : framesOf(tag, "TXXX")) {
    auto* userText = dynamic_cast<TagLib::ID3v2::UserTextIdentificationFrame*>(frame);
    if (userText != nullptr && utf8(userText->description()) == description) {
      tag->removeFrame(userText);
      break;
    }
  }
  auto* frame = new TagLib::ID3v2::UserTextIdentificationFrame(TagLib::String::Latin1);
  frame->setDescription(description);
  frame->setText(fromUtf8(text));
  tag->addFrame(frame);
}

void removeUserTextFrames(TagLib::ID3v2::Tag* tag, const char* description) {
  const TagLib::ID3v2::FrameList frames = framesOf(tag, "TXXX");
  for (TagLib::ID3v2::Frame* frame : frames) {
    auto* userText = dynamic_cast<TagLib::ID3v2::UserTextIdentificationFrame*>(frame);
    if (userText != nullptr && utf8(userText->description()) == description) tag->removeFrame(userText);
  }
}

void replaceXiphField(TagLib::Ogg::XiphComment* comment, const char* name, const std::string& value) {
  comment->removeFields(name);
  comment->addField(name, fromUtf8(value), true);
}

TagLib::FLAC::Picture* flacPicture(const CoverArtData& cover) {
  auto* picture = new TagLib::FLAC::Picture();
  picture->setType(static_cast<TagLib::FLAC::Picture::Type>(coverType(cover)));
  picture->setMimeType(orDefault(cover.mimeType, kCoverMimeType));
  picture->setDescription(orDefault(cover.description, kCoverDescription));
  picture->setData(bytesOf(cover.data));
  return picture;
}

// A FLAC metadata block counts its length in 24 bits; TagLib 1.13 cuts a longer length to those
// bits without a word, which leaves a file whose blocks no reader finds.
bool fitsFlacBlocks(TagLib::FLAC::File* file) {
  constexpr unsigned int kLargestBlock = (1u << 24) - 1;
  if (file->xiphComment(true)->render(false).size() > kLargestBlock) return false;
  for (TagLib::FLAC::Picture* picture : file->pictureList()) {
    if (picture->render().size() > kLargestBlock) return false;
  }
  return true;
}

// TagLib 1.13 saves an MP4 item only under a four-character atom name or a freeform key of a mean
// and a name ("----:mean:name", exactly two colons); it drops any other item without a word and still
// reports the save as done.
bool isStorableMp4Key(const TagLib::String& key) {
  if (key.startsWith("----")) return TagLib::StringList::split(key, ":").size() == 3;
  return key.size() == 4;
}

// The chunk offset tables (stco, co64) of the movie's tracks, where they belong (trak/mdia/minf/stbl).
std::vector<const TagLib::MP4::Atom*> trackOffsetTables(TagLib::MP4::Atom* movie, const char* name) {
  std::vector<const TagLib::MP4::Atom*> tables;
  for (TagLib::MP4::Atom* track : movie->findall("trak")) {
    if (TagLib::MP4::Atom* sampleTable = track->find("mdia", "minf", "stbl")) {
      for (const TagLib::MP4::Atom* table : sampleTable->findall(name)) tables.push_back(table);
    }
  }
  return tables;
}

// Whether the atom, or one it holds, reaches past `end` (the end of the atom that holds it).
bool reachesPast(const TagLib::MP4::Atom* atom, long end) {
  if (atom->length > end - atom->offset) return true;
  return std::any_of(atom->children.begin(), atom->children.end(),
                     [&](const TagLib::MP4::Atom* child) { return reachesPast(child, atom->offset + atom->length); });
}

// TagLib 1.13 moves the chunk offsets of an MP4 file whose audio a save moves by rewriting as many
// entries of each offset table (stco, co64) anywhere in the movie as its count says, whatever the
// table holds, and reads that count where the table stood before the save, though new tag bytes may
// stand there now (a table outside any track, where the new tag goes): a damaged or misplaced table
// makes a few bytes cost gigabytes and minutes. It takes the tag's room from the length its atoms
// claim, too: an atom of the movie that claims more than holds it makes a save pad the tag with
// gigabytes. What refuses the save; empty when nothing does.
std::string damagedMovie(TagLib::MP4::File* file) {
  const long position = file->tell();
  TagLib::MP4::Atoms atoms(file);
  std::string damage;
  if (TagLib::MP4::Atom* movie = atoms.find("moov")) {
    if (reachesPast(movie, file->length())) {
      damage = "Failed to save tags: an MP4 atom reaches past the end of the atom or file that holds it";
    }
    for (const auto& [name, entryBytes] : {std::pair{"stco", 4L}, std::pair{"co64", 8L}}) {
      const std::vector<const TagLib::MP4::Atom*> inTracks = trackOffsetTables(movie, name);
      for (const TagLib::MP4::Atom* table : movie->findall(name, true)) {
        if (!damage.empty()) break;
        if (std::find(inTracks.begin(), inTracks.end(), table) == inTracks.end()) {
          damage = "Failed to save tags: an MP4 chunk offset table (stco, co64) stands outside the tracks";
          break;
        }
        file->seek(table->offset + 12);
        const TagLib::ByteVector count = file->readBlock(4);
        if (count.size() < 4 || table->length < 16 || count.toUInt() > (table->length - 16) / entryBytes) {
          damage = "Failed to save tags: the MP4 chunk offset table (stco, co64) counts more entries than it holds";
        }
      }
    }
  }
  file->seek(position);
  return damage;
}

bool sameMp4Item(const TagLib::MP4::Item& one, const TagLib::MP4::Item& other) {
  return one.atomDataType() == other.atomDataType() && one.toStringList() == other.toStringList() &&
         one.toByteVectorList() == other.toByteVectorList();
}

// The freeform items ("----") of the file whose values TagLib 1.13 cannot write back: it holds an
// item's values in one type, that of its first value, so a text value beside bytes (or bytes beside
// text) would be saved as a value of the other type. Each as TagLib read it, under its key.
std::vector<std::pair<TagLib::String, TagLib::MP4::Item>> mixedTypeMp4Items(TagLib::MP4::File* file) {
  std::vector<std::pair<TagLib::String, TagLib::MP4::Item>> items;
  const long position = file->tell();
  TagLib::MP4::Atoms atoms(file);
  const TagLib::MP4::ItemMap& read = file->tag()->itemMap();
  if (TagLib::MP4::Atom* list = atoms.find("moov", "udta", "meta", "ilst")) {
    for (const TagLib::MP4::Atom* atom : list->children) {
      if (atom->name != "----" || atom->length < 8) continue;
      file->seek(atom->offset + 8);
      const TagLib::ByteVector content = file->readBlock(static_cast<unsigned long>(atom->length - 8));
      TagLib::ByteVector mean, name;
      std::vector<unsigned int> types;
      for (unsigned int at = 0; content.size() - at >= 12;) {
        const unsigned int length = content.toUInt(at);
        if (length < 12 || length > content.size() - at) break;
        const TagLib::ByteVector child = content.mid(at + 4, 4);
        if (child == "mean") mean = content.mid(at + 12, length - 12);
        if (child == "name") name = content.mid(at + 12, length - 12);
        if (child == "data") types.push_back(content.toUInt(at + 8));
        at += length;
      }
      if (std::adjacent_find(types.begin(), types.end(), std::not_equal_to<>()) == types.end()) continue;
      const TagLib::String key = "----:" + TagLib::String(mean, TagLib::String::UTF8) + ":" + TagLib::String(name, TagLib::String::UTF8);
      if (const auto item = read.find(key); item != read.end()) items.emplace_back(key, item->second);
    }
  }
  file->seek(position);
  return items;
}

// The first item of the tag that a save would drop or change (one set now, or one the file already
// holds that the write left as read); empty when there is none.
std::string unstorableMp4Item(TagLib::MP4::Tag* tag,
                              const std::vector<std::pair<TagLib::String, TagLib::MP4::Item>>& mixedTypes) {
  for (const auto& [key, item] : tag->itemMap()) {
    if (!isStorableMp4Key(key)) return utf8(key);
  }
  for (const auto& [key, item] : mixedTypes) {
    if (tag->contains(key) && sameMp4Item(tag->item(key), item)) return utf8(key);
  }
  return {};
}

// A failed save, with why where the user can do something about it: the drive is full, or the drive
// or the file takes no writes. Once the file is open for writing, neither it nor the drive is
// read-only but where the system says so (a drive remounted read-only after an error): a drive that
// refuses a write into a file it took for writing otherwise lacks room (FUSE's FAT driver answers a
// full drive with EPERM).
std::string saveFailure(const std::error_code& code, const std::string& path, bool opened) {
  const std::error_condition condition = code.default_error_condition();
  const bool full = condition == std::errc::no_space_on_device || condition == std::error_condition(EDQUOT, std::generic_category());
  const bool refused = condition == std::errc::permission_denied || condition == std::errc::operation_not_permitted;
  if (full || (opened && condition == std::errc::operation_not_permitted)) {
    return "Failed to save tags: no room left on the drive for " + path;
  }
  if (condition == std::errc::read_only_file_system || (!opened && refused)) {
    return "Failed to save tags: the drive or the file is read-only: " + path;
  }
  return "Failed to save tags";
}

// Which failure a file that takes no writes reports: one that is audio could not be saved.
std::string unwritableFileError(const std::string& path, const std::string& named, const std::error_code& code,
                                const std::string& unsupported, LockedFile::Clock::time_point deadline) {
  try {
    const LockedFile file = LockedFile::forReading(path, deadline);
    EditStream stream(file.descriptor(), file.size(), path, true);
    const TagLib::FileRef reference(&stream, true, TagLib::AudioProperties::Average);
    return reference.isNull() || reference.file() == nullptr ? unsupported : saveFailure(code, named, false);
  } catch (const std::system_error&) {
    return unsupported;
  }
}

}  // namespace

void writeId3v2Tags(TagLib::ID3v2::Tag* tag, const AudioTags& tags, int id3Version) {
  if (tags.year > 0) {
    tag->removeFrames("TDRC");
    tag->setYear(static_cast<unsigned int>(tags.year));
  }
  if (!tags.label.empty()) replaceTextFrame(tag, "TPUB", tags.label);
  if (tags.bpm >= 1) replaceTextFrame(tag, "TBPM", std::to_string(tags.bpm));
  if (!tags.key.empty()) replaceTextFrame(tag, "TKEY", tags.key);
  if (!tags.isrc.empty()) replaceTextFrame(tag, "TSRC", tags.isrc);
  if (tags.rating) replaceUserTextFrame(tag, "RATING", std::to_string(writtenRating(tags)));
  if (!tags.releaseDate.empty()) {
    replaceTextFrame(tag, "TDRL", tags.releaseDate);
    // ID3v2.3 has no TDRL (TagLib drops it when saving 2.3), so the date goes into a user text frame.
    if (id3Version == 3) {
      replaceUserTextFrame(tag, "RELEASEDATE", tags.releaseDate);
    } else {
      removeUserTextFrames(tag, "RELEASEDATE");
    }
  }
  if (!tags.coverArt.data.empty()) {
    // Replaces the picture of the same type only, so a back cover never removes the front cover.
    const auto type = static_cast<TagLib::ID3v2::AttachedPictureFrame::Type>(coverType(tags.coverArt));
    for (TagLib::ID3v2::Frame* frame : framesOf(tag, "APIC")) {
      auto* picture = dynamic_cast<TagLib::ID3v2::AttachedPictureFrame*>(frame);
      if (picture != nullptr && picture->type() == type) {
        tag->removeFrame(picture);
        break;
      }
    }
    auto* picture = new TagLib::ID3v2::AttachedPictureFrame();
    picture->setMimeType(orDefault(tags.coverArt.mimeType, kCoverMimeType));
    picture->setType(type);
    picture->setDescription(orDefault(tags.coverArt.description, kCoverDescription));
    picture->setPicture(bytesOf(tags.coverArt.data));
    tag->addFrame(picture);
  }
  for (const GeobObject& object : tags.geob) {
    if (object.data.empty()) continue;
    for (TagLib::ID3v2::Frame* frame : framesOf(tag, "GEOB")) {
      auto* existing = dynamic_cast<TagLib::ID3v2::GeneralEncapsulatedObjectFrame*>(frame);
      if (existing == nullptr) continue;
      const bool sameName = !object.name.empty() && utf8(existing->fileName()) == object.name;
      const bool sameDescription = !object.description.empty() && utf8(existing->description()) == object.description;
      if (sameName || sameDescription) {
        tag->removeFrame(existing);
        break;
      }
    }
    auto* frame = new TagLib::ID3v2::GeneralEncapsulatedObjectFrame();
    frame->setMimeType(orDefault(object.mimeType, kObjectMimeType));
    frame->setFileName(fromUtf8(object.name));
    frame->setDescription(orDefault(object.description, kObjectDescription));
    frame->setObject(bytesOf(object.data));
    tag->addFrame(frame);
  }
}

void writeMp4Tags(TagLib::MP4::Tag* tag, const AudioTags& tags) {
  auto text = [](const std::string& value) { return TagLib::MP4::Item(TagLib::StringList(fromUtf8(value))); };
  if (!tags.label.empty()) tag->setItem(mp4Atom("\xC2\xA9pub"), text(tags.label));
  if (tags.bpm >= 1) tag->setItem("tmpo", TagLib::MP4::Item(tags.bpm));
  if (!tags.key.empty()) tag->setItem("----:com.apple.iTunes:KEY", text(tags.key));
  if (!tags.isrc.empty()) tag->setItem("----:com.apple.iTunes:ISRC", text(tags.isrc));
  if (tags.rating) {
    // "rtng" is the content advisory; earlier versions wrote rating × 20 there, which marked the
    // track explicit. Such values (never valid advisories) are removed, real advisories kept.
    if (tag->contains("rtng")) {
      const int advisory = tag->item("rtng").toByte();
      if (advisory >= 20 && advisory <= 100 && advisory % 20 == 0) tag->removeItem("rtng");
    }
    tag->removeItem(kMp4Rating);
    tag->setItem(kMp4Rating, text(std::to_string(writtenRating(tags))));
  }
  if (!tags.releaseDate.empty()) tag->setItem(mp4Atom("\xC2\xA9" "day"), text(tags.releaseDate));
  if (!tags.coverArt.data.empty()) {
    TagLib::MP4::CoverArtList pictures;
    pictures.append(TagLib::MP4::CoverArt(TagLib::MP4::CoverArt::JPEG, bytesOf(tags.coverArt.data)));
    tag->setItem("covr", TagLib::MP4::Item(pictures));
  }
  for (const GeobObject& object : tags.geob) {
    if (object.data.empty()) continue;
    const std::string& name = object.name.empty() ? std::string(kMp4ObjectName) : object.name;
    tag->setItem(TagLib::String(name, TagLib::String::Latin1),
                 TagLib::MP4::Item(TagLib::StringList(TagLib::String(bytesOf(object.data).toBase64()))));
  }
  for (const auto& [key, value] : tags.other) {
    if (value.empty()) continue;
    std::string itemKey;
    if (key.compare(0, 5, "----:") == 0) {
      itemKey = key;
    } else if (key.find(':') != std::string::npos) {
      itemKey = "----:" + key;
    } else {
      continue;
    }
    tag->setItem(TagLib::String(itemKey, TagLib::String::Latin1), text(value));
  }
}

void writeXiphTags(TagLib::Ogg::XiphComment* comment, const AudioTags& tags, TagLib::FLAC::File* flacFile) {
  if (!tags.label.empty()) replaceXiphField(comment, "PUBLISHER", tags.label);
  if (tags.bpm >= 1) replaceXiphField(comment, "BPM", std::to_string(tags.bpm));
  if (!tags.key.empty()) replaceXiphField(comment, "KEY", tags.key);
  if (!tags.isrc.empty()) replaceXiphField(comment, "ISRC", tags.isrc);
  if (tags.rating) replaceXiphField(comment, "RATING", std::to_string(writtenRating(tags)));
  if (!tags.releaseDate.empty()) replaceXiphField(comment, "RELEASEDATE", tags.releaseDate);
  if (!tags.coverArt.data.empty()) {
    const auto type = static_cast<TagLib::FLAC::Picture::Type>(coverType(tags.coverArt));
    TagLib::FLAC::Picture* replaced = nullptr;
    {
      // The comment's list shares its data with this copy; removing while the copy lives would give
      // the comment a private list and leave this copy to delete every picture the comment still holds.
      const TagLib::List<TagLib::FLAC::Picture*> pictures =
          flacFile != nullptr ? flacFile->pictureList() : comment->pictureList();
      for (TagLib::FLAC::Picture* picture : pictures) {
        if (picture->type() == type) {
          replaced = picture;
          break;
        }
      }
    }
    if (replaced != nullptr) {
      if (flacFile != nullptr) {
        flacFile->removePicture(replaced, true);
      } else {
        comment->removePicture(replaced, true);
      }
    }
    if (flacFile != nullptr) {
      flacFile->addPicture(flacPicture(tags.coverArt));
    } else {
      comment->addPicture(flacPicture(tags.coverArt));
    }
  }
  for (const GeobObject& object : tags.geob) {
    if (object.data.empty() || object.name.empty()) continue;
    const TagLib::String name = fromUtf8(object.name);
    if (comment->contains(name)) comment->removeFields(name);
    comment->addField(name, TagLib::String(bytesOf(object.data).toBase64()), true);
  }
}

namespace {

// The ID3v2 tag that a save of the file writes, when the file has one already.
TagLib::ID3v2::Tag* id3v2TagOf(TagLib::File* file) {
  if (auto* mpeg = dynamic_cast<TagLib::MPEG::File*>(file)) return mpeg->ID3v2Tag(false);
  if (auto* wav = dynamic_cast<TagLib::RIFF::WAV::File*>(file)) return wav->hasID3v2Tag() ? wav->ID3v2Tag() : nullptr;
  if (auto* aiff = dynamic_cast<TagLib::RIFF::AIFF::File*>(file)) return aiff->hasID3v2Tag() ? aiff->tag() : nullptr;
  return nullptr;
}

// The comment of the ID3v2 tag that is the track's own, as TagLib picks the tag's comment (the frame
// without a description, else the first): none where that frame is empty or holds a player's data
// (iTunNORM, iTunPGAP, iTunSMPB), which is no comment.
TagLib::String ownComment(const TagLib::ID3v2::Tag* tag) {
  if (tag == nullptr) return {};
  const TagLib::ID3v2::CommentsFrame* picked = nullptr;
  for (const TagLib::ID3v2::Frame* frame : framesOf(tag, "COMM")) {
    const auto* comment = dynamic_cast<const TagLib::ID3v2::CommentsFrame*>(frame);
    if (comment == nullptr) continue;
    if (picked == nullptr) picked = comment;
    if (comment->description().isEmpty()) {
      picked = comment;
      break;
    }
  }
  if (picked == nullptr || picked->description().startsWith("iTun")) return {};
  return picked->text();
}

// The ID3v1 comment that a write of other fields leaves: the track's own comment where ID3v1 holds
// it whole (Latin-1, 28 bytes at most); else the ID3v1 comment as it was, which an empty one is
// filled from as ID3v1 takes any field, cut to its bytes, where the comment is Latin-1 at all. A
// comment beyond Latin-1 would be stored as no comment.
TagLib::String keptId3v1Comment(TagLib::MPEG::File* mpeg) {
  constexpr unsigned int kId3v1CommentBytes = 28;
  const TagLib::String own = ownComment(mpeg->ID3v2Tag(false));
  const TagLib::String stored = mpeg->hasID3v1Tag() ? mpeg->ID3v1Tag()->comment() : TagLib::String();
  if (own.isEmpty() || !own.isLatin1()) return stored;
  if (own.size() <= kId3v1CommentBytes || stored.isEmpty()) return own;
  return stored;
}

}  // namespace

void saveTagsToFile(const TagLib::FileRef& reference, const AudioTags& tags, std::string& error, int id3Version) {
  TagLib::File* file = reference.file();
  if (file == nullptr) {
    error = "Invalid audio file";
    return;
  }
  TagLib::Tag* tag = reference.tag();
  if (tag == nullptr) {
    error = "Could not parse file tags";
    return;
  }
  // Taken before any field is set, while the tag is as TagLib read it.
  UnreadableTextFrames unreadable = UnreadableTextFrames::of(file, id3v2TagOf(file));
  const UnreadableXiphFields unreadableFields = UnreadableXiphFields::of(file);
  const UnreadInfoFields unreadInfoFields = UnreadInfoFields::of(file);
  LaterTagChunks laterTagChunks = LaterTagChunks::of(file, id3v2TagOf(file));
  if (!tags.title.empty()) tag->setTitle(fromUtf8(tags.title));
  if (!tags.artist.empty()) tag->setArtist(fromUtf8(tags.artist));
  if (!tags.album.empty()) tag->setAlbum(fromUtf8(tags.album));
  if (!tags.comment.empty()) tag->setComment(fromUtf8(tags.comment));
  if (tags.year > 0) tag->setYear(static_cast<unsigned int>(tags.year));
  if (!tags.genre.empty()) tag->setGenre(fromUtf8(tags.genre));
  if (tags.track > 0) tag->setTrack(static_cast<unsigned int>(tags.track));

  const auto version = id3Version == 3 ? TagLib::ID3v2::v3 : TagLib::ID3v2::v4;
  bool saved;
  if (auto* mpeg = dynamic_cast<TagLib::MPEG::File*>(file)) {
    writeId3v2Tags(mpeg->ID3v2Tag(true), tags, id3Version);
    if (std::string refusal = encryptedFrameError(mpeg->ID3v2Tag(true)); !refusal.empty()) {
      error = std::move(refusal);
      return;
    }
    keepVersion22Frames(mpeg->ID3v2Tag(true));
    // Taken while the frames are still those TagLib read (not yet the stored ones put back).
    const std::optional<TagLib::String> id3v1Comment =
        tags.comment.empty() ? std::optional(keptId3v1Comment(mpeg)) : std::nullopt;
    unreadable.restore();
    saved = mpeg->save(TagLib::MPEG::File::AllTags, TagLib::File::StripOthers, version, TagLib::File::Duplicate);
    // The copy between the tags takes a field that reads as empty for one to remove.
    if (saved && unreadable.restore()) {
      saved = mpeg->save(TagLib::MPEG::File::ID3v2, TagLib::File::StripNone, version, TagLib::File::DoNotDuplicate);
    }
    // The copy between the tags fills an empty ID3v1 comment with whatever comment frame TagLib picks.
    if (saved && id3v1Comment && mpeg->ID3v1Tag(true)->comment() != *id3v1Comment) {
      mpeg->ID3v1Tag()->setComment(*id3v1Comment);
      saved = mpeg->save(TagLib::MPEG::File::ID3v1, TagLib::File::StripNone, version, TagLib::File::DoNotDuplicate);
    }
  } else if (auto* wav = dynamic_cast<TagLib::RIFF::WAV::File*>(file)) {
    writeId3v2Tags(wav->ID3v2Tag(), tags, id3Version);
    std::string refusal = encryptedFrameError(wav->ID3v2Tag());
    if (refusal.empty()) refusal = laterTagChunks.takeWrite();
    if (!refusal.empty()) {
      error = std::move(refusal);
      return;
    }
    keepVersion22Frames(wav->ID3v2Tag());
    unreadable.restore();
    saved = wav->save(TagLib::RIFF::WAV::File::AllTags, TagLib::File::StripOthers, version);
    if (saved && !laterTagChunks.restore(wav, version)) {
      error = "Failed to save tags: the WAV file's chunks are too damaged to keep its later ID3v2 tags";
      return;
    }
    if (saved && !unreadInfoFields.restore(wav)) {
      error = "Failed to save tags: the WAV file's chunks are too damaged to keep the INFO fields TagLib does not read";
      return;
    }
  } else if (auto* flac = dynamic_cast<TagLib::FLAC::File*>(file)) {
    writeXiphTags(flac->xiphComment(true), tags, flac);
    if (!fitsFlacBlocks(flac)) {
      error = "Failed to save tags: a FLAC metadata block (a picture, the comments) holds at most 16 MiB";
      return;
    }
    saved = flac->save();
    if (saved && !unreadableFields.restore(flac)) {
      error = "Failed to save tags: the FLAC comment block with the fields kept would pass 16 MiB";
      return;
    }
  } else if (auto* vorbis = dynamic_cast<TagLib::Ogg::Vorbis::File*>(file)) {
    writeXiphTags(vorbis->tag(), tags, nullptr);
    saved = unreadableFields.save(vorbis, vorbis->tag());
  } else if (auto* mp4 = dynamic_cast<TagLib::MP4::File*>(file)) {
    const auto mixedTypes = mixedTypeMp4Items(mp4);
    writeMp4Tags(mp4->tag(), tags);
    // Refused rather than saved without the item: a write never loses an object or a field.
    if (std::string damage = damagedMovie(mp4); !damage.empty()) {
      error = std::move(damage);
      return;
    }
    const std::string unstorable = unstorableMp4Item(mp4->tag(), mixedTypes);
    if (!unstorable.empty()) {
      error = "Failed to save tags: the MP4 item \"" + unstorable + "\" cannot be stored";
      return;
    }
    saved = mp4->save();
  } else if (auto* aiff = dynamic_cast<TagLib::RIFF::AIFF::File*>(file)) {
    writeId3v2Tags(aiff->tag(), tags, id3Version);
    std::string refusal = encryptedFrameError(aiff->tag());
    if (refusal.empty()) refusal = laterTagChunks.takeWrite();
    if (!refusal.empty()) {
      error = std::move(refusal);
      return;
    }
    keepVersion22Frames(aiff->tag());
    unreadable.restore();
    saved = aiff->save(version);
    if (saved && !laterTagChunks.restore(aiff, version)) {
      error = "Failed to save tags: the AIFF file's chunks are too damaged to keep its later ID3v2 tags";
      return;
    }
  } else if (auto* opus = dynamic_cast<TagLib::Ogg::Opus::File*>(file)) {
    saved = unreadableFields.save(opus, opus->tag());
  } else {
    saved = file->save();
  }
  if (!saved) error = "Failed to save tags";
}

void writeTagsToPath(const std::string& path, const AudioTags& tags, std::string& error, int id3Version,
                     LockedFile::Clock::time_point lockDeadline) {
  const tessaro::paths::FileKind kind = tessaro::paths::fileKindOf(path);
  if (kind == tessaro::paths::FileKind::Directory || kind == tessaro::paths::FileKind::Other) {
    error = path + " is not a file";  // reading a pipe would wait for a writer; replacing it would lose it
    return;
  }
  const std::string unsupported = "Invalid or unsupported audio file (" + path + ")";
  // A link is followed, so the file it names gets the tags and the link stays.
  const fs::path target = tessaro::files::replacedPath(tessaro::paths::localPath(path));
  const std::string targetPath = target.string();
  std::optional<LockedFile> file;
  try {
    file.emplace(LockedFile::forWriting(targetPath, lockDeadline));
  } catch (const FileLockTimeout& timeout) {
    error = std::string("Failed to save tags: ") + timeout.what();
    return;
  } catch (const tessaro::files::UnmendedRewrite& unmended) {
    error = std::string("Failed to save tags: ") + unmended.what();
    return;
  } catch (const std::system_error& failure) {
    error = unwritableFileError(targetPath, path, failure.code(), unsupported, lockDeadline);
    return;
  }
  tessaro::files::removeAbandonedTemporaries(target);
  // TagLib saves into an edit in memory that holds only what it writes; the file changes afterwards,
  // with every write checked.
  std::uint64_t size = 0;
  try {
    size = file->size();
  } catch (const std::system_error&) {
    error = "Failed to save tags";
    return;
  }
  EditStream stream(file->descriptor(), size, targetPath, false);
  {
    const TagLib::FileRef reference(&stream, true, TagLib::AudioProperties::Average);
    if (reference.isNull() || reference.file() == nullptr) {
      error = unsupported;
      return;
    }
    saveTagsToFile(reference, tags, error, id3Version);
  }
  if (!error.empty()) return;
  if (stream.readFailed()) {
    error = "Failed to save tags";
    return;
  }
  try {
    // TagLib renders the whole tag anew, a large cover too: what is written is only what differs.
    const FileEdit edit = FileRewrite(*file).withoutUnchangedBytes(stream.edit());
    if (edit.isUnchanged(size)) return;
    // A change that a kill cannot tear is made in place. Any other goes into a new file renamed into
    // place, so that readers holding the file and a kill part way leave the old one whole; where no
    // new file can stand in for it, the file is rewritten in place.
    if (edit.fitsInPlace(size) || !file_replacement::replace(*file, target, edit)) FileRewrite(*file).apply(edit);
  } catch (const tessaro::files::NoJournalPlace& refusal) {
    error = std::string("Failed to save tags: ") + refusal.what();
  } catch (const tessaro::files::UnmendedRewrite& unmended) {
    error = std::string("Failed to save tags: ") + unmended.what();
  } catch (const std::system_error& failure) {
    error = saveFailure(failure.code(), path, true);
  } catch (const std::exception&) {
    error = "Failed to save tags";
  }
}

std::vector<std::uint8_t> writeTagsToBuffer(const std::uint8_t* bytes, std::size_t length, const AudioTags& tags,
                                            std::string& error, int id3Version) {
  const std::vector<std::uint8_t> unchanged = bytes != nullptr ? std::vector<std::uint8_t>(bytes, bytes + length)
                                                               : std::vector<std::uint8_t>();
  if (bytes == nullptr || length == 0) {
    error = "Input buffer is empty or invalid";
    return unchanged;
  }
  // TagLib counts a byte vector in 32 bits; a longer buffer would be saved cut short.
  if (length > std::numeric_limits<unsigned int>::max()) {
    error = "Error processing audio buffer: the buffer is larger than 4 GiB";
    return unchanged;
  }
  std::unique_ptr<ByteBufferStream> stream;
  try {
    const TagLib::ByteVector data(reinterpret_cast<const char*>(bytes), static_cast<unsigned int>(length));
    stream = std::make_unique<ByteBufferStream>(data);
    TagLib::FileRef reference = openTagStream(stream.get(), data);
    if (reference.isNull() || reference.file() == nullptr) {
      error = "Unable to parse audio buffer";
      return unchanged;
    }
    saveTagsToFile(reference, tags, error, id3Version);
    if (!error.empty()) return unchanged;
  } catch (const std::exception& failure) {
    error = std::string("Error processing audio buffer: ") + failure.what();
    return unchanged;
  }
  const TagLib::ByteVector* saved = stream->data();
  if (saved == nullptr || saved->isEmpty() || saved->data() == nullptr) {
    error = "Failed to get updated audio data from stream";
    return unchanged;
  }
  try {
    return std::vector<std::uint8_t>(saved->begin(), saved->end());
  } catch (const std::exception& failure) {
    error = std::string("Error copying updated audio data: ") + failure.what();
    return unchanged;
  }
}
