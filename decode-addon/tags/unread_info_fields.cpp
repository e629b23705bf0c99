#include "decode-addon/tags/unread_info_fields.h"

#include <taglib/tstring.h>
#include <taglib/wavfile.h>

#include <algorithm>
#include <map>
#include <optional>

namespace {

// What TagLib took from the list for the name, rendered as it writes it; none for a name it skips.
std::optional<TagLib::ByteVector> readAs(const TagLib::RIFF::Info::FieldListMap& read, const TagLib::ByteVector& id) {
  if (!riff::isValidChunkName(id)) return std::nullopt;
  const auto found = read.find(id);
  return found == read.end() ? TagLib::ByteVector() : found->second.data(TagLib::String::UTF8);
}

}  // namespace

UnreadInfoFields UnreadInfoFields::of(TagLib::File* file) {
  auto* wav = dynamic_cast<TagLib::RIFF::WAV::File*>(file);
  if (wav == nullptr || wav->InfoTag() == nullptr) return {};
  const long position = file->tell();
  UnreadInfoFields result;
  result.asRead_ = wav->InfoTag()->fieldListMap();
  bool first = true;
  for (const riff::Chunk& chunk : riff::chunksOf(file)) {
    if (!riff::isInfoList(file, chunk)) continue;
    std::vector<riff::InfoField> fields = riff::infoFieldsOf(riff::dataOf(file, chunk));
    if (first) {
      // TagLib reads the first list, each field's text as UTF-8 up to its end; of fields of one name
      // it keeps the last.
      std::map<TagLib::ByteVector, std::size_t> taken;
      for (std::size_t i = 0; i < fields.size(); ++i) {
        if (readAs(result.asRead_, fields[i].id) == fields[i].text) taken[fields[i].id] = i;
      }
      for (std::size_t i = 0; i < fields.size(); ++i) {
        const auto read = taken.find(fields[i].id);
        if (read != taken.end() && read->second == i) continue;
        const bool beforeRead = read != taken.end() && i < read->second;
        result.unread_.push_back({std::move(fields[i]), beforeRead});
      }
      first = false;
    } else if (!fields.empty()) {
      result.laterLists_.push_back(std::move(fields));
    }
  }
  file->seek(position);
  return result;
}

bool UnreadInfoFields::unchanged(const TagLib::ByteVector& id, const TagLib::RIFF::Info::FieldListMap& now) const {
  return readAs(asRead_, id) == readAs(now, id);
}

bool UnreadInfoFields::restore(TagLib::File* file) const {
  auto* wav = dynamic_cast<TagLib::RIFF::WAV::File*>(file);
  if (wav == nullptr || wav->InfoTag() == nullptr || empty()) return true;
  if (riff::chunksOf(file).empty()) return false;
  const TagLib::RIFF::Info::FieldListMap now = wav->InfoTag()->fieldListMap();
  const long position = file->tell();
  std::vector<const Unread*> first;
  for (const Unread& unread : unread_) {
    if (unchanged(unread.field.id, now)) first.push_back(&unread);
  }
  if (!first.empty()) {
    // Into the list the save wrote: its INFO list, or the empty list it writes when every field it
    // read was empty.
    std::optional<riff::Chunk> written;
    for (const riff::Chunk& chunk : riff::chunksOf(file)) {
      if (riff::isInfoList(file, chunk) || (chunk.id == "LIST" && chunk.size == 0)) {
        written = chunk;
        break;
      }
    }
    if (written) {
      const std::vector<riff::InfoField> fields = riff::infoFieldsOf(riff::dataOf(file, *written));
      // Each beside the field of its name that the save wrote, where it stood: a reader that takes a
      // name's first field finds what it found before.
      std::vector<const riff::InfoField*> all;
      auto placeUnread = [&](const TagLib::ByteVector& id, bool beforeRead) {
        for (const Unread* unread : first) {
          if (unread->field.id == id && unread->beforeRead == beforeRead) all.push_back(&unread->field);
        }
      };
      for (const riff::InfoField& field : fields) {
        placeUnread(field.id, true);
        all.push_back(&field);
        placeUnread(field.id, false);
      }
      for (const Unread* unread : first) {
        const bool namedInList = std::any_of(fields.begin(), fields.end(),
                                             [&](const riff::InfoField& field) { return field.id == unread->field.id; });
        if (!namedInList) all.push_back(&unread->field);
      }
      file->insert(riff::infoListChunk(all), static_cast<unsigned long>(written->offset),
                   static_cast<unsigned long>(written->end() - written->offset));
    } else {
      std::vector<const riff::InfoField*> all;
      for (const Unread* unread : first) all.push_back(&unread->field);
      riff::appendChunk(file, riff::infoListChunk(all));
    }
  }
  for (const std::vector<riff::InfoField>& list : laterLists_) {
    // A field the write set in the list TagLib reads is not contradicted by an older one after it.
    std::vector<const riff::InfoField*> kept;
    for (const riff::InfoField& field : list) {
      if (unchanged(field.id, now)) kept.push_back(&field);
    }
    if (!kept.empty()) riff::appendChunk(file, riff::infoListChunk(kept));
  }
  const bool sized = riff::updateFormSize(file);
  file->seek(position);
  return sized;
}
