#pragma once
// beatport::client: one client of one service kind (Beatport or Beatsource, production or staging)
// for one data folder. It signs a user in and out, queries the catalogue and playlists, downloads
// tracks into the user's cache and locker while readers read them, reports plays and keeps the
// device link alive, and offers a guest mode for previews. Every method enters the client lock and
// returns its default while the client is stopping.
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "beatport/client/core/client_options.h"
#include "beatport/client/core/status_codes.h"
#include "beatport/client/json/json_node.h"

namespace beatport {

class client;
class client_impl;
class guest_client;
class AssetReader;
struct request;

// (client, user, event, text or null); called on the thread that raises the event, with none of the
// library's locks held.
using EventCallback = void (*)(client* owner, void* user, std::int32_t event, const char* text);

// The answer of a service request: (client, user, request id (0 for cached pages), result code,
// text or null, JSON (the "results" array or the root) or null, next link, previous link, number of
// results, results on the page, page index, page count). Pointers are valid during the call only.
using QueryCallback = void (*)(client* owner, void* user, std::uint64_t requestId, std::int32_t code, const char* text,
                               const JsonNode* json, const char* next, const char* previous, std::int32_t count,
                               std::int32_t onPage, std::int32_t page, std::int32_t pages);

// A track reader's outcome and progress: (client, user, track id, LoadStatus value, total bytes,
// downloaded bytes, reader or null). Refusals pass -1 and -1 and no reader. Called with none of the
// library's locks held (reports raised under them wait until the thread has left them), so a
// callback may wait for a thread that closes readers; reports of a reader closed meanwhile are
// dropped.
using ReaderCallback = void (*)(client* owner, void* user, std::int64_t trackId, std::int32_t event, std::int32_t total,
                                std::int32_t downloaded, AssetReader* reader);

// The outcome of enableGuestMode: (code, text, user).
using GuestCallback = void (*)(std::int32_t code, const char* text, void* user);

// Search types: 0 tracks, 1 releases, 2 artists, 3 labels, 4 charts, 5 all.
enum class SearchType : std::int32_t { Tracks = 0, Releases = 1, Artists = 2, Labels = 3, Charts = 4, All = 5 };

class client {
 public:
  // kind: 0 Beatport staging, 1 Beatport production, 2 Beatsource staging, 3 Beatsource production.
  // Throws when the configuration is malformed, without a client id, or without a data folder.
  client(std::int32_t kind, const char* clientId, const char* clientSecret, const std::uint8_t* keyMaterial,
         std::int32_t keyLength, EventCallback callback, void* user, const char* redirectUri, const char* dataFolder);
  client(std::int32_t kind, const char* clientId, const char* clientSecret, const std::uint8_t* keyMaterial,
         std::int32_t keyLength, EventCallback callback, void* user, const char* redirectUri, const char* dataFolder,
         const ClientOptions& options);
  ~client();
  client(const client&) = delete;
  client& operator=(const client&) = delete;

  static const char* getVersion() noexcept { return kLibraryVersion; }

  userState getState();
  std::uint32_t getMaximumDecks();
  std::uint32_t getMaximumOfflineTracks();
  std::string getUsername();
  const char* getSubscriptionStartDate();
  const char* getSubscriptionEndDate();
  bool isOfflineSupported();
  bool goOffline();
  bool goOnline();

  // Sign-in and sign-out; outcomes arrive as events.
  void loginWithCode(const char* code);
  void loginWithSavedUser();
  void logout();

  // Guest mode: returns after the callback was called (at most the guest token wait).
  void enableGuestMode(const char* credential, void* user, GuestCallback callback);
  // Throws std::runtime_error while guest mode is off.
  guest_client& guest();
  bool isGuestModeEnabled() const noexcept;

  // Catalogue, search and playlists. query throws "Invalid page." for a URL off the service's
  // origins or on plain http; search throws "Unknown search type: '{}'" for other types.
  void query(QueryCallback callback, void* user, std::unique_ptr<request> item);
  void search(QueryCallback callback, void* user, std::int32_t type, const char* text, std::uint32_t count,
              const std::map<std::string, std::string>& extra);
  void getPlaylists(QueryCallback callback, void* user, std::int32_t page);
  void getPlaylistTracks(QueryCallback callback, void* user, std::int64_t playlistId, std::int32_t page);
  void createPlaylist(QueryCallback callback, void* user, const char* name);
  void renamePlaylist(QueryCallback callback, void* user, std::int64_t playlistId, const char* name);
  void deletePlaylist(QueryCallback callback, void* user, std::int64_t playlistId);
  void addPlaylistTracks(QueryCallback callback, void* user, std::int64_t playlistId, const std::vector<std::int64_t>& trackIds);
  void removePlaylistTracks(QueryCallback callback, void* user, std::int64_t playlistId, const std::vector<std::int64_t>& itemIds);
  void getOfflineTracks(QueryCallback callback, void* user);
  void searchOfflineTracks(QueryCallback callback, void* user, const char* text);

  // Track readers.
  AssetReader* openTrackReader(ReaderCallback callback, void* user, std::int64_t trackId);
  bool openOfflineTrackReader(std::int64_t trackId, ReaderCallback callback, void* user);
  // Takes no lock: bytes copied, 0, -1 input/output error, -2 not downloaded yet (end-of-data set
  // when nothing more comes), -3 bad arguments.
  std::int32_t readAsset(AssetReader* reader, std::uint8_t* destination, std::int32_t offset, std::int32_t count,
                         std::uint8_t* endOfData);
  void closeReader(AssetReader* reader);
  // Takes no lock and never blocks.
  void reportPosition(AssetReader* reader, std::int32_t position) noexcept;

  // Offline storage and saved sign-ins.
  void removeOfflineFile(std::int64_t trackId);
  bool removeOfflineStorage(std::string& text);
  // Skips the user folder named skipFolder (a signed-in client's own, which its store removes).
  static bool removeOfflineStorageForAllUsers(const char* dataFolder, std::string& text,
                                              const std::string& skipFolder = std::string());
  static bool removeCachedLoginFiles(const char* dataFolder, std::string& text);

  // Queries of the streaming library.
  std::uint8_t trackStreamQuality(std::int64_t trackId);
  std::string readerStatusText(AssetReader* reader);
  bool accountFlag();

  client_impl& impl() noexcept { return *impl_; }

 private:
  std::unique_ptr<client_impl> impl_;
  std::unique_ptr<guest_client> guest_;
  std::atomic<bool> guestEnabled_{false};
};

}  // namespace beatport
