#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "rekordbox-addon/anlz/bytes/bytes.h"
#include "rekordbox-addon/anlz/document/beat_grid.h"
#include "rekordbox-addon/anlz/document/cue_list.h"
#include "rekordbox-addon/anlz/document/cue_list_ext.h"
#include "rekordbox-addon/anlz/document/ext_beat_grid.h"
#include "rekordbox-addon/anlz/document/norm_coef.h"
#include "rekordbox-addon/anlz/document/seek_table.h"
#include "rekordbox-addon/anlz/document/song_structure.h"
#include "rekordbox-addon/anlz/document/vbr_index.h"
#include "rekordbox-addon/anlz/document/vocal_data.h"

namespace tessaro::exporter::rekordbox {

// One tagged section of an ANLZ file. Exactly one typed member, or the raw form, carries the body;
// the writer takes the first typed member that is set, whatever `fourcc` says.
struct AnlzSection {
  std::string fourcc;             // written as exactly four bytes
  std::uint32_t lenHeader = 12;   // written as stored
  std::optional<BeatGrid> beatGrid;
  std::optional<ExtBeatGrid> extBeatGrid;
  std::optional<std::string> path;  // UTF-8
  std::optional<VbrIndex> vbr;
  std::optional<CueList> cue;
  std::optional<CueListExt> cueExt;
  std::optional<SongStructure> song;
  std::optional<VocalData> vocal;
  std::optional<NormCoef> normCoef;
  std::optional<SeekTable> seekTable;
  bool generic = false;  // information only: the section was read in raw form
  Bytes headerRaw;       // raw form: header bytes after the first 12
  Bytes data;            // raw form: bytes after the header
};

}  // namespace tessaro::exporter::rekordbox
