#include "beatport-addon/js/catalogue/catalogue_functions.h"

#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "beatport-addon/js/workers/query_async_worker.h"
#include "beatport/client/guest/guest_client.h"
#include "beatport/client/http/request.h"
#include "beatport/client/json/json_node.h"

namespace bridge {
namespace {

constexpr const char* kNotSignedIn = "Client is not valid or user is not logged in.";

std::string place(const std::string& worker, const char* operation) {
  return "BeatportClient::" + worker + "::" + operation;
}

// Turns a refused request path into the fixed text.
template <typename Send>
void sendPath(Send send) {
  try {
    send();
  } catch (const std::exception& failure) {
    if (std::string(failure.what()).find("Invalid page.") != std::string::npos) throw std::runtime_error("Invalid page.");
    throw;
  }
}

// What every catalogue worker does around its own arguments and request: the log line of each step.
template <typename Base>
class CatalogueWorker : public Base {
 protected:
  // argumentsLine: what the argument step logs (nothing for nullptr).
  CatalogueWorker(const Napi::CallbackInfo& info, std::string name, const char* argumentsLine = "Processing arguments")
      : Base(info, std::move(name)), argumentsLine_(argumentsLine) {}

  void ProcessArguments() final {
    if (argumentsLine_ != nullptr) this->context_->log().write(1, place(this->name_, "ProcessArguments"), argumentsLine_);
    readArguments();
  }
  virtual void readArguments() {}

  void ExecuteQuery() final {
    this->context_->log().write(1, place(this->name_, "ExecuteQuery"), "Execute query");
    send();
  }
  virtual void send() = 0;

 private:
  const char* argumentsLine_;
};

// A request of the signed-in user; refused without one.
class SignedInWorker : public CatalogueWorker<QueryAsyncWorker> {
 protected:
  using CatalogueWorker::CatalogueWorker;

  void send() final {
    if (!context_->isClientValid(true)) return SetError(kNotSignedIn);
    const auto client = context_->client();
    if (!client) return SetError(kNotSignedIn);
    send(*client);
  }
  virtual void send(beatport::client& client) = 0;
};

using GuestWorker = CatalogueWorker<GuestClientQueryAsyncWorker>;

class SearchAsyncWorker final : public SignedInWorker {
 public:
  explicit SearchAsyncWorker(const Napi::CallbackInfo& info)
      : SignedInWorker(info, "SearchAsyncWorker", "ProcessArguments") {}

 protected:
  void readArguments() override {
    text_ = arguments().string(0);
    type_ = arguments().int32(1);
    count_ = arguments().int32(2, 20);
    genres_ = arguments().string(3, "");
    lowestBpm_ = arguments().int32(4, 0);
    highestBpm_ = arguments().int32(5, 0);
    keys_ = arguments().string(6, "");
  }

  void send(beatport::client& client) override {
    std::map<std::string, std::string> parameters;
    parameters.emplace("preorder", "false");
    parameters.emplace("mix_name_weight", "1");
    parameters.emplace("label_name_weight", "1");
    if (!genres_.empty()) parameters.emplace("genre_ids", genres_);
    if (lowestBpm_ > 0) parameters.emplace("from_bpm", std::to_string(lowestBpm_));
    if (highestBpm_ > 0) parameters.emplace("to_bpm", std::to_string(highestBpm_));
    if (!keys_.empty()) parameters.emplace("keys", keys_);
    client.search(&QueryCallback, result_, type_, text_.c_str(), static_cast<std::uint32_t>(count_), parameters);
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

class BeatportQueryAsyncWorker final : public SignedInWorker {
 public:
  explicit BeatportQueryAsyncWorker(const Napi::CallbackInfo& info) : SignedInWorker(info, "BeatportQueryAsyncWorker") {}

 protected:
  void readArguments() override { path_ = arguments().string(0); }
  void send(beatport::client& client) override {
    sendPath([&] { client.query(&QueryCallback, result_, std::make_unique<beatport::request>(path_)); });
  }

 private:
  std::string path_;
};

class GuestSearchAsyncWorker final : public GuestWorker {
 public:
  explicit GuestSearchAsyncWorker(const Napi::CallbackInfo& info)
      : GuestWorker(info, "GuestSearchAsyncWorker", "ProcessArguments") {}

 protected:
  void readArguments() override {
    text_ = arguments().string(0);
    type_ = arguments().int32(1);
    count_ = arguments().int32(2, 20);
  }
  void send() override {
    guest_->search(&QueryCallback, result_, type_, text_.c_str(), static_cast<std::uint32_t>(count_), {});
  }

 private:
  std::string text_;
  std::int32_t type_ = 0;
  std::int32_t count_ = 20;
};

class AdvancedGuestSearchAsyncWorker final : public GuestWorker {
 public:
  explicit AdvancedGuestSearchAsyncWorker(const Napi::CallbackInfo& info)
      : GuestWorker(info, "AdvancedGuestSearchAsyncWorker", nullptr) {
    text_ = info[0].As<Napi::String>().Utf8Value();
    type_ = info[1].As<Napi::Number>().Int32Value();
    count_ = info[2].As<Napi::Number>().Int32Value();
    if (info.Length() > 3) {
      std::vector<Napi::Value> values;
      for (std::size_t i = 0; i < info.Length(); ++i) values.push_back(info[i]);
      ArgumentReader reader(info.Env(), std::move(values), context_->log(), [this](const std::string& t) { SetError(t); });
      extra_ = reader.stringProperties(3);
    }
  }

 protected:
  void send() override {
    guest_->search(&QueryCallback, result_, type_, text_.c_str(), static_cast<std::uint32_t>(count_), extra_);
  }

 private:
  std::string text_;
  std::int32_t type_ = 0;
  std::int32_t count_ = 0;
  std::map<std::string, std::string> extra_;
};

class BeatportGuestQueryAsyncWorker final : public GuestWorker {
 public:
  explicit BeatportGuestQueryAsyncWorker(const Napi::CallbackInfo& info)
      : GuestWorker(info, "BeatportGuestQueryAsyncWorker") {}

 protected:
  void readArguments() override { path_ = arguments().string(0); }
  void send() override {
    sendPath([&] { guest_->query(&QueryCallback, result_, std::make_unique<beatport::request>(path_)); });
  }

 private:
  std::string path_;
};

class GetPlaylistsAsyncWorker final : public SignedInWorker {
 public:
  explicit GetPlaylistsAsyncWorker(const Napi::CallbackInfo& info) : SignedInWorker(info, "GetPlaylistsAsyncWorker") {}

 protected:
  void readArguments() override { page_ = arguments().int32(0, 1); }
  void send(beatport::client& client) override { client.getPlaylists(&QueryCallback, result_, page_); }

 private:
  std::int32_t page_ = 1;
};

class GetPlaylistTracksAsyncWorker final : public SignedInWorker {
 public:
  explicit GetPlaylistTracksAsyncWorker(const Napi::CallbackInfo& info)
      : SignedInWorker(info, "GetPlaylistTracksAsyncWorker") {}

 protected:
  void readArguments() override {
    playlistId_ = arguments().int64(0);
    page_ = arguments().int32(1, 1);
  }
  void send(beatport::client& client) override {
    client.getPlaylistTracks(&QueryCallback, result_, playlistId_, page_);
  }

 private:
  std::int64_t playlistId_ = 0;
  std::int32_t page_ = 1;
};

class GetGenresAsyncWorker final : public GuestWorker {
 public:
  explicit GetGenresAsyncWorker(const Napi::CallbackInfo& info) : GuestWorker(info, "GetGenresAsyncWorker") {}

 protected:
  void readArguments() override {
    page_ = arguments().int32(0, 1);
    perPage_ = arguments().int32(1, 10);
  }
  void send() override {
    if (!context_->isClientValid(false)) return SetError("Client is not valid.");
    guest_->getGenres(result_, &QueryCallback, {}, page_, perPage_);
  }

 private:
  std::int32_t page_ = 1;
  std::int32_t perPage_ = 10;
};

class GetTopNTracksForGenreAsyncWorker final : public GuestWorker {
 public:
  explicit GetTopNTracksForGenreAsyncWorker(const Napi::CallbackInfo& info)
      : GuestWorker(info, "GetTopNTracksForGenreAsyncWorker") {}

 protected:
  void readArguments() override {
    genreId_ = arguments().int32(0);
    releases_ = arguments().boolean(1, false);
    page_ = arguments().int32(2, 1);
    perPage_ = arguments().int32(3, 10);
    count_ = arguments().int32(4, 25);
  }
  void send() override {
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

class GetOfflineTracksAsyncWorker final : public SignedInWorker {
 public:
  explicit GetOfflineTracksAsyncWorker(const Napi::CallbackInfo& info)
      : SignedInWorker(info, "GetOfflineTracksAsyncWorker") {}

 protected:
  void send(beatport::client& client) override {
    auto readers = context_->holder().lockReaders();
    client.getOfflineTracks(&QueryCallback, result_);
  }
};

class GetAvailableStreamingQualityAsyncWorker final : public SignedInWorker {
 public:
  explicit GetAvailableStreamingQualityAsyncWorker(const Napi::CallbackInfo& info)
      : SignedInWorker(info, "GetAvailableStreamingQualityAsyncWorker") {}

 protected:
  void readArguments() override { available_ = arguments().boolean(0, false); }
  void send(beatport::client& client) override {
    const std::string path = std::string("/my/streaming-quality/?available=") + (available_ ? "True" : "False");
    sendPath([&] { client.query(&QueryCallback, result_, std::make_unique<beatport::request>(path)); });
  }

 private:
  bool available_ = false;
};

class SetCurrentStreamingQualityAsyncWorker final : public SignedInWorker {
 public:
  explicit SetCurrentStreamingQualityAsyncWorker(const Napi::CallbackInfo& info)
      : SignedInWorker(info, "SetCurrentStreamingQualityAsyncWorker") {}

 protected:
  void readArguments() override { quality_ = arguments().string(0); }
  void send(beatport::client& client) override {
    sendPath([&] {
      auto item = std::make_unique<beatport::request>("/my/streaming-quality/");
      item->setBody("{ \"quality\": " + beatport::jsonQuoted(quality_) + " }");
      item->method = beatport::HttpMethod::Patch;
      client.query(&QueryCallback, result_, std::move(item));
    });
  }

 private:
  std::string quality_;
};

class SearchOfflineTracksAsyncWorker final : public SignedInWorker {
 public:
  explicit SearchOfflineTracksAsyncWorker(const Napi::CallbackInfo& info)
      : SignedInWorker(info, "SearchOfflineTracksAsyncWorker") {}

 protected:
  void readArguments() override { text_ = arguments().string(0); }
  void send(beatport::client& client) override {
    auto readers = context_->holder().lockReaders();
    client.searchOfflineTracks(&QueryCallback, result_, text_.c_str());
  }

 private:
  std::string text_;
};

// The playlist edits: one signed-in request each, built by the client library.
class PlaylistEditAsyncWorker final : public SignedInWorker {
 public:
  enum class Edit { AddTracks, RemoveTracks, Create, Delete, Rename };

  PlaylistEditAsyncWorker(const Napi::CallbackInfo& info, Edit edit, std::string name)
      : SignedInWorker(info, std::move(name)), edit_(edit) {}

 protected:
  void readArguments() override {
    switch (edit_) {
      case Edit::AddTracks:
      case Edit::RemoveTracks:
        playlistId_ = arguments().int64(0);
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

  void send(beatport::client& client) override {
    switch (edit_) {
      case Edit::AddTracks: client.addPlaylistTracks(&QueryCallback, result_, playlistId_, ids_); break;
      case Edit::RemoveTracks: client.removePlaylistTracks(&QueryCallback, result_, playlistId_, ids_); break;
      case Edit::Create: client.createPlaylist(&QueryCallback, result_, text_.c_str()); break;
      case Edit::Delete: client.deletePlaylist(&QueryCallback, result_, playlistId_); break;
      case Edit::Rename: client.renamePlaylist(&QueryCallback, result_, playlistId_, text_.c_str()); break;
    }
  }

 private:
  Edit edit_;
  std::int64_t playlistId_ = 0;
  std::vector<std::int64_t> ids_;
  std::string text_;
};

Napi::Value startEdit(const Napi::CallbackInfo& info, PlaylistEditAsyncWorker::Edit edit, const char* name) {
  BaseContext& context = BaseContext::fromThis(info);
  context.log().write(1, std::string("BeatportClient::") + name, name);
  return queueWorker(new PlaylistEditAsyncWorker(info, edit, std::string(name) + "AsyncWorker"));
}

template <typename Worker>
Napi::Value start(const Napi::CallbackInfo& info, const char* name) {
  BaseContext& context = BaseContext::fromThis(info);
  context.log().write(1, std::string("BeatportClient::") + name, name);
  return queueWorker(new Worker(info));
}

}  // namespace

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
Napi::Value setCurrentStreamingQuality(const Napi::CallbackInfo& info) {
  return start<SetCurrentStreamingQualityAsyncWorker>(info, "SetCurrentStreamingQuality");
}

Napi::Value searchOfflineTracks(const Napi::CallbackInfo& info) {
  return start<SearchOfflineTracksAsyncWorker>(info, "SearchOfflineTracks");
}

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
Napi::Value renamePlaylist(const Napi::CallbackInfo& info) {
  return startEdit(info, PlaylistEditAsyncWorker::Edit::Rename, "RenamePlaylist");
}

Napi::Value advancedGuestSearch(const Napi::CallbackInfo& info) {
  BaseContext& context = BaseContext::fromThis(info);
  context.log().write(1, "BeatportClient::AdvancedGuestSearch", "AdvancedSearch");
  auto* worker = new AdvancedGuestSearchAsyncWorker(info);
  return queueWorker(worker);
}

}  // namespace bridge
