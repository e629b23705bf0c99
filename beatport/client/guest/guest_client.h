#pragma once
// The guest client: an anonymous second client beside the user's, with a client_credentials token,
// its own store, previews, events and play analytics in the data folder's "__guest" folder, which
// goes with it.
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "beatport/client/core/client.h"
#include "beatport/client/http/response.h"

namespace beatport {

class client_impl;
struct GuestWaiter;

class guest_client {
 public:
  guest_client(client& owner, const client_impl& user);
  // Releases the guest's objects and deletes the guest folder.
  ~guest_client();
  guest_client(const guest_client&) = delete;
  guest_client& operator=(const guest_client&) = delete;

  // Catalogue requests; each returns its request id. They are sent whatever the guest's state.
  std::uint64_t getGenres(void* user, QueryCallback callback, const std::map<std::string, std::string>& extra,
                          std::int32_t page, std::int32_t perPage);
  std::uint64_t getTopNTracksForGenre(std::int64_t genreId, void* user, QueryCallback callback, bool releases,
                                      std::int32_t page, std::int32_t perPage, std::int32_t count);
  // Throws "Invalid page." for a URL off the service's origins.
  std::uint64_t query(QueryCallback callback, void* user, std::unique_ptr<request> item);
  // Throws "Unknown search type: '{}'".
  std::uint64_t search(QueryCallback callback, void* user, std::int32_t type, const char* text, std::uint32_t count,
                       const std::map<std::string, std::string>& extra);

  // Preview readers.
  AssetReader* openTrackReader(ReaderCallback callback, void* user, std::int64_t trackId);
  void closeReader(AssetReader* reader);
  void reportPosition(AssetReader* reader, std::int32_t position) noexcept;

  client_impl& impl() noexcept { return *impl_; }

 private:
  friend class client;
  void requestAnonymousToken(const std::string& credential, std::shared_ptr<GuestWaiter> waiter);
  static void onAnonymousToken(client_impl& impl, const std::string& credential, const std::shared_ptr<GuestWaiter>& waiter,
                               Response& response);
  std::uint64_t send(QueryCallback callback, void* user, std::unique_ptr<request> item);

  client& owner_;
  std::unique_ptr<client_impl> impl_;
};

}  // namespace beatport
