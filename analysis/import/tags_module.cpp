/*
 * Reads a file's tags, stream facts and cover, and renders them as one JSON object. FFmpeg fills
 * the record first, then TagLib adds to it, and the cover is taken last from the streams FFmpeg
 * already holds. Failures to open travel as exceptions up to the module's entry point, which turns
 * them into an error object, while trouble inside the TagLib step is swallowed and leaves the
 * earlier results in place.
 */
#include "analysis/import/tags_module.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/error.h>
}

#include <taglib/fileref.h>
#include <taglib/tpropertymap.h>

#include <sstream>
#include <system_error>

#include "analysis/import/ffmpeg_log_hook.h"
#include "analysis/ipc/exception.h"
#include "analysis/ipc/job_config.h"
#include "analysis/vocals/vocal_curve.h"
#include "common/long-paths/local_file.h"
#include "common/media-input/media_input.h"
#include "common/media-input/media_input_error.h"

namespace tessaro::inference::import {
namespace {

std::string ffmpegText(int code) {
  char text[64];
  // For a code it does not know, av_strerror still writes a generic message, so its return value
  // is not needed here.
  av_strerror(code, text, sizeof text);
  return text;
}

media::MediaInput openAudioInput(const std::string& path) {
  // A pipe without a writer would hold the open for ever, a device would be read without end.
  if (paths::fileKindOf(path) == paths::FileKind::Other) {
    throw AudioLoadError("FILE_OPEN_FAILED", "tags: failed to open (not a regular file): " + path);
  }
  try {
    return media::MediaInput::openPath(path);
  } catch (const media::MediaInputError& error) {
    const int code = error.code();
    // A missing file is the one FFmpeg failure with its own error code; the others share
    // FILE_OPEN_FAILED and differ in the message text.
    throw AudioLoadError(code == AVERROR(ENOENT) ? "FILE_NOT_FOUND" : "FILE_OPEN_FAILED",
                         "tags: failed to open (" + ffmpegText(code) + "): " + path);
  } catch (const std::system_error& error) {
    throw AudioLoadError("FILE_OPEN_FAILED", std::string("tags: failed to open (") + error.what() + "): " + path);
  }
}

std::string lookup(const AVDictionary* dictionary, const char* key) {
  // The flag accepts entries whose key merely begins with the requested one, so "comment" also
  // finds "comment-eng"; the first match in the dictionary wins. Case is ignored.
  const AVDictionaryEntry* entry = av_dict_get(dictionary, key, nullptr, AV_DICT_IGNORE_SUFFIX);
  return entry != nullptr && entry->value != nullptr ? entry->value : "";
}

std::string mimeOf(AVCodecID codec) {
  switch (codec) {
    case AV_CODEC_ID_MJPEG: return "image/jpeg";
    case AV_CODEC_ID_PNG: return "image/png";
    case AV_CODEC_ID_BMP: return "image/bmp";
    case AV_CODEC_ID_GIF: return "image/gif";
    case AV_CODEC_ID_WEBP: return "image/webp";
    default: return "application/octet-stream";
  }
}

}  // namespace

TagInfo readTags(const std::string& path) {
  // Held until the function returns, so that FFmpeg's messages from opening, probing and reading
  // on this thread reach the logger.
  const FfmpegLogScope hook;
  media::MediaInput input = openAudioInput(path);
  AVFormatContext* context = input.context();
  // The result is ignored on purpose of tolerance: if probing fails, whatever opening the file has
  // already found is still read.
  avformat_find_stream_info(context, nullptr);
  // Negative when the file has no audio stream. The pointer below is then null, the stream facts
  // keep their zero defaults, and the container's tags are still collected.
  const int best = av_find_best_stream(context, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
  const AVStream* stream = best >= 0 ? context->streams[best] : nullptr;
  // The container's value of a key, else the audio stream's.
  auto getMetadataValue = [&](const char* key) {
    std::string found = lookup(context->metadata, key);
    if (found.empty() && stream != nullptr) found = lookup(stream->metadata, key);
    return found;
  };
  // Both places are searched for the first key before the second is tried, so a stream's "date"
  // beats a container's "year".
  auto either = [&](const char* first, const char* second) {
    std::string found = getMetadataValue(first);
    return found.empty() ? getMetadataValue(second) : found;
  };
  TagInfo info;
  info.title = getMetadataValue("title");
  info.artist = getMetadataValue("artist");
  info.album = getMetadataValue("album");
  info.albumArtist = getMetadataValue("album_artist");
  info.genre = getMetadataValue("genre");
  info.date = either("date", "year");
  info.comment = getMetadataValue("comment");
  info.tagBpm = either("TBPM", "bpm");
  info.tagKey = either("TKEY", "initial_key");
  if (stream != nullptr) {
    const AVCodecParameters* parameters = stream->codecpar;
    info.sampleRate = parameters->sample_rate;
    info.channels = parameters->ch_layout.nb_channels;
    info.bitRate = parameters->bit_rate;
    if (const AVCodec* decoder = avcodec_find_decoder(parameters->codec_id)) info.codec = decoder->name;
  }
  // FFmpeg counts this in microseconds, so 245500000 gives 245.5 seconds. An unknown duration is a
  // negative marker, which the test leaves at 0.
  if (context->duration > 0) info.duration = static_cast<double>(context->duration) / 1000000.0;
  // Falls back to the rate of the whole container, which includes the other streams and the cover.
  if (info.bitRate == 0 && context->bit_rate > 0) info.bitRate = context->bit_rate;
  try {
    // Has to follow the FFmpeg assignments: it writes most members only where they are still
    // empty, so running it earlier would reverse the precedence.
    readTagLibTags(path, info);
  } catch (...) {
    // TagLib's part is optional; FFmpeg's stands.
  }
  for (unsigned i = 0; i < context->nb_streams; ++i) {
    const AVStream* candidate = context->streams[i];
    if ((candidate->disposition & AV_DISPOSITION_ATTACHED_PIC) == 0) continue;
    const AVPacket& picture = candidate->attached_pic;
    if (picture.data != nullptr && picture.size > 0) {
      info.coverArt.assign(picture.data, picture.data + picture.size);
      info.coverMime = mimeOf(candidate->codecpar->codec_id);
    }
    // Stops at the first attached picture, even when its packet was empty and no cover was stored.
    break;
  }
  return info;
}

void readTagLibTags(const std::string& path, TagInfo& info) {
  // The false argument skips TagLib's audio properties, as the stream facts come from FFmpeg.
  const TagLib::FileRef file(path.c_str(), false);
  if (file.isNull() || file.file() == nullptr) return;
  const TagLib::PropertyMap properties = file.file()->properties();
  auto property = [&](const char* key) -> std::string {
    const auto found = properties.find(key);
    if (found == properties.end() || found->second.isEmpty()) return "";
    // Takes the first of several values, converted to UTF-8.
    return found->second.front().to8Bit(true);
  };
  auto fill = [&](std::string& member, const char* key) {
    if (member.empty()) member = property(key);
  };
  fill(info.title, "TITLE");
  fill(info.artist, "ARTIST");
  fill(info.album, "ALBUM");
  fill(info.albumArtist, "ALBUMARTIST");
  fill(info.genre, "GENRE");
  fill(info.comment, "COMMENT");
  fill(info.tagBpm, "BPM");
  fill(info.tagKey, "INITIALKEY");
  info.label = property("LABEL");
  if (info.label.empty()) info.label = property("PUBLISHER");
  info.isrc = property("ISRC");
  info.track = property("TRACKNUMBER");
  // "2019-05-03" gives "2019"; a missing date gives an empty string. The value comes from TagLib's
  // property, not from info.date.
  info.year = property("DATE").substr(0, 4);
}

std::string escapeJson(const std::string& text) { return ipc::escapeJsonString(text); }

std::string tagsJson(const TagInfo& info) {
  std::ostringstream out;
  out << "{";
  const std::pair<const char*, const std::string*> texts[] = {
      {"title", &info.title}, {"artist", &info.artist}, {"album", &info.album}, {"albumArtist", &info.albumArtist},
      {"genre", &info.genre}, {"date", &info.date},     {"comment", &info.comment}, {"tagBpm", &info.tagBpm},
      {"tagKey", &info.tagKey}, {"codec", &info.codec}, {"label", &info.label},   {"isrc", &info.isrc},
      {"track", &info.track}, {"year", &info.year}};
  // Each pair ends in a comma, which is valid because the duration always follows. Empty tags are
  // written as empty strings, so the keys are there for any file.
  for (const auto& [key, value] : texts) out << "\"" << key << "\": \"" << escapeJson(*value) << "\", ";
  out << "\"duration\": " << info.duration << ", \"sampleRate\": " << info.sampleRate << ", \"channels\": " << info.channels
      << ", \"bitRate\": " << info.bitRate;
  if (!info.coverArt.empty()) {
    // The MIME type goes in unescaped: readTags takes it from the fixed strings in mimeOf.
    out << ", \"coverArt\": {\"mime\": \"" << info.coverMime << "\", \"base64\": \"" << vocals::encodeBase64(info.coverArt) << "\"}";
  }
  out << "}";
  return out.str();
}

std::string TagsModule::analyzeFile(const std::string& path, worker::ProgressFunction progress) {
  clearCancel();
  if (path.empty()) return "{\"error\": \"tags: no file path (in-memory/streaming source)\"}";
  progress(10);
  TagInfo info;
  try {
    info = readTags(path);
  } catch (const std::exception& error) {
    // The message can contain the path, with quotes or backslashes in it, so it has to be escaped
    // to keep the JSON valid.
    return "{\"error\": \"" + escapeJson(error.what()) + "\"}";
  }
  // A failed read has already returned its error above, so cancelling replaces just a successful
  // result.
  if (cancelRequested()) return "{}";
  std::string json = tagsJson(info);
  progress(100);
  return json;
}

}  // namespace tessaro::inference::import
