// The whole-name extension test on given strings.
#include <gtest/gtest.h>

#include "gltools/QORTExtensions.h"

TEST(HasExtensionIn, MatchesWholeBlankSeparatedNamesOnly) {
  struct Case { const char* extensions; const char* name; bool found; };
  const Case cases[] = {
      {"GL_A GL_B GL_C", "GL_B", true},
      {"GL_A GL_B GL_C", "GL_C", true},                       // last, no blank after it
      {"GL_A GL_B GL_C", "GL_A", true},                       // first
      {"GL_OES_compressed_ETC1_RGB8_texture", "GL_OES", false},
      {"GL_OES_mapbufferX", "GL_OES_mapbuffer", false},
      {"XGL_OES_mapbuffer", "GL_OES_mapbuffer", false},
      {"GL_OES_mapbufferX GL_OES_mapbuffer", "GL_OES_mapbuffer", true},  // second occurrence
      {"GL_AGL_A", "GL_A", false},  // glued to a miss: not a name of its own
      {"GL_A  GL_B", "GL_B", true},
      {"GL_A GL_B", "", false},
      {"GL_A GL_B", "GL_A GL_B", false},                      // a blank in the name
      {"", "GL_A", false},
      {nullptr, "GL_A", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(QORTHasExtensionIn(c.extensions, c.name), c.found)
        << "'" << (c.extensions ? c.extensions : "(null)") << "' / '" << c.name << "'";
  }
}
