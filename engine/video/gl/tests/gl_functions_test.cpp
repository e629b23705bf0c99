/*
 * Loads GlFunctions through a made-up lookup, without a GL library, and checks which entries are
 * set, which missing name is reported and how many names were asked for before load stopped.
 */
#include "engine/video/gl/context/gl_functions.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace tessaro::audio_engine::video {
namespace {

struct Absent {
  std::set<std::string> names;
  int asked = 0;
};

// Gives null for the names in the set and otherwise the address of one static int, which serves
// only as a value that isn't null: entries loaded this way must not be called.
void* answerAllBut(const char* name, void* argument) {
  auto* absent = static_cast<Absent*>(argument);
  ++absent->asked;
  static int anything;
  return absent->names.count(name) != 0 ? nullptr : &anything;
}

TEST(GlFunctions, LoadsEveryEntryPointInOrder) {
  Absent none;
  GlFunctions gl;
  std::string error;
  EXPECT_TRUE(gl.load(answerAllBut, &none, error));
  // One lookup for each entry, so a table that gains or loses one needs another number here.
  EXPECT_EQ(none.asked, 113);
  EXPECT_NE(gl.glActiveTexture, nullptr);
  EXPECT_NE(gl.glFramebufferTexture2DMultisampleEXT, nullptr);
  EXPECT_TRUE(error.empty());
}

TEST(GlFunctions, AMissingExtensionEntryPointFailsTheWholeLoad) {
  Absent absent{{"glFramebufferTexture2DMultisampleEXT"}};
  GlFunctions gl;
  std::string error;
  EXPECT_FALSE(gl.load(answerAllBut, &absent, error));
  EXPECT_EQ(error, "glFramebufferTexture2DMultisampleEXT");
  EXPECT_NE(gl.glRequestExtensionANGLE, nullptr);
}

TEST(GlFunctions, TheFirstMissingNameInOrderIsReportedAndLaterMembersStayEmpty) {
  Absent absent{{"glViewport", "glBlendColor"}};
  GlFunctions gl;
  std::string error;
  EXPECT_FALSE(gl.load(answerAllBut, &absent, error));
  EXPECT_EQ(error, "glBlendColor");
  EXPECT_NE(gl.glBindVertexArray, nullptr);
  EXPECT_EQ(gl.glBlendColor, nullptr);
  EXPECT_EQ(gl.glBlendEquation, nullptr);
  // glBlendColor is the tenth name asked for; glViewport, missing too, is never reached.
  EXPECT_EQ(absent.asked, 10);
}

}  // namespace
}  // namespace tessaro::audio_engine::video
