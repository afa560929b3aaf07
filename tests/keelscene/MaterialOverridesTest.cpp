// The material override file: splitting lines into keys and values, and applying sections.
#include "keelscene/MaterialOverrides.h"

#include "scene/SceneModel.h"

#include <gtest/gtest.h>


#include <string>
#include <vector>

namespace {

using KeelScene::MaterialOverride;

// The order matters: results are indexed by position in this list. "Skin" stands at 0 and again at
// 3 to show which of two equal names a section reaches.
const std::vector<std::string> kMaterials = {"Skin", "Dark Wood", "Metal", "Skin"};

// Returns one entry per name in kMaterials, in that order. The list goes in with one entry and has
// to come out with four.
std::vector<MaterialOverride> Apply(const std::string& text) {
  std::vector<MaterialOverride> out(1);  // stale content that must be replaced
  out[0].specularLevel = -5;
  KeelScene::ApplyOverrideText(text.data(), text.size(), kMaterials, out);
  return out;
}

TEST(OverrideLines, SplitIntoKeyAndValue) {
  struct Case {
    // A std::string and not a char pointer, because one case holds a zero byte. That case gives
    // its length, 6 bytes with the line end, as the literal would otherwise be cut at the zero.
    std::string text;
    // The key ends at the first space and everything after it is value, so "K  two " gives "K" and
    // " two " with the second space kept.
    std::vector<std::pair<std::string, std::string>> pairs;
  } cases[] = {
      {"", {}},
      {"KEY value\n", {{"KEY", "value"}}},
      {"+MATERIAL Dark Wood\r\n", {{"+MATERIAL", "Dark Wood"}}},                   // value keeps spaces
      {"A 1\r\n\r\n\n\nB 2\n", {{"A", "1"}, {"B", "2"}}},                           // blank lines skipped
      {"A 1\nB 2", {{"A", "1"}, {"B", "2"}}},                                        // no final line end
      {"K  two \n", {{"K", " two "}}},                                               // no trimming
      {"ALONE\nK v\n", {{"ALONE", ""}, {"K", "v"}}},                                 // no space: empty value
      {"K v\rrest of line\nL w\n", {{"K", "v"}, {"L", "w"}}},                        // value ends at CR
      {"A 1\rB 2\r", {{"A", "1"}}},                                                  // CR alone ends no line
      {"\nK v", {{"", ""}, {"K", "v"}}},                                             // empty first line
      {std::string("K a\0b\n", 6), {{"K", std::string("a\0b", 3)}}},               // bytes kept as they are
  };
  for (const Case& c : cases) {
    std::vector<KeelScene::OverridePair> got = KeelScene::SplitOverrideLines(c.text.data(), c.text.size());
    // Must be an ASSERT: the loop below indexes the expected pairs by the position in the result.
    ASSERT_EQ(got.size(), c.pairs.size()) << "text: " << c.text;
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].key, c.pairs[i].first) << "text: " << c.text;
      EXPECT_EQ(got[i].value, c.pairs[i].second) << "text: " << c.text;
    }
  }
}

// Sets down the defaults an entry has before any line applies. The -5 that Apply planted must be
// gone, so old entries are replaced and not updated.
TEST(MaterialOverrides, EmptyFileGivesOneUntouchedEntryPerMaterial) {
  std::vector<MaterialOverride> out = Apply("");
  ASSERT_EQ(out.size(), kMaterials.size());
  for (const MaterialOverride& e : out) {
    EXPECT_EQ(e.specularLevel, 100.0f);
    EXPECT_TRUE(e.adLock);
    EXPECT_TRUE(e.adTextureLock);
    EXPECT_TRUE(e.reflectionMapName.empty());
    EXPECT_TRUE(e.normalMapName.empty());
  }
}

TEST(MaterialOverrides, SectionsApplyToTheNamedMaterialOnly) {
  // The pieces join into one text. "+MATERIAL Dark" is the beginning of a real name but must not
  // match it; it also ends the section before it, so its level of 2 goes to no material at all.
  std::vector<MaterialOverride> out = Apply(
      "SPECULAR_LEVEL 1\n"                       // before any section: ignored
      "+MATERIAL Dark Wood\r\n"                  // a name with a space
      "SPECULAR_LEVEL 40\r\n"
      "REFLECTION_CUBE_MAP env map.qor\r\n"
      "COLOUR red\r\n"                           // unknown key: ignored
      "+COMMENT x\n"                             // another section: its lines are ignored
      "AD_LOCK false\n"
      "+MATERIAL Dark\n"                         // no such material
      "SPECULAR_LEVEL 2\n"
      "+MATERIAL Skin\n"                         // the first of two materials of that name
      "NORMAL_BUMP skin_n.qor\n"
      "+MATERIAL Dark Wood\n"                    // a second section of the same material
      "SPECULAR_LEVEL 55.5\n"
      "AD_TEXTURE_LOCK false\n"
      "NORMAL_BUMP wood_n.qor");                 // last line without a line ending
  ASSERT_EQ(out.size(), 4u);
  EXPECT_EQ(out[1].specularLevel, 55.5f) << "the later line wins";
  EXPECT_TRUE(out[1].adLock) << "the +COMMENT section's line must not apply";
  EXPECT_FALSE(out[1].adTextureLock);
  // Set in the first Dark Wood section and still there after the second, so a repeated section
  // adds to the entry and does not reset it.
  EXPECT_EQ(out[1].reflectionMapName, "env map.qor");
  EXPECT_EQ(out[1].normalMapName, "wood_n.qor");
  EXPECT_EQ(out[0].normalMapName, "skin_n.qor");
  // Still the default: the level of 1 that stands before any section must not fall to the first
  // material.
  EXPECT_EQ(out[0].specularLevel, 100.0f);
  EXPECT_EQ(out[3].normalMapName, "") << "only the first material of a name";
  EXPECT_EQ(out[2].specularLevel, 100.0f);
}

// Both locks are on by default, so each false result shows that the value was read and turned the
// lock off. "true " fails because the line splitter keeps the trailing space.
TEST(MaterialOverrides, LocksAreSetOnlyByLowerCaseTrue) {
  struct Case {
    const char* value;
    bool set;
  } cases[] = {{"true", true}, {"True", false}, {"TRUE", false}, {"1", false},
               {"true ", false}, {"", false}, {"yes", false}};
  for (const Case& c : cases) {
    std::string text = std::string("+MATERIAL Metal\nAD_LOCK ") + c.value + "\nAD_TEXTURE_LOCK " + c.value + "\n";
    std::vector<MaterialOverride> out = Apply(text);
    // Entry 2 is "Metal". The quotes in the message make a trailing space or an empty value
    // visible.
    EXPECT_EQ(out[2].adLock, c.set) << '"' << c.value << '"';
    EXPECT_EQ(out[2].adTextureLock, c.set) << '"' << c.value << '"';
  }
}

// The leading number counts and what follows it is dropped, so "12.5xyz" gives 12.5. "nan" and
// "inf" are refused like plain text, which keeps the level finite.
TEST(MaterialOverrides, SpecularLevelReadsANumberOrKeepsThePreviousValue) {
  struct Case {
    const char* value;
    float expected;  // the previous line set 40
  } cases[] = {{"12.5", 12.5f}, {"-3", -3.0f}, {" 7", 7.0f}, {"8e1", 80.0f}, {"12.5xyz", 12.5f},
               {"abc", 40.0f},  {"", 40.0f},   {"nan", 40.0f}, {"inf", 40.0f}, {"x1", 40.0f}};
  for (const Case& c : cases) {
    // The first line sets 40 and not the default 100, so a value that was kept can be told from
    // one that was reset. The second line has no line end, so an empty value is also the end of
    // the text.
    std::string text = std::string("+MATERIAL Metal\nSPECULAR_LEVEL 40\nSPECULAR_LEVEL ") + c.value;
    EXPECT_EQ(Apply(text)[2].specularLevel, c.expected) << '"' << c.value << '"';
  }
}

// Case and trailing spaces count. The first of two equal names is returned, and -1 when there is
// no match or no list.
TEST(MaterialOverrides, MaterialLookupIsExact) {
  EXPECT_EQ(KeelScene::FindMaterialName(kMaterials, "Skin"), 0);
  EXPECT_EQ(KeelScene::FindMaterialName(kMaterials, "Dark Wood"), 1);
  EXPECT_EQ(KeelScene::FindMaterialName(kMaterials, "dark wood"), -1);
  EXPECT_EQ(KeelScene::FindMaterialName(kMaterials, "Dark Wood "), -1);
  EXPECT_EQ(KeelScene::FindMaterialName({}, "Skin"), -1);
}

TEST(MaterialOverrides, SceneMaterialNamesMatchAFileSection) {
  SceneModel scene;
  scene.numMaterials = 3;
  scene.materials = SceneNewRecords<SceneMaterial>(3);
  ASSERT_NE(scene.materials, nullptr);
  scene.materials[0].name = SceneNewString("bone white");
  scene.materials[2].name = SceneNewString("bone white");  // material 1 has no name
  const std::vector<std::string> names = KeelScene::SceneMaterialNames(scene);
  // The unnamed material gives an empty string and is not left out; without it the third name
  // would move to position 1 and overrides would land on the wrong material.
  EXPECT_EQ(names, (std::vector<std::string>{"bone white", "", "bone white"}));
  const std::string text = "+MATERIAL bone white\nAD_LOCK false\n";
  // Starts empty, where Apply starts with one entry: the result's size depends on the names alone.
  std::vector<MaterialOverride> out;
  KeelScene::ApplyOverrideText(text.data(), text.size(), names, out);
  ASSERT_EQ(out.size(), 3u);
  EXPECT_FALSE(out[0].adLock);
  EXPECT_TRUE(out[2].adLock) << "only the first material of that name";
  scene.Release();
  // A released scene has to report no materials, so asking it for names is still allowed and gives
  // an empty list.
  EXPECT_TRUE(KeelScene::SceneMaterialNames(scene).empty());
}

}  // namespace
