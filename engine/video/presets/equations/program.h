#pragma once
// One compiled equation text of a preset, shared by the preset's copies and by every run.
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "engine/video/presets/equations/code.h"
#include "engine/video/presets/equations/object.h"
#include "engine/video/presets/equations/run_context.h"
#include "engine/video/presets/equations/syntax_tree.h"
#include "engine/video/presets/equations/variable_table.h"

namespace tessaro::audio_engine::video::bc {

class Program {
 public:
  SyntaxTree tree;
  Code code;

  // Runs the code over the object with JavaScript's number rules. Throws std::runtime_error when
  // a run passes its loop limit, the frame passes its budget, or a megabuf is full; values stored
  // before that stay in the object.
  void run(Object& object, RunContext& context) const;
  // True when runs that each start after the caller set `inputs` may go in any order and in
  // parallel: no buffers, no random numbers, and no slot read that an earlier run may have left.
  bool isParallelSafe(std::span<const std::int32_t> inputs) const;
};

// The program of one equation text, compiled against the preset's table; none, with the text of
// the first error in `error`, when it does not compile.
std::unique_ptr<Program> compileProgram(std::string_view text, VariableTable& variables, std::string& error);

}  // namespace tessaro::audio_engine::video::bc
