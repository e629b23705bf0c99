#include "beatport/tracks/reader_closings.h"

void ReaderClosings::closing(beatport::AssetReader* reader) { closing_.insert(reader); }

void ReaderClosings::closed(beatport::AssetReader* reader, const std::shared_ptr<beatport::client>& client) {
  closing_.erase(reader);
  if (!client || reader == nullptr) return;
  // A report that passed the client's check just before the close may still arrive.
  if (closedOn_.lock() != client) {
    closed_.clear();
    closedOn_ = client;
  }
  closed_.insert(reader);
}

bool ReaderClosings::isClosingOrClosed(beatport::AssetReader* reader) {
  if (reader == nullptr) return false;
  if (closing_.count(reader) != 0) return true;
  if (closedOn_.expired()) {
    // Another client may give out the same addresses.
    closed_.clear();
    return false;
  }
  return closed_.count(reader) != 0;
}
