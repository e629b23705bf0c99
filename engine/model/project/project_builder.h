#pragma once
// One build of a project from a snapshot. Tables are added in an order that makes every table a
// record refers to complete before the record's references are checked.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/model/project/project.h"

namespace tessaro::audio_engine::model {

class ProjectBuilder {
public:
  explicit ProjectBuilder(const Snapshot& snapshot);

  // Throws InvalidRecords; the partly built project is then discarded.
  std::shared_ptr<const Project> build();

private:
  // Appends a record's problem texts to the project's diagnostics up to its marks, so that the
  // build's own texts land where the referring field stands.
  class Texts {
  public:
    Texts(const RecordDiagnostics& record, std::vector<std::string>& out) : record_(record), out_(out) {}
    void upToMark(std::size_t mark);
    void rest();

  private:
    void upTo(std::size_t count);

    const RecordDiagnostics& record_;
    std::vector<std::string>& out_;
    std::size_t next_ = 0;
  };

  void addAutomations();
  void addTrackStructures();
  void addAudio();
  void addMixData(const MixDataRecord& record);
  void addJingle(const JingleRecord& record);
  void addEffect(const EffectRecord& record, bool fromTrackEffects);
  void addProjectRecord(const ProjectRecord& record);

  std::vector<const Automation*> resolveAutomations(const std::vector<std::string>& keys, std::string_view label);
  const BeatData* resolveBeatData(const MixData& mixTrack, const Audio* audio) const;
  void addText(std::string text) { project_->diagnostics.push_back(std::move(text)); }

  const Snapshot& snapshot_;
  std::shared_ptr<Project> project_;
};

}  // namespace tessaro::audio_engine::model
