#pragma once
// Stem events on their way from the stems controller to the session: the audio cache learns first
// which stem segments failed (they play silent), which became ready and whether stems can be read.
// Called on the stem service's threads.
#include <memory>
#include <mutex>

#include "engine/engine/engine_impl.h"
#include "engine/stems/service/controller/stems_events.h"

namespace tessaro::audio_engine::engine {

class Engine::Impl::StemsRelay final : public StemsEvents {
 public:
  // `downstream` may be null; the relay starts out with stems available.
  StemsRelay(StemsEvents* downstream, std::shared_ptr<render::AudioCache> cache);

  void stemsProgress(const StemJobInfo& job, double progress, double speed, const std::string& device) override;
  void stemsDone(const StemJobInfo& job, const std::string& device) override;
  void stemsFailed(const StemJobInfo& job, const std::string& code, const std::string& message) override;
  void stemsState(bool available, const std::string& reason) override;
  void stemsPrepared(const PreparedReport& report) override;
  void stemsSeparated(const SeparatedReport& report) override;
  void stemSegmentsReady(const std::string& audioKey, stems::FileType type,
                         const std::vector<std::int32_t>& segments) override;

  bool available() const;
  // Tells the cache whether stems may be read, as the last availability says.
  void applyAvailability();

 private:
  StemsEvents* downstream_;
  std::shared_ptr<render::AudioCache> cache_;
  mutable std::mutex mutex_;
  bool available_ = true;
};

}  // namespace tessaro::audio_engine::engine
