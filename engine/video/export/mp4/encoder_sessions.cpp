/*
 * Spreads frames over two encoder threads and puts their packets back in group order. queue gives
 * each texture to a group and that group's session; the session's thread encodes it, releases the
 * texture and files the packets under their group. Whichever thread completes the lowest group
 * writes it. mutex_ guards the job lists, the groups and the first error, and finish must come
 * before stop if queued frames are to be written.
 */
#include "engine/video/export/mp4/encoder_sessions.h"

#include <utility>

#include "engine/codec/ffmpeg/av_error_text.h"
#include "engine/core/threads/thread_names.h"
#include "engine/video/export/mp4/mp4_failure.h"

namespace tessaro::audio_engine::video {

EncoderSessions::EncoderSessions(std::unique_ptr<SessionEncoder> first, std::unique_ptr<SessionEncoder> second,
                                 AVRational streamTimeBase, int streamIndex, Release release, WritePacket write)
    : streamTimeBase_(streamTimeBase),
      streamIndex_(streamIndex),
      release_(std::move(release)),
      write_(std::move(write)) {
  sessions_[0].encoder = std::move(first);
  sessions_[1].encoder = std::move(second);
  for (Session& session : sessions_) {
    session.packet = av_packet_alloc();
    if (session.packet == nullptr) {
      // No destructor runs after a constructor throws, so the packets are freed here;
      // av_packet_free accepts the null ones.
      for (Session& made : sessions_) av_packet_free(&made.packet);
      throw Mp4Failure("out of memory");
    }
  }
  // Started only once both packets exist: unwinding past a joinable std::thread would terminate
  // the process.
  for (Session& session : sessions_) session.thread = std::thread([this, &session] { sessionThread(session); });
}

EncoderSessions::~EncoderSessions() { stop(); }

void EncoderSessions::queue(void* texture, std::int64_t presentationTime, std::int64_t duration, bool key) {
  std::unique_lock lock(mutex_);
  if (!firstError_.empty()) {
    release_(texture);
    throw Mp4Failure(firstError_);
  }
  // With keys at frames 0 and 60, frames 0 to 59 form group 0 and go to session 0, and frame 60
  // opens group 1 for session 1. A first frame without a key still opens group 0.
  if (key) {
    if (currentGroup_ >= 0) groups_[currentGroup_].closed = true;
    ++currentGroup_;
  } else if (currentGroup_ < 0) {
    currentGroup_ = 0;
  }
  ++groups_[currentGroup_].submitted;
  sessions_[currentGroup_ % 2].jobs.push_back({texture, presentationTime, duration, key, currentGroup_});
  // Both sessions wait on the same condition, so waking just one could wake the one without work.
  changed_.notify_all();
  // The group closed above may already have all its packets, in which case no later arrival would
  // trigger its writing.
  writeCompleteGroups(false);
}

void EncoderSessions::sessionThread(Session& session) {
  core::setThreadName("tso.video.enc.session");
  core::setThreadPriority(core::ThreadPriority::aboveNormal);
  while (true) {
    Job job;
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [&] { return !session.jobs.empty() || stopping_; });
      // Reached with an empty list only when stopping, so jobs still queued at finish are encoded
      // first.
      if (session.jobs.empty()) return;
      job = session.jobs.front();
      session.jobs.pop_front();
    }
    std::string failure;
    try {
      encode(session, job);
    } catch (const std::exception& error) {
      failure = error.what();
    }
    release_(job.texture);
    if (!failure.empty()) {
      std::lock_guard lock(mutex_);
      if (firstError_.empty()) firstError_ = failure;
      releaseQueued();
    }
  }
}

void EncoderSessions::encode(Session& session, const Job& job) {
  // Numbers run per session: with groups of 60 frames, the export's frame 120 is number 60 of
  // session 0. The entry is made before sending because receivePackets finds the frame by this
  // number.
  const std::int64_t number = session.nextFrame++;
  session.pending[number] = {job.presentationTime, job.duration, job.group};
  checkAv(session.encoder->sendFrame(job.texture, number, job.key), "video encoding");
  receivePackets(session);
}

void EncoderSessions::receivePackets(Session& session) {
  AVPacket* packet = session.packet;
  while (true) {
    const int received = session.encoder->receivePacket(packet);
    if (received == AVERROR(EAGAIN) || received == AVERROR_EOF) return;
    checkAv(received, "video encoding");
    const auto sent = session.pending.find(packet->pts);
    if (sent == session.pending.end()) {
      av_packet_unref(packet);
      throw Mp4Failure("the encoder gave a packet of no frame it was given");
    }
    packet->pts = sent->second.presentationTime;
    // Equal decode and presentation times need an encoder that emits packets in presentation
    // order.
    packet->dts = sent->second.presentationTime;
    packet->duration = sent->second.duration;
    const std::int64_t group = sent->second.group;
    session.pending.erase(sent);
    av_packet_rescale_ts(packet, session.encoder->timeBase(), streamTimeBase_);
    packet->stream_index = streamIndex_;
    // The clone holds its own reference to the data, so the session's packet can be reused in the
    // next round.
    AVPacket* kept = av_packet_clone(packet);
    av_packet_unref(packet);
    if (kept == nullptr) throw Mp4Failure("out of memory");
    std::lock_guard lock(mutex_);
    Group& entry = groups_[group];
    entry.packets.push_back(kept);
    ++entry.received;
    writeCompleteGroups(false);
  }
}

void EncoderSessions::writeCompleteGroups(bool final) {
  while (!groups_.empty()) {
    auto lowest = groups_.begin();
    Group& group = lowest->second;
    // If group 1 is complete but group 0 has 59 of 60 packets, nothing is written yet. write_ runs
    // with mutex_ held and must not call back into this object.
    if (!final && (!group.closed || group.received < group.submitted)) return;
    for (AVPacket*& packet : group.packets) {
      const int written = write_(packet);
      // A failed write does not end the loop: the remaining packets are still offered and freed,
      // and the first error is kept.
      if (written < 0 && firstError_.empty()) firstError_ = "writing: " + codec::avErrorText(written);
      av_packet_free(&packet);
    }
    groups_.erase(lowest);
  }
}

void EncoderSessions::finish() {
  {
    std::lock_guard lock(mutex_);
    if (currentGroup_ >= 0) groups_[currentGroup_].closed = true;
    stopping_ = true;
  }
  changed_.notify_all();
  for (Session& session : sessions_) {
    if (session.thread.joinable()) session.thread.join();
  }
  {
    std::lock_guard lock(mutex_);
    if (!firstError_.empty()) throw Mp4Failure(firstError_);
  }
  // With both threads joined, this thread alone uses the encoders. The lock stays free here
  // because receivePackets takes it for each packet.
  for (Session& session : sessions_) {
    checkAv(session.encoder->sendEnd(), "video encoding");
    receivePackets(session);
  }
  std::lock_guard lock(mutex_);
  writeCompleteGroups(true);
  if (!firstError_.empty()) throw Mp4Failure(firstError_);
}

void EncoderSessions::releaseQueued() {
  for (Session& session : sessions_) {
    for (const Job& job : session.jobs) release_(job.texture);
    session.jobs.clear();
  }
}

void EncoderSessions::stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    // Unlike finish, this empties the lists first, so the threads end after at most the job in
    // hand.
    releaseQueued();
  }
  changed_.notify_all();
  for (Session& session : sessions_) {
    if (session.thread.joinable()) session.thread.join();
  }
  for (Session& session : sessions_) av_packet_free(&session.packet);
  for (auto& [index, group] : groups_) {
    for (AVPacket*& packet : group.packets) av_packet_free(&packet);
  }
  groups_.clear();
}

}  // namespace tessaro::audio_engine::video
