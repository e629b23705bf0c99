#pragma once
// The readers a track manager is closing or has closed, so that a late report of one brings no
// entry back: a closed reader's handle is never given to another reader while its client lives,
// so a report of a handle closed on the current client is a late one. Not locked: the manager
// calls it under its own table lock.
#include <memory>
#include <unordered_set>

namespace beatport {
class AssetReader;
class client;
}  // namespace beatport

class ReaderClosings {
 public:
  // The reader was taken from its entry to be closed.
  void closing(beatport::AssetReader* reader);
  // The reader left the closing set; closed on `client` when that is not null.
  void closed(beatport::AssetReader* reader, const std::shared_ptr<beatport::client>& client);
  bool isClosingOrClosed(beatport::AssetReader* reader);

 private:
  std::unordered_set<beatport::AssetReader*> closing_;
  std::unordered_set<beatport::AssetReader*> closed_;
  std::weak_ptr<beatport::client> closedOn_;
};
