/*
 * Turns an audio file, on disk or in memory, into one AudioTags record. Both entry points open a
 * TagLib::FileRef over a stream and end in readTagsFromFile, which fills the generic fields first
 * and then passes the same record to the reader for the format's own tag. Those readers overwrite
 * a field where the tag holds something for it and otherwise leave what is there, so the order
 * matters. MP4 items and Xiph fields without a field of their own are collected in `other`. The
 * stream, and the locked file under it, must outlive the FileRef.
 */
#include "decode-addon/tags/tag_reader.h"

#include <taglib/aifffile.h>
#include <taglib/attachedpictureframe.h>
#include <taglib/flacfile.h>
#include <taglib/flacpicture.h>
#include <taglib/generalencapsulatedobjectframe.h>
#include <taglib/id3v2tag.h>
#include <taglib/mp4file.h>
#include <taglib/mp4tag.h>
#include <taglib/mpegfile.h>
#include <taglib/tbytevectorstream.h>
#include <taglib/textidentificationframe.h>
#include <taglib/vorbisfile.h>
#include <taglib/wavfile.h>
#include <taglib/xiphcomment.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <system_error>

#include "common/file-replacement/stalled_rewrite.h"
#include "common/file-replacement/unmended_rewrite.h"
#include "common/long-paths/local_file.h"
#include "decode-addon/files/locked_file.h"
#include "decode-addon/tags/edit_stream.h"
#include "decode-addon/tags/tag_file_factory.h"
#include "decode-addon/tags/tag_text.h"

namespace {

constexpr const char* kGeobPrefix = "----:com.apple.iTunes:GEOB:";
// Must equal the length of kGeobPrefix, since it is used both to compare and to cut:
// "----:com.apple.iTunes:GEOB:cue" leaves the object name "cue".
constexpr std::size_t kGeobPrefixLength = 27;

// Atoms kept out of `other` because readTagsFromFile has already taken title, artist, album,
// genre, comment and track from the generic tag.
const std::set<std::string>& mp4SkippedAtoms() {
  // Some literals are split after \xA9 because a hex escape takes in every hex digit that follows:
  // unsplit, the "A" of "ART" or the "a" of "alb" would become part of the escape.
  static const std::set<std::string> atoms = {"\xC2\xA9nam", "\xC2\xA9" "ART", "\xC2\xA9" "alb",
                                              "\xC2\xA9gen", "\xC2\xA9" "cmt", "trkn"};
  return atoms;
}

// Names under which readMp4Tags files an atom in `other`; an atom missing from this table keeps
// its own key there.
const std::map<std::string, std::string>& mp4AtomNames() {
  static const std::map<std::string, std::string> names = {
      {"aART", "album_artist"},      {"\xC2\xA9" "day", "date"},      {"disk", "disc_number"},
      {"\xC2\xA9wrt", "composer"},   {"\xC2\xA9grp", "grouping"},     {"\xC2\xA9lyr", "lyrics"},
      {"cprt", "copyright"},         {"\xC2\xA9too", "encoder"},      {"tmpo", "bpm"},
      {"\xC2\xA9mvn", "movement_name"}, {"\xC2\xA9mvi", "movement_number"}, {"\xC2\xA9mvc", "movement_count"},
      {"shwm", "show_movement"},     {"\xC2\xA9wrk", "work"},         {"\xC2\xA9st3", "subtitle"},
      {"desc", "description"},       {"ldes", "long_description"},    {"tvsh", "tv_show"},
      {"tven", "tv_episode_id"},     {"tvsn", "tv_season"},           {"tves", "tv_episode"},
      {"tvnn", "tv_network"},        {"catg", "category"},            {"keyw", "keywords"},
      {"pcst", "podcast"},           {"purl", "podcast_url"},         {"egid", "episode_global_id"},
      {"purd", "purchase_date"},     {"rtng", "rating"},              {"stik", "media_type"},
      {"hdvd", "hd_video"},          {"pgap", "gapless_playback"},    {"cpil", "compilation"},
      {"soal", "sort_album"},        {"soaa", "sort_album_artist"},   {"soar", "sort_artist"},
      {"sonm", "sort_name"},         {"soco", "sort_composer"},       {"sosn", "sort_show"},
      {"akID", "account_id"},        {"apID", "apple_id"},            {"atID", "artist_id"},
      {"cmID", "composer_id"},       {"cnID", "catalog_id"},          {"geID", "genre_id"},
      {"plID", "playlist_id"},       {"sfID", "store_front_id"},
  };
  return names;
}

// Gives the same empty string for a missing frame and an empty one. Callers that must tell them
// apart ask hasFrame first, so that a frame present but empty still sets its field.
std::string firstFrameText(TagLib::ID3v2::Tag* tag, const char* id) {
  const TagLib::ID3v2::FrameList& frames = framesOf(tag, id);
  return frames.isEmpty() ? std::string() : utf8(frames.front()->toString());
}

bool hasFrame(TagLib::ID3v2::Tag* tag, const char* id) { return !framesOf(tag, id).isEmpty(); }

// Finds the first TXXX frame whose description matches exactly, case included, or null. The cast
// is checked because a frame filed under this ID need not be of the user text class.
TagLib::ID3v2::UserTextIdentificationFrame* userTextFrame(TagLib::ID3v2::Tag* tag, const char* description) {
  for (TagLib::ID3v2::Frame* frame : framesOf(tag, "TXXX")) {
    auto* text = dynamic_cast<TagLib::ID3v2::UserTextIdentificationFrame*>(frame);
    if (text != nullptr && utf8(text->description()) == description) return text;
  }
  return nullptr;
}

}  // namespace

// Integer division drops the fraction: 80 gives 400 / 100 = 4, 99 gives 4, and 128 gives 640 / 255
// = 2. The 64-bit parameter keeps the multiplication by 5 from overflowing for any 32-bit number a
// caller parsed.
std::int32_t parseRating(std::int64_t value) {
  if (value <= 5) return static_cast<std::int32_t>(std::max<std::int64_t>(value, 0));
  if (value <= 100) return static_cast<std::int32_t>(value * 5 / 100);
  return static_cast<std::int32_t>(value * 5 / 255);
}

// Joins several values with a space. An exception becomes empty text, so callers treat an item
// that fails to convert like one without text.
std::string mp4ItemText(const TagLib::MP4::Item& item) {
  try {
    return utf8(item.toStringList().toString(" "));
  } catch (...) {
    return {};
  }
}

void readId3v2Tags(TagLib::ID3v2::Tag* tag, AudioTags& tags) {
  if (hasFrame(tag, "TPUB")) tags.label = firstFrameText(tag, "TPUB");
  const std::string bpm = firstFrameText(tag, "TBPM");
  // A text that does not start with a number leaves the bpm as it was; "128.5" gives 128, as
  // parsing stops at the point.
  if (!bpm.empty()) tags.bpm = parseDecimal(bpm).value_or(tags.bpm);
  if (hasFrame(tag, "TSRC")) tags.isrc = firstFrameText(tag, "TSRC");
  if (hasFrame(tag, "TKEY")) tags.key = firstFrameText(tag, "TKEY");

  if (auto* rating = userTextFrame(tag, "RATING")) {
    const TagLib::StringList fields = rating->fieldList();
    // TagLib lists the description as the first field of a user text frame, so the value is the
    // last one. With no value stored, this parses the description itself, which is no number, and
    // the rating becomes 0.
    const auto value = fields.isEmpty() ? std::nullopt : parseDecimal(utf8(fields.back()));
    // Clamped, not scaled as parseRating does: "80" gives 5 stars here. writeId3v2Tags stores 0 to
    // 5, which comes back unchanged.
    tags.rating = value ? std::clamp(*value, 0, 5) : 0;
  }

  // ID3v2.3 has no release-date frame: such tags keep it in a user text frame.
  if (hasFrame(tag, "TDRL")) {
    tags.releaseDate = firstFrameText(tag, "TDRL");
  } else if (auto* releaseDate = userTextFrame(tag, "RELEASEDATE")) {
    const TagLib::StringList fields = releaseDate->fieldList();
    // A single field is just the description; without this check "RELEASEDATE" itself would be
    // taken for the date. TDAT is not consulted once this frame exists, even if it has no value.
    if (fields.size() > 1) tags.releaseDate = utf8(fields.back());
  } else if (hasFrame(tag, "TDAT")) {
    tags.releaseDate = firstFrameText(tag, "TDAT");
  }

  for (TagLib::ID3v2::Frame* frame : framesOf(tag, "GEOB")) {
    // Caught per frame, so one object that fails to convert does not cost the others.
    try {
      auto* object = dynamic_cast<TagLib::ID3v2::GeneralEncapsulatedObjectFrame*>(frame);
      if (object == nullptr || object->object().isEmpty()) continue;
      // TagLib returns the data by value, so both iterators must come from this one named copy;
      // begin and end of two separate calls would belong to different temporaries.
      const TagLib::ByteVector bytes = object->object();
      tags.geob.push_back({std::vector<std::uint8_t>(bytes.begin(), bytes.end()), utf8(object->mimeType()),
                           utf8(object->fileName()), utf8(object->description())});
    } catch (const std::exception&) {
      continue;
    }
  }

  try {
    // Only the first picture is read, whatever its type; further APIC frames are ignored.
    const TagLib::ID3v2::FrameList& pictures = framesOf(tag, "APIC");
    if (!pictures.isEmpty()) {
      auto* picture = dynamic_cast<TagLib::ID3v2::AttachedPictureFrame*>(pictures.front());
      if (picture != nullptr && !picture->picture().isEmpty()) {
        const TagLib::ByteVector bytes = picture->picture();
        tags.coverArt = {std::vector<std::uint8_t>(bytes.begin(), bytes.end()), utf8(picture->mimeType()),
                         utf8(picture->description()), static_cast<std::int32_t>(picture->type())};
      }
    }
  } catch (const std::exception&) {
    tags.coverArt = {};
  }
}

// Where a value can stand in two places, the plain atom wins and the freeform "----" item is read
// only in its absence; for the rating it is the other way round.
void readMp4Tags(TagLib::MP4::Tag* tag, AudioTags& tags) {
  const TagLib::String publisher = mp4Atom("\xC2\xA9pub");
  if (tag->contains(publisher)) {
    tags.label = mp4ItemText(tag->item(publisher));
  } else if (tag->contains("----:com.apple.iTunes:PUBLISHER")) {
    tags.label = mp4ItemText(tag->item("----:com.apple.iTunes:PUBLISHER"));
  }
  if (tag->contains("tmpo")) {
    tags.bpm = tag->item("tmpo").toInt();
  } else if (tag->contains("----:com.apple.iTunes:BPM")) {
    const std::string text = mp4ItemText(tag->item("----:com.apple.iTunes:BPM"));
    if (!text.empty()) tags.bpm = parseDecimal(text).value_or(tags.bpm);
  }
  if (tag->contains("----:com.apple.iTunes:ISRC")) tags.isrc = mp4ItemText(tag->item("----:com.apple.iTunes:ISRC"));
  if (tag->contains("----:com.apple.iTunes:KEY")) tags.key = mp4ItemText(tag->item("----:com.apple.iTunes:KEY"));

  // The rating lives in the freeform RATING item; "rtng" is the content advisory, read only as the
  // rating of files written before the rating moved.
  const std::string freeformRating =
      tag->contains("----:com.apple.iTunes:RATING") ? mp4ItemText(tag->item("----:com.apple.iTunes:RATING")) : "";
  // Any text in the freeform item settles the rating: one that is not a number gives 0 and does
  // not fall back to "rtng".
  if (!freeformRating.empty()) {
    const auto value = parseDecimal(freeformRating);
    tags.rating = value ? parseRating(*value) : 0;
  } else if (tag->contains("rtng")) {
    const TagLib::MP4::Item item = tag->item("rtng");
    // The older ratings are stars times 20, so 80 gives 400 / 100 = 4. A real advisory is a small
    // number, such as 1 or 4, and truncates to 0 stars.
    tags.rating = item.isValid() ? static_cast<std::int32_t>(std::int64_t(item.toByte()) * 5 / 100) : 0;
  }

  // writeMp4Tags stores the release date in this atom, so it is preferred to the freeform item.
  const TagLib::String day = mp4Atom("\xC2\xA9" "day");
  if (tag->contains(day)) {
    tags.releaseDate = mp4ItemText(tag->item(day));
  } else if (tag->contains("----:com.apple.iTunes:RELEASEDATE")) {
    tags.releaseDate = mp4ItemText(tag->item("----:com.apple.iTunes:RELEASEDATE"));
  }

  for (const auto& [itemKey, item] : tag->itemMap()) {
    try {
      std::string key = utf8(itemKey);
      // Embedded objects go to `geob`. The continue below also covers an empty object, so no item
      // with this prefix reaches `other`.
      if (key.size() >= kGeobPrefixLength && key.compare(0, kGeobPrefixLength, kGeobPrefix) == 0) {
        const TagLib::ByteVectorList list = item.toByteVectorList();
        if (!list.isEmpty() && !list.front().isEmpty()) {
          const TagLib::ByteVector& bytes = list.front();
          // The item gives only a key and bytes: the name comes from the rest of the key, while
          // the MIME type and description are fixed texts.
          tags.geob.push_back({std::vector<std::uint8_t>(bytes.begin(), bytes.end()), "application/octet-stream",
                               key.substr(kGeobPrefixLength), "General Encapsulated Object"});
        }
        continue;
      }
      const std::string text = mp4ItemText(item);
      if (text.empty()) continue;
      // "----:com.apple.iTunes:KEY" becomes "com.apple.iTunes:KEY". writeMp4Tags puts the "----:"
      // back before a key that contains a colon, so such an item returns to the same place when
      // the record is written. The cut comes before the two lookups, which therefore see the
      // shortened key.
      if (key.size() > 4 && key.compare(0, 5, "----:") == 0) key = key.substr(5);
      if (mp4SkippedAtoms().count(key) != 0) continue;
      if (auto mapped = mp4AtomNames().find(key); mapped != mp4AtomNames().end()) key = mapped->second;
      tags.other[key] = text;
    } catch (const std::exception&) {
      continue;
    }
  }

  try {
    const TagLib::String cover = "covr";
    if (tag->contains(cover)) {
      const TagLib::MP4::CoverArtList pictures = tag->item(cover).toCoverArtList();
      if (!pictures.isEmpty() && !pictures.front().data().isEmpty()) {
        const TagLib::MP4::CoverArt& picture = pictures.front();
        const TagLib::ByteVector bytes = picture.data();
        // Any format other than JPEG is labelled PNG. The cover list holds no description or
        // picture type, so both are fixed; 3 is the front cover in the numbering that ID3v2 and
        // FLAC share.
        tags.coverArt = {std::vector<std::uint8_t>(bytes.begin(), bytes.end()),
                         picture.format() == TagLib::MP4::CoverArt::JPEG ? "image/jpeg" : "image/png", "Cover", 3};
      }
    }
  } catch (const std::exception&) {
    tags.coverArt = {};
  }
}

// flacFile decides where the cover comes from: FLAC keeps pictures in blocks of its own, while an
// Ogg file, for which null is passed, keeps them inside the comment.
void readXiphTags(TagLib::Ogg::XiphComment* comment, AudioTags& tags, TagLib::FLAC::File* flacFile) {
  try {
    // This copies pointers only; the pictures still belong to the file or the comment and must not
    // be deleted here.
    const TagLib::List<TagLib::FLAC::Picture*> pictures = flacFile != nullptr ? flacFile->pictureList() : comment->pictureList();
    if (!pictures.isEmpty() && !pictures.front()->data().isEmpty()) {
      const TagLib::FLAC::Picture* picture = pictures.front();
      const TagLib::ByteVector bytes = picture->data();
      tags.coverArt = {std::vector<std::uint8_t>(bytes.begin(), bytes.end()), utf8(picture->mimeType()),
                       utf8(picture->description()), static_cast<std::int32_t>(picture->type())};
    }
  } catch (const std::exception&) {
    tags.coverArt = {};
  }

  // The generic tag supplies these fields, and the picture is read above. The upper-case
  // comparison works because TagLib stores Xiph field names in upper case.
  static const std::set<std::string> skipped = {"TITLE", "ARTIST", "ALBUM", "COMMENT", "GENRE",
                                                 "DATE", "TRACKNUMBER", "METADATA_BLOCK_PICTURE"};
  for (const auto& [fieldName, values] : comment->fieldListMap()) {
    const std::string name = utf8(fieldName);
    // Repeated fields are joined with a space: two COMPOSER fields "A" and "B" become "A B".
    const std::string value = utf8(values.toString(" "));
    if (skipped.count(name) != 0 || value.empty()) continue;
    if (name == "PUBLISHER") {
      tags.label = value;
    } else if (name == "ISRC") {
      tags.isrc = value;
    } else if (name == "KEY" || name == "INITIAL KEY") {
      // TagLib's map runs in name order, so where both fields exist, KEY comes after INITIAL KEY
      // and wins.
      tags.key = value;
    } else if (name == "RELEASEDATE" || name == "RELEASE_DATE") {
      tags.releaseDate = value;
    } else if (name == "BPM") {
      tags.bpm = parseDecimal(value).value_or(tags.bpm);
    } else if (name == "RATING") {
      const auto rating = parseDecimal(value);
      tags.rating = rating ? parseRating(*rating) : 0;
    } else {
      tags.other[name] = value;
    }
  }
}

// Looks at `bytes` rather than reading the stream, so the two must hold the same content. The
// length is tested before each comparison: RIFF and FORM files carry their type at offset 8, which
// takes 12 bytes to see. A RIFF file that is not WAVE goes on to TagLib's own recognition.
TagLib::FileRef openTagStream(TagLib::IOStream* stream, const TagLib::ByteVector& bytes) {
  const std::size_t size = bytes.size();
  const char* data = bytes.data();
  TagLib::FileRef reference;
  if (size >= 12 && std::memcmp(data, "RIFF", 4) == 0 && std::memcmp(data + 8, "WAVE", 4) == 0) {
    reference = TagLib::FileRef(TagFileFactory::wav(stream));
  } else if (size >= 12 && std::memcmp(data, "FORM", 4) == 0 &&
             (std::memcmp(data + 8, "AIFF", 4) == 0 || std::memcmp(data + 8, "AIFC", 4) == 0)) {
    reference = TagLib::FileRef(TagFileFactory::aiff(stream));
  } else if (size >= 4 && std::memcmp(data, "fLaC", 4) == 0) {
    reference = TagLib::FileRef(TagFileFactory::flac(stream));
  } else {
    reference = TagLib::FileRef(stream, true, TagLib::AudioProperties::Average);
  }
  return reference;
}

// The generic fields come first, then the first matching cast picks the format reader and tagType.
// tagType follows the file's class, not the presence of a tag: an MPEG file without ID3v2 is still
// "ID3".
AudioTags readTagsFromFile(const TagLib::FileRef& reference, std::string& error) {
  AudioTags tags;
  if (reference.isNull() || reference.file() == nullptr) {
    error = "Invalid or unsupported audio file";
    return tags;
  }
  if (TagLib::Tag* tag = reference.tag()) {
    tags.title = utf8(tag->title());
    tags.artist = utf8(tag->artist());
    tags.album = utf8(tag->album());
    tags.comment = utf8(tag->comment());
    tags.year = static_cast<std::int32_t>(tag->year());
    tags.genre = utf8(tag->genre());
    tags.track = static_cast<std::int32_t>(tag->track());
  }
  if (TagLib::AudioProperties* properties = reference.audioProperties()) {
    tags.duration = properties->lengthInSeconds();
    tags.bitrate = properties->bitrate();
    tags.sampleRate = properties->sampleRate();
  }
  TagLib::File* file = reference.file();
  if (auto* flac = dynamic_cast<TagLib::FLAC::File*>(file)) {
    tags.tagType = "VORBIS";
    // Passing false asks TagLib not to create a missing comment; the null that comes back leaves
    // the generic fields as the whole result. The MPEG branch does the same.
    if (auto* comment = flac->xiphComment(false)) readXiphTags(comment, tags, flac);
  } else if (auto* vorbis = dynamic_cast<TagLib::Ogg::Vorbis::File*>(file)) {
    tags.tagType = "VORBIS";
    if (auto* comment = vorbis->tag()) readXiphTags(comment, tags, nullptr);
  } else if (auto* mpeg = dynamic_cast<TagLib::MPEG::File*>(file)) {
    tags.tagType = "ID3";
    if (auto* id3 = mpeg->ID3v2Tag(false)) readId3v2Tags(id3, tags);
  } else if (auto* mp4 = dynamic_cast<TagLib::MP4::File*>(file)) {
    tags.tagType = "MP4";
    if (auto* tag = mp4->tag()) readMp4Tags(tag, tags);
  } else if (auto* wav = dynamic_cast<TagLib::RIFF::WAV::File*>(file)) {
    tags.tagType = "ID3";
    if (auto* id3 = wav->ID3v2Tag()) readId3v2Tags(id3, tags);
  } else if (auto* aiff = dynamic_cast<TagLib::RIFF::AIFF::File*>(file)) {
    tags.tagType = "ID3";
    if (auto* id3 = aiff->tag()) readId3v2Tags(id3, tags);
  } else {
    // Other formats, Opus among them, keep their generic fields and audio properties and get no
    // format-specific ones.
    tags.tagType = "UNKNOWN";
  }
  return tags;
}

AudioTags readTagsFromPath(const std::string& path, std::string& error) {
  const tessaro::paths::FileKind kind = tessaro::paths::fileKindOf(path);
  if (kind == tessaro::paths::FileKind::Directory || kind == tessaro::paths::FileKind::Other) {
    error = path + " is not a file";  // a pipe would keep this thread waiting for a writer
    return {};
  }
  // Stands outside the try below, so what it throws reaches the caller instead of turning into
  // `error`.
  tessaro::paths::validatePath(path);
  const std::string failure = "Invalid or unsupported audio file (" + path + ")";
  // Read under the file's lock, so that a tag written in place meanwhile is read whole, old or new.
  std::optional<LockedFile> file;
  std::uint64_t size = 0;
  try {
    // The optional lets the file outlive the try block, because the stream below reads through its
    // descriptor until the function returns.
    file.emplace(LockedFile::forReading(path, LockedFile::Clock::now() + LockedFile::kPatience));
    size = file->size();
  } catch (const tessaro::files::UnmendedRewrite& unmended) {
    // The two rewrite failures report their own text; their handlers come first because handlers
    // are tried in order. Any other system error gives the general message.
    error = unmended.what();
    return {};
  } catch (const tessaro::files::StalledRewrite& stalled) {
    error = stalled.what();
    return {};
  } catch (const std::system_error&) {
    error = failure;
    return {};
  }
  // Declared after the file and before the reference, so destruction runs in the safe order:
  // reference, stream, file. The last argument is true where nothing is saved; writeTagsToPath
  // passes false.
  EditStream stream(file->descriptor(), size, path, true);
  const TagLib::FileRef reference(&stream, true, TagLib::AudioProperties::Average);
  if (reference.isNull() || reference.file() == nullptr) {
    error = failure;
    return {};
  }
  return readTagsFromFile(reference, error);
}

// `error` must come in empty: it is tested after the read, and a text left over from an earlier
// call would turn a good result into a default record.
AudioTags readTagsFromBuffer(const std::uint8_t* bytes, std::size_t length, std::string& error) {
  if (bytes == nullptr || length == 0) {
    error = "Input buffer is empty or invalid";
    return {};
  }
  // TagLib counts a byte vector in 32 bits; a longer buffer would be read cut short.
  if (length > std::numeric_limits<unsigned int>::max()) {
    error = "Error reading audio buffer: the buffer is larger than 4 GiB";
    return {};
  }
  try {
    // Copies the caller's bytes, so TagLib never works on the caller's memory. The stream and the
    // recognition in openTagStream both use this copy.
    const TagLib::ByteVector data(reinterpret_cast<const char*>(bytes), static_cast<unsigned int>(length));
    TagLib::ByteVectorStream stream(data);
    const TagLib::FileRef reference = openTagStream(&stream, data);
    if (reference.isNull() || reference.file() == nullptr) {
      error = "Unable to parse audio buffer";
      return {};
    }
    AudioTags tags = readTagsFromFile(reference, error);
    if (!error.empty()) return {};
    return tags;
  } catch (const std::exception& failure) {
    error = std::string("Error reading audio buffer: ") + failure.what();
    return {};
  }
}
