#include "beatport-addon/bridge/client_teardown.h"

ClientTeardown::ClientTeardown(TrackContext& context, std::chrono::milliseconds wait) : context_(context) {
  ClientHolder& holder = context_.holder();
  holder.beginTeardown();
  taken_ = holder.trackWork().try_lock_for(wait);
  if (!taken_) {
    context_.log().write(2, "ClientTeardown::ClientTeardown",
                         "Client teardown proceeds while track work is still running");
  }
}

ClientTeardown::~ClientTeardown() {
  ClientHolder& holder = context_.holder();
  if (taken_) holder.trackWork().unlock();
  holder.endTeardown();
}
