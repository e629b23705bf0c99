/*
 * Runs hasExtensionWord over a table of extension lists and names, and expects a match only where
 * the name stands between spaces or the ends of the text.
 */
#include "engine/video/gl/context/extension_words.h"

#include <gtest/gtest.h>

namespace tessaro::audio_engine::video {
namespace {

TEST(ExtensionWords, ANameCountsOnlyAsAWholeWord) {
  struct Case {
    const char* text;
    const char* name;
    bool found;
  };
  // The sixth row has the name first as the start of a longer word and then on its own, so a
  // search that gives up after its first hit fails it.
  const Case cases[] = {
      {"GL_OES_EGL_image_external", "GL_OES_EGL_image", false},
      {"GL_A GL_OES_EGL_image GL_B", "GL_OES_EGL_image", true},
      {"GL_OES_EGL_image GL_B", "GL_OES_EGL_image", true},
      {"GL_A GL_OES_EGL_image", "GL_OES_EGL_image", true},
      {"GL_OES_EGL_image", "GL_OES_EGL_image", true},
      {"GL_OES_EGL_image_external GL_OES_EGL_image", "GL_OES_EGL_image", true},
      {"XGL_OES_EGL_image", "GL_OES_EGL_image", false},
      {"GL_OES_EGL", "GL_OES_EGL_image", false},
      {"GL_A", "", false},
      {"", "GL_A", false},
  };
  for (const Case& test : cases) {
    EXPECT_EQ(hasExtensionWord(test.text, test.name), test.found) << '"' << test.text << "\" / " << test.name;
  }
}

}  // namespace
}  // namespace tessaro::audio_engine::video
