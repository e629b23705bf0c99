/*
 * Runs catalogue searches, raw path queries, playlist reads and edits, offline track lookups and
 * streaming quality requests for JavaScript. An entry point logs the call, builds a worker from
 * the callback info and queues it. ProcessArguments copies the JavaScript arguments into fields
 * and has to come before ExecuteQuery, which works from those fields alone. ExecuteQuery calls the
 * signed-in client or the guest client, passing QueryCallback together with result_ so that the
 * answer reaches this worker. Signed-in workers check the client first and report a missing one
 * through SetError.
 */
#include "beatport-addon/js/catalogue_functions.h"

#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "beatport-addon/js/query_async_worker.h"
#include "beatport/client/guest/guest_client.h"
#include "beatport/client/http/request.h"
#include "beatport/client/json/json_node.h"

namespace bridge {
namespace {

// Used both when the validity check fails and when no client can be fetched, so callers see one
// text for the two cases.
constexpr const char* kNotSignedIn = "Client is not valid or user is not logged in.";

// place("SearchAsyncWorker", "ExecuteQuery") gives
// "BeatportClient::SearchAsyncWorker::ExecuteQuery".
std::string place(const std::string& worker, const char* operation) {
  return "BeatportClient::" + worker + "::" + operation;
}

// Turns a refused request path into the fixed text.
template <typename Send>
void sendPath(Send send) {
  // The callable runs before sendPath returns, so lambdas may capture locals by reference. A
  // message that merely contains "Invalid page.", such as "path: Invalid page. 0", is cut down to
  // exactly that text; other exceptions are rethrown unchanged, keeping their type.
  try {
    send();
  } catch (const std::exception& failure) {
    if (std::string(failure.what()).find("Invalid page.") != std::string::npos) throw std::runtime_error("Invalid page.");
    throw;
  }
}

// Signed-in search with optional genre, BPM and key filters.
class SearchAsyncWorker final : public QueryAsyncWorker {
 public:
  explicit SearchAsyncWorker(const Napi::CallbackInfo& info) : QueryAsyncWorker(info, "SearchAsyncWorker") {}

 protected:
  void ProcessArguments() override {
    context_->log().write(1, place(name_, "ProcessArguments"), "ProcessArguments");
    // Text and type are read without a fallback. The rest pass one: 20 results, and 0 or an empty
    // string for the filters, which ExecuteQuery takes to mean no filter.
    text_ = arguments().string(0);
    type_ = arguments().int32(1);
    count_ = arguments().int32(2, 20);
    genres_ = arguments().string(3, "");
    lowestBpm_ = arguments().int32(4, 0);
    highestBpm_ = arguments().int32(5, 0);
    keys_ = arguments().string(6, "");
  }

  void ExecuteQuery() override {
    context_->log().write(1, place(name_, "ExecuteQuery"), "Execute query");
    if (!context_->isClientValid(true)) return SetError(kNotSignedIn);
    // Three fixed entries are sent with each search and a filter is added only if set. Genres "5",
    // lowest 120 and highest 0 add genre_ids=5 and from_bpm=120 but no to_bpm, leaving the upper
    // end open.
    std::map<std::string, std::string> parameters;
    parameters.emplace("preorder", "false");
    parameters.emplace("mix_name_weight", "1");
    parameters.emplace("label_name_weight", "1");
    if (!genres_.empty()) parameters.emplace("genre_ids", genres_);
    if (lowestBpm_ > 0) parameters.emplace("from_bpm", std::to_string(lowestBpm_));
    if (highestBpm_ > 0) parameters.emplace("to_bpm", std::to_string(highestBpm_));
    if (!keys_.empty()) parameters.emplace("keys", keys_);
    // The validity check and this fetch are separate calls, so the client can be gone in between;
    // hence the second test. The other signed-in workers follow the same pattern.
    const auto client = context_->client();
    if (!client) return SetError(kNotSignedIn);
    // text_ is a member, so the pointer from c_str() stays valid for the whole call.
    client->search(&QueryCallback, result_, type_, text_.c_str(), static_cast<std::uint32_t>(count_), parameters);
  }

 private:
  std::string text_;
  std::int32_t type_ = 0;
  std::int32_t count_ = 20;
  std::string genres_;
  std::int32_t lowestBpm_ = 0;
  std::int32_t highestBpm_ = 0;
  std::string keys_;
};

// Sends a path supplied by JavaScript through the signed-in client.
class BeatportQueryAsyncWorker final : public QueryAsyncWorker {
 public:
  explicit BeatportQueryAsyncWorker(const Napi::CallbackInfo& info)
      : QueryAsyncWorker(info, "BeatportQueryAsyncWorker") {}

 protected:
  void ProcessArguments() override {
    context_->log().write(1, place(name_, "ProcessArguments"), "Processing arguments");
    path_ = arguments().string(0);
  }
  void ExecuteQuery() override {
    context_->log().write(1, place(name_, "ExecuteQuery"), "Execute query");
    if (!context_->isClientValid(true)) return SetError(kNotSignedIn);
    const auto client = context_->client();
    if (!client) return SetError(kNotSignedIn);
    // The request is built inside the lambda so that a path refused by its constructor gets the
    // same error translation as one refused by query.
    sendPath([&] { client->query(&QueryCallback, result_, std::make_unique<beatport::request>(path_)); });
  }

 private:
  std::string path_;
};

// Guest search with no filters. It uses guest_ from the base class and makes no sign-in check of
// its own.
class GuestSearchAsyncWorker final : public GuestClientQueryAsyncWorker {
 public:
  explicit GuestSearchAsyncWorker(const Napi::CallbackInfo& info)
      : GuestClientQueryAsyncWorker(info, "GuestSearchAsyncWorker") {}

 protected:
  void ProcessArguments() override {
    context_->log().write(1, place(name_, "ProcessArguments"), "ProcessArguments");
    text_ = arguments().string(0);
    type_ = arguments().int32(1);
    count_ = arguments().int32(2, 20);
  }
  void ExecuteQuery() override {
    context_->log().write(1, place(name_, "ExecuteQuery"), "Execute query");
    // The empty braces stand for no extra parameters; AdvancedGuestSearchAsyncWorker fills that
    // slot.
    guest_->search(&QueryCallback, result_, type_, text_.c_str(), static_cast<std::uint32_t>(count_), {});
  }

 private:
  std::string text_;
  std::int32_t type_ = 0;
  std::int32_t count_ = 20;
};

// Guest search that also accepts an object of extra string parameters. Unlike the other workers it
// reads its arguments in the constructor, so its fields are filled before it is queued.
class AdvancedGuestSearchAsyncWorker final : public GuestClientQueryAsyncWorker {
 public:
  explicit AdvancedGuestSearchAsyncWorker(const Napi::CallbackInfo& info)
      : GuestClientQueryAsyncWorker(info, "AdvancedGuestSearchAsyncWorker") {
    // Callback info is valid only during the JavaScript call, so the values are copied into C++
    // fields here. The count has no fallback, unlike in the plain guest search.
    text_ = info[0].As<Napi::String>().Utf8Value();
    type_ = info[1].As<Napi::Number>().Int32Value();
    count_ = info[2].As<Napi::Number>().Int32Value();
    // The fourth argument is optional; without it extra_ stays empty and the search goes out with
    // no extra parameters.
    if (info.Length() > 3) {
      std::vector<Napi::Value> values;
      // All arguments are copied, not just the fourth, so that index 3 means the same position in
      // the reader as in the call.
      for (std::size_t i = 0; i < info.Length(); ++i) values.push_back(info[i]);
      // The error callback captures this; the reader is a local of the constructor and cannot
      // outlive the worker.
      ArgumentReader reader(info.Env(), std::move(values), context_->log(), [this](const std::string& t) { SetError(t); });
      extra_ = reader.stringProperties(3);
    }
  }

 protected:
  // Nothing is left to do, as the constructor has already read the arguments.
  void ProcessArguments() override {}
  void ExecuteQuery() override {
    context_->log().write(1, place(name_, "ExecuteQuery"), "Execute query");
    guest_->search(&QueryCallback, result_, type_, text_.c_str(), static_cast<std::uint32_t>(count_), extra_);
  }

 private:
  std::string text_;
  std::int32_t type_ = 0;
  std::int32_t count_ = 0;
  std::map<std::string, std::string> extra_;
};

// Guest counterpart of the raw path query: same argument and same error translation, but sent
// through guest_.
class BeatportGuestQueryAsyncWorker final : public GuestClientQueryAsyncWorker {
 public:
  explicit BeatportGuestQueryAsyncWorker(const Napi::CallbackInfo& info)
      : GuestClientQueryAsyncWorker(info, "BeatportGuestQueryAsyncWorker") {}

 protected:
  void ProcessArguments() override {
    context_->log().write(1, place(name_, "ProcessArguments"), "Processing arguments");
    path_ = arguments().string(0);
  }
  void ExecuteQuery() override {
    context_->log().write(1, place(name_, "ExecuteQuery"), "Execute query");
    sendPath([&] { guest_->query(&QueryCallback, result_, std::make_unique<beatport::request>(path_)); });
  }

 private:
  std::string path_;
};

// Fetches one page of the signed-in user's playlists.
class GetPlaylistsAsyncWorker final : public QueryAsyncWorker {
 public:
  explicit GetPlaylistsAsyncWorker(const Napi::CallbackInfo& info) : QueryAsyncWorker(info, "GetPlaylistsAsyncWorker") {}

 protected:
  void ProcessArguments() override {
    context_->log().write(1, place(name_, "ProcessArguments"), "Processing arguments");
    // Pages count from 1, which is also the fallback.
    page_ = arguments().int32(0, 1);
  }
  void ExecuteQuery() override {
    context_->log().write(1, place(name_, "ExecuteQuery"), "Execute query");
    if (!context_->isClientValid(true)) return SetError(kNotSignedIn);
    const auto client = context_->client();
    if (!client) return SetError(kNotSignedIn);
    client->getPlaylists(&QueryCallback, result_, page_);
  }

 private:
  std::int32_t page_ = 1;
};

// Fetches one page of a playlist's tracks. The playlist id is read as 64 bits and has no fallback;
// the page falls back to 1.
class GetPlaylistTracksAsyncWorker final : public QueryAsyncWorker {
 public:
  explicit GetPlaylistTracksAsyncWorker(const Napi::CallbackInfo& info)
      : QueryAsyncWorker(info, "GetPlaylistTracksAsyncWorker") {}

 protected:
  void ProcessArguments() override {
    context_->log().write(1, place(name_, "ProcessArguments"), "Processing arguments");
    playlistId_ = arguments().int64(0);
    page_ = arguments().int32(1, 1);
  }
  void ExecuteQuery() override {
    context_->log().write(1, place(name_, "ExecuteQuery"), "Execute query");
    if (!context_->isClientValid(true)) return SetError(kNotSignedIn);
    const auto client = context_->client();
    if (!client) return SetError(kNotSignedIn);
    client->getPlaylistTracks(&QueryCallback, result_, playlistId_, page_);
  }

 private:
  std::int64_t playlistId_ = 0;
  std::int32_t page_ = 1;
};

// Lists genres a page at a time through the guest client, by default page 1 with 10 per page.
class GetGenresAsyncWorker final : public GuestClientQueryAsyncWorker {
 public:
  explicit GetGenresAsyncWorker(const Napi::CallbackInfo& info)
      : GuestClientQueryAsyncWorker(info, "GetGenresAsyncWorker") {}

 protected:
  void ProcessArguments() override {
    context_->log().write(1, place(name_, "ProcessArguments"), "Processing arguments");
    page_ = arguments().int32(0, 1);
    perPage_ = arguments().int32(1, 10);
  }
  void ExecuteQuery() override {
    context_->log().write(1, place(name_, "ExecuteQuery"), "Execute query");
    // Passing false asks for a valid client without requiring a login, hence the shorter message.
    // GetTopNTracksForGenreAsyncWorker does the same.
    if (!context_->isClientValid(false)) return SetError("Client is not valid.");
    // This call takes result_ before the callback, the reverse of search and query. The empty
    // braces pass no extra parameters.
    guest_->getGenres(result_, &QueryCallback, {}, page_, perPage_);
  }

 private:
  std::int32_t page_ = 1;
  std::int32_t perPage_ = 10;
};

// Fetches a genre's top tracks through the guest client. JavaScript passes (genreId, releases,
// page, perPage, count), and only the genre lacks a fallback.
class GetTopNTracksForGenreAsyncWorker final : public GuestClientQueryAsyncWorker {
 public:
  explicit GetTopNTracksForGenreAsyncWorker(const Napi::CallbackInfo& info)
      : GuestClientQueryAsyncWorker(info, "GetTopNTracksForGenreAsyncWorker") {}

 protected:
  void ProcessArguments() override {
    context_->log().write(1, place(name_, "ProcessArguments"), "Processing arguments");
    genreId_ = arguments().int32(0);
    releases_ = arguments().boolean(1, false);
    page_ = arguments().int32(2, 1);
    perPage_ = arguments().int32(3, 10);
    // Separate from the page size: with the fallbacks, count is 25 while a page holds 10.
    count_ = arguments().int32(4, 25);
  }
  void ExecuteQuery() override {
    context_->log().write(1, place(name_, "ExecuteQuery"), "Execute query");
    if (!context_->isClientValid(false)) return SetError("Client is not valid.");
    guest_->getTopNTracksForGenre(genreId_, result_, &QueryCallback, releases_, page_, perPage_, count_);
  }

 private:
  std::int32_t genreId_ = 0;
  bool releases_ = false;
  std::int32_t page_ = 1;
  std::int32_t perPage_ = 10;
  std::int32_t count_ = 25;
};

// Lists offline tracks for the signed-in user and takes no arguments, so ProcessArguments only
// logs.
class GetOfflineTracksAsyncWorker final : public QueryAsyncWorker {
 public:
  explicit GetOfflineTracksAsyncWorker(const Napi::CallbackInfo& info)
      : QueryAsyncWorker(info, "GetOfflineTracksAsyncWorker") {}

 protected:
  void ProcessArguments() override {
    context_->log().write(1, place(name_, "ProcessArguments"), "Processing arguments");
  }
  void ExecuteQuery() override {
    context_->log().write(1, place(name_, "ExecuteQuery"), "Execute query");
    if (!context_->isClientValid(true)) return SetError(kNotSignedIn);
    const auto client = context_->client();
    if (!client) return SetError(kNotSignedIn);
    // Keep this as a named local: it lives until the function returns and so spans the client
    // call. An unnamed temporary would be destroyed at the end of its own statement, before
    // getOfflineTracks runs.
    auto readers = context_->holder().lockReaders();
    client->getOfflineTracks(&QueryCallback, result_);
  }
};

// Asks for the streaming quality settings; the flag falls back to false.
class GetAvailableStreamingQualityAsyncWorker final : public QueryAsyncWorker {
 public:
  explicit GetAvailableStreamingQualityAsyncWorker(const Napi::CallbackInfo& info)
      : QueryAsyncWorker(info, "GetAvailableStreamingQualityAsyncWorker") {}

 protected:
  void ProcessArguments() override {
    context_->log().write(1, place(name_, "ProcessArguments"), "Processing arguments");
    available_ = arguments().boolean(0, false);
  }
  void ExecuteQuery() override {
    context_->log().write(1, place(name_, "ExecuteQuery"), "Execute query");
    if (!context_->isClientValid(true)) return SetError(kNotSignedIn);
    const auto client = context_->client();
    if (!client) return SetError(kNotSignedIn);
    // The flag is written as a capitalised word, so true gives
    // "/my/streaming-quality/?available=True". Streaming the bool or using std::to_string would
    // give 1 or 0 instead.
    const std::string path = std::string("/my/streaming-quality/?available=") + (available_ ? "True" : "False");
    sendPath([&] { client->query(&QueryCallback, result_, std::make_unique<beatport::request>(path)); });
  }

 private:
  bool available_ = false;
};

// Changes the streaming quality by sending a PATCH to the path that
// GetAvailableStreamingQualityAsyncWorker reads.
class SetCurrentStreamingQualityAsyncWorker final : public QueryAsyncWorker {
 public:
  explicit SetCurrentStreamingQualityAsyncWorker(const Napi::CallbackInfo& info)
      : QueryAsyncWorker(info, "SetCurrentStreamingQualityAsyncWorker") {}

 protected:
  void ProcessArguments() override {
    context_->log().write(1, place(name_, "ProcessArguments"), "Processing arguments");
    quality_ = arguments().string(0);
  }
  void ExecuteQuery() override {
    context_->log().write(1, place(name_, "ExecuteQuery"), "Execute query");
    if (!context_->isClientValid(true)) return SetError(kNotSignedIn);
    const auto client = context_->client();
    if (!client) return SetError(kNotSignedIn);
    sendPath([&] {
      auto item = std::make_unique<beatport::request>("/my/streaming-quality/");
      // The literal text has no quotes around the value, so jsonQuoted has to supply them: for the
      // quality high the body should read { "quality": "high" }.
      item->setBody("{ \"quality\": " + beatport::jsonQuoted(quality_) + " }");
      // Body and method are set before the move on the next line, because item is null afterwards.
      item->method = beatport::HttpMethod::Patch;
      client->query(&QueryCallback, result_, std::move(item));
    });
  }

 private:
  std::string quality_;
};

// Searches the offline tracks by text, with the same sign-in check and reader lock as
// GetOfflineTracksAsyncWorker.
class SearchOfflineTracksAsyncWorker final : public QueryAsyncWorker {
 public:
  explicit SearchOfflineTracksAsyncWorker(const Napi::CallbackInfo& info)
      : QueryAsyncWorker(info, "SearchOfflineTracksAsyncWorker") {}

 protected:
  void ProcessArguments() override {
    context_->log().write(1, place(name_, "ProcessArguments"), "Processing arguments");
    text_ = arguments().string(0);
  }
  void ExecuteQuery() override {
    context_->log().write(1, place(name_, "ExecuteQuery"), "Execute query");
    if (!context_->isClientValid(true)) return SetError(kNotSignedIn);
    const auto client = context_->client();
    if (!client) return SetError(kNotSignedIn);
    // Held until the function returns, so that it covers the search below.
    auto readers = context_->holder().lockReaders();
    client->searchOfflineTracks(&QueryCallback, result_, text_.c_str());
  }

 private:
  std::string text_;
};

// The playlist edits: one signed-in request each, built by the client library.
class PlaylistEditAsyncWorker final : public QueryAsyncWorker {
 public:
  // Selects both the arguments to read and the client call to make. A new value needs a case in
  // each of the two switches; neither has a default, so a forgotten one would do nothing at run
  // time.
  enum class Edit { AddTracks, RemoveTracks, Create, Delete, Rename };

  PlaylistEditAsyncWorker(const Napi::CallbackInfo& info, Edit edit, std::string name)
      : QueryAsyncWorker(info, std::move(name)), edit_(edit) {}

 protected:
  void ProcessArguments() override {
    context_->log().write(1, place(name_, "ProcessArguments"), "Processing arguments");
    // Only the fields needed by the chosen edit are filled; the others keep their initial values
    // and are not used by the matching case in ExecuteQuery.
    switch (edit_) {
      case Edit::AddTracks:
      case Edit::RemoveTracks:
        playlistId_ = arguments().int64(0);
        // Track ids come as an array even for a single track, for example (12, [345]).
        ids_ = arguments().int64Array(1);
        break;
      case Edit::Create: text_ = arguments().string(0); break;
      case Edit::Delete: playlistId_ = arguments().int64(0); break;
      case Edit::Rename:
        playlistId_ = arguments().int64(0);
        text_ = arguments().string(1);
        break;
    }
  }

  void ExecuteQuery() override {
    context_->log().write(1, place(name_, "ExecuteQuery"), "Execute query");
    if (!context_->isClientValid(true)) return SetError(kNotSignedIn);
    const auto client = context_->client();
    if (!client) return SetError(kNotSignedIn);
    // The cases mirror those in ProcessArguments, so each call uses only fields that were read for
    // that edit.
    switch (edit_) {
      case Edit::AddTracks: client->addPlaylistTracks(&QueryCallback, result_, playlistId_, ids_); break;
      case Edit::RemoveTracks: client->removePlaylistTracks(&QueryCallback, result_, playlistId_, ids_); break;
      case Edit::Create: client->createPlaylist(&QueryCallback, result_, text_.c_str()); break;
      case Edit::Delete: client->deletePlaylist(&QueryCallback, result_, playlistId_); break;
      case Edit::Rename: client->renamePlaylist(&QueryCallback, result_, playlistId_, text_.c_str()); break;
    }
  }

 private:
  // Set once in the constructor and not changed afterwards, which keeps the two switches in step.
  Edit edit_;
  std::int64_t playlistId_ = 0;
  std::vector<std::int64_t> ids_;
  // The new playlist name, for Create and Rename only.
  std::string text_;
};

// Counterpart of start for playlist edits, whose worker also needs the edit kind and a name.
// "CreatePlaylist" is logged as "BeatportClient::CreatePlaylist" and names the worker
// "CreatePlaylistAsyncWorker".
Napi::Value startEdit(const Napi::CallbackInfo& info, PlaylistEditAsyncWorker::Edit edit, const char* name) {
  BaseContext& context = BaseContext::fromThis(info);
  context.log().write(1, std::string("BeatportClient::") + name, name);
  return queueWorker(new PlaylistEditAsyncWorker(info, edit, std::string(name) + "AsyncWorker"));
}

// Common launch path. Worker must be constructible from the callback info alone and be accepted by
// queueWorker. The context is fetched and the call logged before the worker is allocated.
template <typename Worker>
Napi::Value start(const Napi::CallbackInfo& info, const char* name) {
  BaseContext& context = BaseContext::fromThis(info);
  context.log().write(1, std::string("BeatportClient::") + name, name);
  return queueWorker(new Worker(info));
}

}  // namespace

// Expects (text, type) and optionally count, genres, lowest BPM, highest BPM and keys, in that
// order.
Napi::Value search(const Napi::CallbackInfo& info) { return start<SearchAsyncWorker>(info, "Search"); }
Napi::Value guestSearch(const Napi::CallbackInfo& info) { return start<GuestSearchAsyncWorker>(info, "GuestSearch"); }
Napi::Value query(const Napi::CallbackInfo& info) { return start<BeatportQueryAsyncWorker>(info, "Query"); }
Napi::Value guestQuery(const Napi::CallbackInfo& info) {
  return start<BeatportGuestQueryAsyncWorker>(info, "GuestQuery");
}
Napi::Value getPlaylists(const Napi::CallbackInfo& info) {
  return start<GetPlaylistsAsyncWorker>(info, "GetPlaylists");
}
Napi::Value getPlaylistTracks(const Napi::CallbackInfo& info) {
  return start<GetPlaylistTracksAsyncWorker>(info, "GetPlaylistTracks");
}
Napi::Value getGenres(const Napi::CallbackInfo& info) { return start<GetGenresAsyncWorker>(info, "GetGenres"); }
Napi::Value getTopNTracksForGenre(const Napi::CallbackInfo& info) {
  return start<GetTopNTracksForGenreAsyncWorker>(info, "GetTopNTracksForGenre");
}
Napi::Value getOfflineTracks(const Napi::CallbackInfo& info) {
  return start<GetOfflineTracksAsyncWorker>(info, "GetOfflineTracks");
}

Napi::Value getAvailableStreamingQuality(const Napi::CallbackInfo& info) {
  return start<GetAvailableStreamingQualityAsyncWorker>(info, "GetAvailableStreamingQuality");
}
// Expects the quality as a string; it is sent on as given, without a check against the available
// ones.
Napi::Value setCurrentStreamingQuality(const Napi::CallbackInfo& info) {
  return start<SetCurrentStreamingQualityAsyncWorker>(info, "SetCurrentStreamingQuality");
}

Napi::Value searchOfflineTracks(const Napi::CallbackInfo& info) {
  return start<SearchOfflineTracksAsyncWorker>(info, "SearchOfflineTracks");
}

// Expects (playlistId, trackIds), as does removePlaylistTracks.
Napi::Value addPlaylistTracks(const Napi::CallbackInfo& info) {
  return startEdit(info, PlaylistEditAsyncWorker::Edit::AddTracks, "AddPlaylistTracks");
}
Napi::Value removePlaylistTracks(const Napi::CallbackInfo& info) {
  return startEdit(info, PlaylistEditAsyncWorker::Edit::RemoveTracks, "RemovePlaylistTracks");
}
Napi::Value createPlaylist(const Napi::CallbackInfo& info) {
  return startEdit(info, PlaylistEditAsyncWorker::Edit::Create, "CreatePlaylist");
}
Napi::Value deletePlaylist(const Napi::CallbackInfo& info) {
  return startEdit(info, PlaylistEditAsyncWorker::Edit::Delete, "DeletePlaylist");
}
// Expects (playlistId, newName).
Napi::Value renamePlaylist(const Napi::CallbackInfo& info) {
  return startEdit(info, PlaylistEditAsyncWorker::Edit::Rename, "RenamePlaylist");
}

// Does not go through start because its log message, "AdvancedSearch", differs from the name in
// the log location, while start uses one name for both.
Napi::Value advancedGuestSearch(const Napi::CallbackInfo& info) {
  BaseContext& context = BaseContext::fromThis(info);
  context.log().write(1, "BeatportClient::AdvancedGuestSearch", "AdvancedSearch");
  auto* worker = new AdvancedGuestSearchAsyncWorker(info);
  return queueWorker(worker);
}

}  // namespace bridge
