/*
 * Holds an export back until its streamed tracks are ready, and words the message about missing
 * stem segments. The schedule overload reduces the notes to audio keys and hands them to the other
 * overload, which turns them into distinct URLs, ranks them and then waits for one after another.
 * Failures and cancellation leave as exceptions, so a normal return means that no streamed track
 * is still awaited. The two text functions share one phrase, by which the second finds where to
 * cut what the first built.
 */
#include "engine/export/checks/export_preflight.h"

#include <algorithm>
#include <memory>
#include <stdexcept>

#include "engine/export/mix/export_cancelled.h"
#include "engine/model/project/project.h"
#include "engine/schedule/export_schedule.h"
#include "engine/streaming/registry/stream_registry.h"

namespace tessaro::audio_engine::exporter {
namespace {

// stemCacheMessageHead searches for this exact phrase, so text built with another wording would
// come back uncut.
constexpr std::string_view kStemCachePhrase = " missing from the stem cache; the render would play silence for them";
constexpr std::size_t kLongestName = 200;
constexpr std::int32_t kUnavailable = 2;

// In UTF-8 the bytes 0x80 to 0xBF continue a character and never start one.
bool continuationByte(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) == 0x80; }

}  // namespace

void checkStreamingTracks(const model::Project& project, const schedule::ExportSchedule& schedule,
                          const std::function<bool()>& isCancelled, const StreamingWait& wait) {
  std::vector<std::string> keys;
  for (const schedule::ScheduledNote& note : schedule.notes) keys.push_back(note.audioKey);
  checkStreamingTracks(project, keys, isCancelled, wait);
}

void checkStreamingTracks(const model::Project& project, const std::vector<std::string>& noteKeys,
                          const std::function<bool()>& isCancelled, const StreamingWait& wait) {
  std::vector<std::string> urls;
  // Duplicates are dropped by URL, not by key, so two audios with the same path are awaited once.
  // Keys without an audio record are skipped.
  for (const std::string& key : noteKeys) {
    const auto audio = project.audio.find(key);
    if (audio == project.audio.end()) continue;
    const std::string& path = audio->second.filePath;
    if (streaming::isStreamUrl(path) && std::find(urls.begin(), urls.end(), path) == urls.end()) urls.push_back(path);
  }
  if (urls.empty()) return;
  // Asked for only once a streamed URL was found, so a mix without streamed tracks passes with no
  // providers.
  const std::shared_ptr<codec::StreamProvider> providers = streaming::currentProviders();
  if (!providers) throw std::runtime_error("the mix has streaming tracks, and the engine has no streaming library");
  // All URLs get their priority before the first wait, since the loop below blocks on one track at
  // a time.
  for (std::size_t i = 0; i < urls.size(); ++i) providers->setPriority(urls[i], static_cast<double>(i));

  // Taken once for all tracks: if the first needs 590 s of a 600 s limit, 10 s remain for the
  // rest.
  const auto start = wait.now();
  for (const std::string& url : urls) {
    while (true) {
      // Cancellation, unavailability and the time limit are checked again before every wait, so
      // they take effect between polls and not during one.
      if (isCancelled && isCancelled()) throw ExportCancelled();
      std::string reason;
      if (providers->availability(url, &reason) == kUnavailable) {
        throw std::runtime_error("streaming track " + url + " is unavailable: " + reason);
      }
      if (std::chrono::duration<double>(wait.now() - start).count() > wait.limitSeconds) {
        throw std::runtime_error("streaming track " + url + " did not download in time");
      }
      if (providers->waitReady(url, wait.pollSeconds)) break;
    }
  }
}

std::string stemCacheText(std::uint64_t count, const std::vector<std::string>& names) {
  std::string text = std::to_string(count) + " stem segment" + (count == 1 ? " is" : "s are");
  text += kStemCachePhrase;
  if (names.empty()) return text;
  const std::string& first = names.front();
  text += ": ";
  if (first.size() > kLongestName) {
    // The byte at cut is the first one dropped; if it continues a character, that character
    // straddles the cut. With a three-byte character at bytes 199 to 201, cut moves from 200 to
    // 199 and the whole character goes.
    std::size_t cut = kLongestName;
    while (cut > 0 && continuationByte(first[cut])) --cut;
    text.append(first, 0, cut);
    text += "...";
  } else {
    text += first;
  }
  // Counts the other names, not segments: a count of 5 with three names ends in "(and 2 more)".
  if (names.size() >= 2) text += " (and " + std::to_string(names.size() - 1) + " more)";
  return text;
}

std::string stemCacheMessageHead(std::string_view text) {
  const std::size_t at = text.find(kStemCachePhrase);
  if (at == std::string_view::npos) return std::string(text);
  return std::string(text.substr(0, at + kStemCachePhrase.size()));
}

}  // namespace tessaro::audio_engine::exporter
