#include "beatport-addon/bridge/client_teardown.h"

ClientTeardown::ClientTeardown(TrackContext& context, std::chrono::milliseconds wait) : context_(context) {
  ClientHolder& holder = context_.holder();
  holder.beginTeardown();
  context_.clearTracksForTeardown();
  taken_ = holder.trackWork().try_lock_for(wait);
  if (!taken_) {
    context_.log().write(2, "ClientTeardown::ClientTeardown",
                         "Client teardown proceeds while track work is still running");
  }
  context_.releaseLateReaders(wait.count());
}

ClientTeardown::~ClientTeardown() {
  ClientHolder& holder = context_.holder();
  context_.forgetLateReaders();
  if (taken_) holder.trackWork().unlock();
  holder.endTeardown();
}
