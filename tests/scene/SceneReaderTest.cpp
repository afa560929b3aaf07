// The MOX reader and writer: round trips, the format's edge cases, and malformed files.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "SceneFixtures.h"
#include "foundation/QORTResourceFile.h"
#include "scene/SceneModel.h"
#include "scene/SceneWriter.h"

using namespace scene_test;

namespace {

// Passes no attachment buffers, which makes the loader read the whole scene instead of stopping at
// the attachments. The result is 0 for a loaded scene and 1 for a refused one; error may be left
// out when the reason does not matter.
int32_t Load(SceneModel& m, const std::vector<uint8_t>& bytes, SceneLoadError* error = nullptr) {
  return m.LoadFromMemory(bytes.data(), static_cast<uint32_t>(bytes.size()), nullptr, 0, nullptr,
                          0, error);
}

// A file with the version block and a scene container holding `children`.
std::vector<uint8_t> SceneFile(const std::vector<uint8_t>& children) {
  // The children go in unchanged and unchecked, so a test can hand over blocks that break the
  // format. The version takes 27 bytes (8 of header, 11 of text, 8 of end mark), so the scene
  // header starts at byte 27 and the children at byte 35.
  std::vector<uint8_t> b;
  PutVersion(b);
  PutOpen(b, 1001);
  b.insert(b.end(), children.begin(), children.end());
  PutEnd(b, 1001);
  return b;
}

// Leaves out the animation state on purpose: a loaded empty scene has one and a released model has
// none, and both are checked with this function. Callers test m.animation themselves.
void ExpectEmpty(const SceneModel& m) {
  EXPECT_EQ(m.numNodes, 0);
  EXPECT_EQ(m.nodes, nullptr);
  EXPECT_EQ(m.meshes, nullptr);
  EXPECT_EQ(m.materials, nullptr);
  EXPECT_EQ(m.cameras, nullptr);
  EXPECT_EQ(m.lights, nullptr);
  EXPECT_EQ(m.textures, nullptr);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Records
// ---------------------------------------------------------------------------------------------

TEST(SceneRecords, VertexDataTypeSizesAndComponents) {
  // The size is that of one stored element, not of one component: types 4 to 7 hold four
  // components in 4 bytes and type 8 holds three in 4 bytes. Numbers outside 1 to 14, here 0, 15
  // and 0xFFFFFFFF, give 0 for both, so an unknown type taken from a file has a defined answer.
  const struct {
    uint32_t type;
    int32_t size, components;
  } cases[] = {{0, 0, 0},  {1, 4, 1},  {2, 4, 1},  {3, 2, 1},  {4, 4, 4},  {5, 4, 4},
               {6, 4, 4},  {7, 4, 4},  {8, 4, 3},  {9, 4, 1},  {10, 1, 1}, {11, 2, 1},
               {12, 2, 1}, {13, 1, 1}, {14, 1, 1}, {15, 0, 0}, {0xFFFFFFFFu, 0, 0}};
  for (const auto& c : cases) {
    EXPECT_EQ(VertexDataTypeSize(static_cast<VertexDataType>(c.type)), c.size) << c.type;
    EXPECT_EQ(VertexDataTypeComponents(static_cast<VertexDataType>(c.type)), c.components) << c.type;
  }
  VertexStream s = {VertexDataType::Short, 3, 6, nullptr};
  // Three components of 2 bytes each make 6.
  EXPECT_EQ(StreamVertexBytes(s), 6);
  s.count = 0;  // absent even though its type is set
  EXPECT_EQ(StreamVertexBytes(s), 0);
}

TEST(SceneRecords, IndexCountAndChannelKeyFloats) {
  SceneMesh mesh = {};
  int32_t strips[2] = {3, 5};
  mesh.numStrips = 2;
  mesh.stripLengths = strips;
  mesh.numFaces = 7;
  // Each strip takes two indices more than its length: (3 + 2) + (5 + 2) = 12. The face count of 7
  // plays no part while there are strips.
  EXPECT_EQ(MeshIndexCount(mesh), 12);
  mesh.numStrips = 0;
  // Without strips each face has three indices of its own, so 7 faces give 21. The strip lengths
  // are still set, which shows that numStrips alone decides.
  EXPECT_EQ(MeshIndexCount(mesh), 21);

  const int32_t indices[3] = {4, 12, 8};
  // An index is a float offset into the key array, not a key number. The highest one decides
  // wherever it stands: a key of 4 floats starting at 12 ends at 16.
  EXPECT_EQ(ChannelKeyFloats(indices, 3, 4), 16);
  // Without an index array each frame has its own key, so 5 frames of 3 floats need 15.
  EXPECT_EQ(ChannelKeyFloats(nullptr, 5, 3), 15);
  const int32_t negative[2] = {0, -4};  // compared as unsigned: the largest value
  EXPECT_EQ(ChannelKeyFloats(negative, 2, 4), INT32_MAX);  // more than any array holds
}

TEST(SceneRecords, ReleaseOfAZeroModelDoesNothingAndEmptiesALoadedOne) {
  SceneModel m;
  m.Release();
  ExpectEmpty(m);
  MakeSampleScene(m);
  // Builds the animation state so that Release has that to free as well as the scene arrays.
  ASSERT_EQ(m.BuildAnimationState(), 0);
  m.Release();
  ExpectEmpty(m);
  EXPECT_EQ(m.animation, nullptr);
  EXPECT_EQ(m.numFrames, 0);
}

// ---------------------------------------------------------------------------------------------
// Round trips
// ---------------------------------------------------------------------------------------------

TEST(SceneReader, WrittenSceneReadsBackEqual) {
  SceneModel original;
  MakeSampleScene(original);
  const std::vector<uint8_t> bytes = WriteScene(original);

  SceneModel m;
  SceneLoadError error;
  ASSERT_EQ(Load(m, bytes, &error), 0) << error.text;
  // Comparing the second writing with the first covers what the writer puts out, but a value that
  // both reader and writer got wrong in the same way would still match. The direct checks below
  // are there for that.
  EXPECT_EQ(WriteScene(m), bytes);  // every written field came back

  // A few fields checked directly, in both storage modes.
  ASSERT_NE(m.animation, nullptr);
  EXPECT_EQ(m.numFrames, 4);
  EXPECT_EQ(m.flags, 0u);
  EXPECT_FLOAT_EQ(m.ambientColour.y, 0.5f);
  EXPECT_STREQ(m.nodes[5].name, "bone_a");
  EXPECT_EQ(m.nodes[6].parentIndex, 5);
  EXPECT_EQ(m.nodes[5].animationFlags,
            unsigned(SceneNode::HasRotationAnimation | SceneNode::HasPositionAnimation));
  // Frame 2 takes its rotation from float 4 of the key array, which is the second key, as a
  // rotation has 4 floats.
  EXPECT_EQ(m.nodes[5].rotationIndices[2], 4);
  // A matrix key has 16 floats, so this is element 13 of the matrix for frame 3, the last of the
  // four frames.
  EXPECT_FLOAT_EQ(m.nodes[6].matrices[3 * 16 + 13], 3.0f);
  EXPECT_STREQ(m.materials[1].extraText1, "extra text");
  EXPECT_EQ(m.materials[1].extraText2, nullptr);
  EXPECT_EQ(m.materials[2].diffuseTexture, -1);
  EXPECT_EQ(m.materials[2].blendEquation[1], 0x8006);
  EXPECT_EQ(m.materials[1].blendSrcFactor[0], 0x302);
  EXPECT_STREQ(m.textures[1].fileName, "bumps.png");
  EXPECT_FLOAT_EQ(m.cameras[0].fovAnimation[3], 1.1f);
  EXPECT_FLOAT_EQ(m.lights[0].falloffAngle, 0.5f);

  const SceneMesh& separate = m.meshes[0];
  EXPECT_EQ(separate.interleaved, nullptr);
  EXPECT_EQ(MeshIndexCount(separate), 4);
  EXPECT_EQ(separate.positions.stride, 12);
  // A stride of 12 bytes is three floats, so float 9 is the first coordinate of vertex 3.
  EXPECT_EQ(static_cast<const float*>(separate.positions.data)[9], 1.0f);
  // The second UV set has two bytes for each vertex, so byte 7 is the second value of vertex 3,
  // the last byte of the stream.
  EXPECT_EQ(static_cast<const uint8_t*>(separate.uvSets[1].data)[7], 8);
  EXPECT_EQ(separate.unpackMatrix[12], 5.0f);
  EXPECT_EQ(separate.unpackMatrix[0], 1.0f);

  const SceneMesh& inter = m.meshes[1];
  ASSERT_NE(inter.interleaved, nullptr);
  // In an interleaved mesh a stream holds an offset into the shared vertex block in place of an
  // array of its own, so StreamOffset is used here and data must not be followed as a pointer.
  EXPECT_EQ(StreamOffset(inter.boneWeights), 20u);
  EXPECT_EQ(inter.positions.stride, 24);
  // Vertices lie 24 bytes apart and the weights start at byte 20 of each, so this is the first
  // weight byte of vertex 2.
  EXPECT_EQ(inter.interleaved[2 * 24 + 20], 200);
  EXPECT_EQ(inter.boneBatches.bones[1], 6);
  EXPECT_EQ(inter.boneBatches.faceOffsets[1], 1);
}

TEST(SceneReader, WriterPutsBlocksInItsOrderEachWithItsEndMark) {
  const std::vector<uint8_t> bytes = SampleBytes();
  // Top level: version, its end mark, then the scene.
  EXPECT_EQ(WordAt(bytes, 0), 1000u);
  EXPECT_EQ(WordAt(bytes, 4), 11u);
  // The header takes 8 bytes and the text 11, which puts the end mark at byte 19. An end mark is
  // the tag of its block with the top bit set, here 1000 | 0x80000000, followed by a zero length.
  EXPECT_EQ(WordAt(bytes, 19), 0x800003E8u);
  EXPECT_EQ(WordAt(bytes, 27), 1001u);
  // Every data block (length > 0) is followed by its own end mark; containers close in turn.
  size_t at = 27;
  // A stack of the containers not yet closed. The scene is its first entry, so a size of 1 means
  // the walk stands directly among the scene's children.
  std::vector<uint32_t> open;
  std::vector<uint32_t> sceneChildren;
  while (at < bytes.size()) {
    const uint32_t tag = WordAt(bytes, at), len = WordAt(bytes, at + 4);
    if (open.size() == 1 && !(tag & 0x80000000u)) sceneChildren.push_back(tag);
    // A length above zero marks a data block. With a zero length the top bit of the tag tells an
    // end mark from the header of a container.
    if (len != 0) {
      ASSERT_EQ(WordAt(bytes, at + 8 + len), tag | 0x80000000u) << "block " << tag;
      ASSERT_EQ(WordAt(bytes, at + 12 + len), 0u);
      // Steps over the header, the payload and the end mark just checked, so the end marks of data
      // blocks never reach the branch that pops the stack.
      at += 16 + len;
    } else if (tag & 0x80000000u) {
      ASSERT_FALSE(open.empty());
      ASSERT_EQ(tag, open.back() | 0x80000000u);
      open.pop_back();
      at += 8;
    } else {
      open.push_back(tag);
      at += 8;
    }
  }
  EXPECT_TRUE(open.empty());
  // The single camera (2010) and light (2011) come before three materials (2015), two meshes
  // (2012), seven nodes (2013) and two textures (2014). The order is not that of the tag numbers:
  // 2016 stands before 2010, and the materials before the meshes.
  const std::vector<uint32_t> expected = {2000, 2001, 2002, 2003, 2004, 2005, 2006, 2007, 2008,
                                          2009, 2016, 2010, 2011, 2015, 2015, 2015, 2012, 2012,
                                          2013, 2013, 2013, 2013, 2013, 2013, 2013, 2014, 2014};
  EXPECT_EQ(sceneChildren, expected);
}

TEST(SceneReader, WriterOrdersMeshAndNodeChildren) {
  const std::vector<uint8_t> bytes = SampleBytes();
  // Lists the tags directly inside the n-th container with the given tag. The walk starts behind
  // the container's header and has no check against the end of the bytes, so it needs a
  // well-formed file that has such a container.
  auto children = [&](uint32_t containerTag, int n) {
    std::vector<uint32_t> tags;
    size_t at = FindBlock(bytes, containerTag, n) + 8;
    int depth = 0;
    for (;;) {
      const uint32_t tag = WordAt(bytes, at), len = WordAt(bytes, at + 4);
      // The end mark counts only at depth 0, where the children opened so far have been closed
      // again.
      if (tag == (containerTag | 0x80000000u) && depth == 0) break;
      if (len == 0 && (tag & 0x80000000u)) {
        --depth;
      } else {
        // A block is recorded before the depth goes up, so a nested container appears in the list
        // but its contents do not.
        if (depth == 0) tags.push_back(tag);
        if (len == 0) ++depth;
      }
      at += 8 + len;
      if (len != 0) at += 8;  // the data block's end mark
    }
    return tags;
  };
  // The interleaved, skinned mesh.
  EXPECT_EQ(children(2012, 1),
            (std::vector<uint32_t>{6000, 6001, 6002, 6005, 6014, 6018, 6019, 6015, 6016, 6017,
                                   6020, 6003, 6006, 6007, 6012, 6013}));
  // The separate mesh with strips and two UV sets.
  EXPECT_EQ(children(2012, 0),
            (std::vector<uint32_t>{6000, 6001, 6002, 6004, 6005, 6018, 6019, 6020, 6003, 6006,
                                   6010, 6010, 6011}));
  // bone_a: index array before its keys.
  EXPECT_EQ(children(2013, 5),
            (std::vector<uint32_t>{5000, 5001, 5002, 5003, 5012, 5007, 5014, 5008}));
  // A material: flags first, null strings omitted.
  EXPECT_EQ(children(2015, 0),
            (std::vector<uint32_t>{3026, 3000, 3001, 3009, 3010, 3011, 3012, 3013, 3014, 3015,
                                   3016, 3017, 3002, 3003, 3004, 3005, 3006, 3018, 3019, 3020,
                                   3021, 3022, 3023, 3024, 3025}));
}

// The three lights differ only in type, so a block missing for one of them is due to its type.
// Each light gets a node, because the reader refuses a scene with fewer nodes than its mesh nodes,
// lights and cameras need together.
TEST(SceneReader, WriterOmitsLightValuesByType) {
  SceneModel m;
  SceneCounts counts;
  counts.lights = 3;
  counts.nodes = 3;
  SceneAllocateRecords(m, counts);
  for (int i = 0; i < 3; ++i) {
    m.lights[i].type = i;
    m.lights[i].attenuationLinear = 0.5f;
    m.nodes[i].objectIndex = i;
  }
  const std::vector<uint8_t> bytes = WriteScene(m);
  // FindBlock counts occurrences from 0, so finding number 1 but not number 2 means that exactly
  // two of the three lights wrote the block. For 7006 it is exactly one.
  EXPECT_NE(FindBlock(bytes, 7004, 1), SIZE_MAX);  // point and spot only
  EXPECT_EQ(FindBlock(bytes, 7004, 2), SIZE_MAX);
  EXPECT_NE(FindBlock(bytes, 7006, 0), SIZE_MAX);  // spot only
  EXPECT_EQ(FindBlock(bytes, 7006, 1), SIZE_MAX);
  SceneModel back;
  ASSERT_EQ(Load(back, bytes), 0);
  // The light of type 1 had 0.5 as well. Its value was not written, so it reads back as zero,
  // while type 2 keeps its 0.5.
  EXPECT_EQ(back.lights[1].attenuationLinear, 0.0f);
  EXPECT_EQ(back.lights[2].attenuationLinear, 0.5f);
}

TEST(SceneReader, EmptySceneLoadsWithNullArrays) {
  SceneModel m;
  // With no count blocks at all the counts stay zero, which agrees with there being no containers.
  ASSERT_EQ(Load(m, SceneFile({})), 0);
  ExpectEmpty(m);
  // A successful load builds the animation state even for a scene without nodes; the tests of
  // refused files check the opposite.
  ASSERT_NE(m.animation, nullptr);

  // The writer's empty scene reads back as one too.
  SceneModel empty, back;
  ASSERT_EQ(Load(back, WriteScene(empty)), 0);
  ExpectEmpty(back);
}

TEST(SceneReader, UnknownBlocksAnywhereAreSkipped) {
  const std::vector<uint8_t> bytes = SampleBytes();
  // After every container's opening header, and before the version, put an unknown block with
  // an odd length (and a 5010 block in every node).
  std::vector<uint8_t> unknown;
  // Five bytes of payload shift what follows to an odd distance, so the reader cannot count on
  // blocks being aligned. The zero inside shows that the length, not a terminator, ends the
  // payload.
  PutBlock(unknown, 4242, "xyz\0\1", 5);
  std::vector<uint8_t> tag5010;
  PutBlock(tag5010, 5010, "\1\2\3\4", 4);
  std::vector<uint8_t> out = unknown;
  size_t inserted = 1, nodes = 0;
  size_t at = 0;
  // A flat walk without a stack is enough here: end marks have length 0 and are copied as 8 bytes,
  // and their top bit keeps them from being taken for containers.
  while (at < bytes.size()) {
    const uint32_t tag = WordAt(bytes, at), len = WordAt(bytes, at + 4);
    out.insert(out.end(), bytes.begin() + static_cast<long>(at),
               bytes.begin() + static_cast<long>(at + 8 + len));
    if (len == 0 && !(tag & 0x80000000u)) {
      out.insert(out.end(), unknown.begin(), unknown.end());
      ++inserted;
      if (tag == 2013) {
        out.insert(out.end(), tag5010.begin(), tag5010.end());
        ++nodes;
      }
    }
    at += 8 + len;
  }
  out.insert(out.end(), unknown.begin(), unknown.end());  // and one after the scene
  ++inserted;
  // 1 scene, 1 camera, 1 light, 3 materials, 2 meshes with 10 streams, 7 nodes, 2 textures.
  ASSERT_EQ(inserted, 2u + 1 + 1 + 1 + 3 + 2 + 10 + 7 + 2);
  ASSERT_EQ(nodes, 7u);

  SceneModel m;
  SceneLoadError error;
  ASSERT_EQ(Load(m, out, &error), 0) << error.text;
  // Unknown blocks are dropped rather than kept, so writing the model again gives the sample
  // without them.
  EXPECT_EQ(WriteScene(m), bytes);
}

// ---------------------------------------------------------------------------------------------
// Version and byte order
// ---------------------------------------------------------------------------------------------

TEST(SceneReader, VersionBlockMustBeExact) {
  const struct {
    const char* what;
    // Built with an explicit length because zeros inside the payload count. The valid payload is
    // ten characters and one zero, 11 bytes. The 12-byte case starts with exactly those and is
    // refused for its length alone.
    std::string text;  // payload of the version block
    const char* reason;
  } cases[] = {
      {"last character differs", std::string("AB.MOX.2.1", 11), "not AB.MOX.2.0"},
      {"length 10", std::string("AB.MOX.2.0", 10), "version block of 10 bytes"},
      {"length 12", std::string("AB.MOX.2.0\0\0", 12), "version block of 12 bytes"},
      {"no terminating zero", std::string("AB.MOX.2.0X", 11), "not AB.MOX.2.0"},
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> b;
    PutBlock(b, 1000, c.text.data(), static_cast<uint32_t>(c.text.size()));
    PutOpen(b, 1001);
    PutEnd(b, 1001);
    SceneModel m;
    SceneLoadError error;
    EXPECT_EQ(Load(m, b, &error), 1) << c.what;
    EXPECT_NE(std::string(error.text).find(c.reason), std::string::npos) << error.text;
    EXPECT_EQ(error.tag, 1000u);
    EXPECT_EQ(error.offset, 0u);
    // A refused load leaves no animation state, so a null pointer here tells it from a loaded
    // empty scene.
    EXPECT_EQ(m.animation, nullptr);
  }
}

TEST(SceneReader, VersionAndSceneAreBothRequired) {
  std::vector<uint8_t> versionOnly;
  PutVersion(versionOnly);
  std::vector<uint8_t> sceneOnly;
  PutOpen(sceneOnly, 1001);
  PutEnd(sceneOnly, 1001);
  SceneModel m;
  SceneLoadError error;
  EXPECT_EQ(Load(m, versionOnly, &error), 1);
  // Byte 19 is where the version block's end mark starts: 8 bytes of header and 11 of text.
  EXPECT_STREQ(error.text, "MOX: no scene block (at byte 19)");
  EXPECT_EQ(Load(m, sceneOnly, &error), 1);
  // Byte 16 is the length of the whole file, a container header and an end mark of 8 bytes each.
  EXPECT_STREQ(error.text, "MOX: no version block (at byte 16)");
  // The data pointer of an empty vector may be null, so the loader has to go by the size before it
  // reads anything.
  EXPECT_EQ(Load(m, {}, &error), 1);
}

TEST(SceneReader, ByteOrderMismatchIsRefusedWithItsMessage) {
  // Read on a little-endian host the first word is 0xE8030000, which is 1000 with its bytes
  // reversed. The reader recognises that pattern and gives a message of its own, without the
  // prefix and byte offset that other refusals have.
  std::vector<uint8_t> b = {0x00, 0x00, 0x03, 0xE8, 0x00, 0x00, 0x00, 0x0B};  // 1000, 11 reversed
  const char text[11] = "AB.MOX.2.0";
  // The array has 11 elements, ten characters and the terminating zero, and all of them belong to
  // the payload.
  b.insert(b.end(), text, text + 11);
  SceneModel m;
  SceneLoadError error;
  EXPECT_EQ(Load(m, b, &error), 1);
  EXPECT_STREQ(error.text, "Error: Endianness mismatch between the .mox file and the platform.");

  // E8 03 00 00 on this (little-endian) host is tag 1000 itself.
  std::vector<uint8_t> native = {0xE8, 0x03, 0x00, 0x00};
  EXPECT_EQ(WordAt(native, 0), 1000u);
}

// ---------------------------------------------------------------------------------------------
// Format rules
// ---------------------------------------------------------------------------------------------

TEST(SceneReader, FixedNodeValuesBecomeKeysAtTheNodeEnd) {
  std::vector<uint8_t> s;
  PutWordBlock(s, 2005, 2);
  PutWordBlock(s, 2009, 2);
  // Node 0: a fixed position only, and a fixed rotation with rotation keys present.
  PutOpen(s, 2013);
  // 0xFFFFFFFF is -1 as a signed number, the parent index of a node without a parent. Any other
  // value outside the nodes is refused.
  PutWordBlock(s, 5003, 0xFFFFFFFFu);
  PutFloats(s, 5004, {1, 2, 3});
  PutFloats(s, 5005, {0, 0, 1, 0});
  // Two keys of four floats, one for each of the two frames.
  PutFloats(s, 5008, {0, 0, 0, 1, 0, 1, 0, 0});
  PutEnd(s, 2013);
  // Node 1: none of the fixed blocks: nothing is added.
  PutOpen(s, 2013);
  PutWordBlock(s, 5003, 0xFFFFFFFFu);
  PutEnd(s, 2013);

  SceneModel m;
  SceneLoadError error;
  ASSERT_EQ(Load(m, SceneFile(s), &error), 0) << error.text;
  const SceneNode& n = m.nodes[0];
  ASSERT_NE(n.positions, nullptr);
  EXPECT_EQ(n.positions[0], 1.0f);
  EXPECT_EQ(n.positions[2], 3.0f);
  // Only the rotation counts as animated. The fixed position is stored as a single key without its
  // flag, so code using the node has to go by the flag and not by the array being there.
  EXPECT_EQ(n.animationFlags, unsigned(SceneNode::HasRotationAnimation));
  // Float 5 is the second value of the second key. It is 1 in the 5008 keys, whereas the fixed
  // rotation has its 1 in third place.
  EXPECT_EQ(n.rotations[5], 1.0f);  // the keys from 5008, not the fixed value
  ASSERT_NE(n.scales, nullptr);
  // Node 0 has no scale block, yet it gets a key of seven floats: three scale factors of 1 and
  // four zeros. Node 1, which has no fixed value of any kind, gets no such key.
  const float unitScale[7] = {1, 1, 1, 0, 0, 0, 0};
  EXPECT_EQ(0, std::memcmp(n.scales, unitScale, sizeof unitScale));
  EXPECT_EQ(m.nodes[1].positions, nullptr);
  EXPECT_EQ(m.nodes[1].scales, nullptr);
}

TEST(SceneReader, StreamsReadBeforeTheInterleavedBlockHoldTheirOwnData) {
  auto mesh = [](bool interleavedFirst) {
    std::vector<uint8_t> s;
    PutWordBlock(s, 2004, 1);
    PutOpen(s, 2012);
    PutWordBlock(s, 6000, 1);
    std::vector<uint8_t> positions;
    PutOpen(positions, 6006);
    PutWordBlock(positions, 9000, 1);
    PutWordBlock(positions, 9001, 3);
    PutWordBlock(positions, 9002, 12);
    // The same block means two things. After an interleaved block its word is an offset into that
    // block, here 0; without one it is the vertex data itself, here the bits of 1.0f. Those 4
    // bytes are too few for a vertex of 12, but the mesh is refused at 6014 before its sizes are
    // checked.
    PutWordBlock(positions, 9003, interleavedFirst ? 0 : 0x3F800000u);
    PutEnd(positions, 6006);
    const float vertex[3] = {1, 2, 3};
    if (interleavedFirst) PutBlock(s, 6014, vertex, 12);
    s.insert(s.end(), positions.begin(), positions.end());
    if (!interleavedFirst) PutBlock(s, 6014, vertex, 12);
    PutEnd(s, 2012);
    return SceneFile(s);
  };
  SceneModel m;
  SceneLoadError error;
  ASSERT_EQ(Load(m, mesh(true), &error), 0) << error.text;
  EXPECT_EQ(StreamOffset(m.meshes[0].positions), 0u);
  m.Release();
  // 6014 after 6006: the positions were read as an array of their own; a mesh cannot hold both.
  EXPECT_EQ(Load(m, mesh(false), &error), 1);
  EXPECT_NE(std::string(error.text).find("interleaved vertex block after"), std::string::npos)
      << error.text;
  EXPECT_EQ(error.tag, 6014u);
}

TEST(SceneReader, UVSetCountMustMatchTheUVSetsRead) {
  std::vector<uint8_t> s;
  PutWordBlock(s, 2004, 1);
  PutOpen(s, 2012);
  // The count says two, but only one UV container follows. Even an empty container counts as a set
  // read, so the message names 1 against 2.
  PutWordBlock(s, 6002, 2);
  PutOpen(s, 6010);
  PutEnd(s, 6010);
  PutEnd(s, 2012);
  SceneModel m;
  SceneLoadError error;
  EXPECT_EQ(Load(m, SceneFile(s), &error), 1);
  EXPECT_NE(std::string(error.text).find("1 UV sets read but 2 counted"), std::string::npos)
      << error.text;
}

TEST(SceneReader, StreamDataOfAnUnknownTypeIsSkipped) {
  std::vector<uint8_t> s;
  PutWordBlock(s, 2004, 1);
  PutOpen(s, 2012);
  PutWordBlock(s, 6000, 2);
  PutOpen(s, 6007);
  // Type 0 has no element size, so the payload cannot be measured against the vertices. The data
  // is dropped and the load succeeds, while the component count from 9001 stays in the stream.
  PutWordBlock(s, 9000, 0);
  PutWordBlock(s, 9001, 3);
  PutBlock(s, 9003, "0123456789ab", 12);
  PutEnd(s, 6007);
  PutEnd(s, 2012);
  SceneModel m;
  ASSERT_EQ(Load(m, SceneFile(s)), 0);
  EXPECT_EQ(m.meshes[0].normals.data, nullptr);
  EXPECT_EQ(m.meshes[0].normals.count, 3);
}

TEST(SceneReader, FixedPointValuesAreConverted) {
  SceneModel original;
  MakeSampleScene(original);
  // The flag says that numbers are stored as integers in units of 1/65536. The second bit is there
  // to show that the reader clears only the flag it has dealt with and keeps the others.
  original.flags = SceneModel::FixedPoint | 0x40u;
  original.ambientColour = Vec3(0, 0, 0);
  const int32_t ambient[3] = {32768, 65536, 0};
  // Integer bits are copied into the float fields because the writer puts the bits out as they
  // are. 32768 / 65536 gives 0.5 and 65536 / 65536 gives 1.
  std::memcpy(original.ambientColour.ptr(), ambient, 12);
  // Divided by 65536 these become -1, 2 and 0.25, covering a negative number, one above 1 and a
  // fraction.
  const int32_t position[3] = {-65536, 131072, 16384};  // node 0's fixed position key
  std::memcpy(original.nodes[0].positions, position, 12);
  const int32_t fov = 3 * 65536;
  std::memcpy(&original.cameras[0].fov, &fov, 4);
  const int32_t fovKey = 65536 / 4;
  std::memcpy(&original.cameras[0].fovAnimation[3], &fovKey, 4);
  const int32_t shininess = 10 * 65536;
  std::memcpy(&original.materials[0].shininess, &shininess, 4);

  SceneModel m;
  ASSERT_EQ(Load(m, WriteScene(original)), 0);
  EXPECT_EQ(m.flags, 0x40u);
  EXPECT_EQ(m.ambientColour, Vec3(0.5f, 1.0f, 0.0f));
  EXPECT_EQ(m.nodes[0].positions[0], -1.0f);
  EXPECT_EQ(m.nodes[0].positions[1], 2.0f);
  EXPECT_EQ(m.nodes[0].positions[2], 0.25f);
  EXPECT_EQ(m.cameras[0].fov, 3.0f);
  EXPECT_EQ(m.cameras[0].fovAnimation[3], 0.25f);
  EXPECT_EQ(m.materials[0].shininess, 10.0f);
  // Vertex data is left alone.
  EXPECT_EQ(static_cast<const float*>(m.meshes[0].positions.data)[3], 1.0f);
}

TEST(SceneReader, AttachmentsOnlyModeCopiesAndStops) {
  SceneModel original;
  MakeSampleScene(original);
  SceneWriteOptions options;
  options.attachment1 = "0123456789";
  // The size leaves out the terminating zero, whereas the 7 given for the second attachment
  // includes it.
  options.attachment1Size = 10;
  options.attachment2 = "second";
  options.attachment2Size = 7;
  const std::vector<uint8_t> bytes = WriteScene(original, options);

  // A 4-byte first buffer: its first 4 bytes, success right after that block, empty model.
  char first[4] = {};
  SceneModel m;
  // Asking for an attachment switches the loader to copying attachments only. The copy stops at
  // the size of the buffer, so 4 of the 10 bytes arrive and no zero is added.
  ASSERT_EQ(m.LoadFromMemory(bytes.data(), static_cast<uint32_t>(bytes.size()), first, 4,
                             nullptr, 0),
            0);
  EXPECT_EQ(std::string(first, 4), "0123");
  EXPECT_EQ(m.numNodes, 0);
  EXPECT_NE(m.animation, nullptr);

  // Both buffers, the second larger than its payload.
  char a[16] = {}, b[16] = {};
  m.Release();
  ASSERT_EQ(m.LoadFromMemory(bytes.data(), static_cast<uint32_t>(bytes.size()), a, 16, b, 16), 0);
  // The payload has no zero of its own. The comparison works because the buffer was cleared and
  // only its first 10 bytes were written.
  EXPECT_STREQ(a, "0123456789");
  EXPECT_STREQ(b, "second");

  // A wanted attachment the file lacks: the scene's children are skipped one by one, success.
  const std::vector<uint8_t> plain = WriteScene(original);
  m.Release();
  char none[8] = {'x'};
  EXPECT_EQ(m.LoadFromMemory(plain.data(), static_cast<uint32_t>(plain.size()), nullptr, 0, none,
                             8),
            0);
  // Finding no such attachment is not an error, and the buffer keeps what it held. A caller who
  // must know whether one was there has to mark the buffer first, as done here.
  EXPECT_EQ(none[0], 'x');
  EXPECT_EQ(m.numNodes, 0);

  // Without buffers the attachments are skipped and the scene is read.
  m.Release();
  ASSERT_EQ(Load(m, bytes), 0);
  EXPECT_EQ(m.numNodes, 7);
  // Empty attachments are not written at all.
  EXPECT_EQ(FindBlock(plain, 1002), SIZE_MAX);
}

TEST(SceneReader, LoadsThroughTheReadPath) {
  const std::vector<uint8_t> bytes = SampleBytes();
  const char* name = "scene_reader_test.MOX";
  // Registers the bytes under a name, so LoadFromFile goes through the resource layer without a
  // file on disk.
  ASSERT_TRUE(CQORTResourceFile::RegisterMemoryFile(name, bytes.data(),
                                                    static_cast<uint32_t>(bytes.size()), true));
  SceneModel m;
  ASSERT_EQ(m.LoadFromFile(name, nullptr, 0, nullptr, 0), 0);
  EXPECT_EQ(m.numNodes, 7);
  // A file that cannot be opened leaves the model as it was.
  SceneLoadError error;
  // A failure to open comes before the model is touched, so the seven nodes of the earlier load
  // and their animation state stay usable.
  EXPECT_EQ(m.LoadFromFile("no_such_scene.MOX", nullptr, 0, nullptr, 0, &error), 1);
  EXPECT_STREQ(error.text, "MOX: cannot open \"no_such_scene.MOX\"");
  EXPECT_EQ(m.numNodes, 7);
  EXPECT_NE(m.animation, nullptr);
}

// ---------------------------------------------------------------------------------------------
// Malformed files
// ---------------------------------------------------------------------------------------------

TEST(SceneReader, EveryTruncationOfAFileIsRefused) {
  const std::vector<uint8_t> bytes = SampleBytes();
  SceneModel m;
  // Starts with an empty file and ends one byte short of the whole, so cuts inside headers,
  // payloads and end marks are all tried. Even the last byte of the scene's end mark is needed.
  for (size_t n = 0; n < bytes.size(); ++n) {
    std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + static_cast<long>(n));
    ASSERT_EQ(Load(m, cut), 1) << "cut at " << n;
    EXPECT_EQ(m.nodes, nullptr);
    EXPECT_EQ(m.animation, nullptr);
  }
}

TEST(SceneReader, MalformedFilesAreRefusedWithTheirReason) {
  // Occurrence numbers count through the whole file in writing order. For 9003, numbers 0 to 4 are
  // the index data, positions, two UV sets and the 6011 stream of mesh 0, and 5 to 9 belong to
  // mesh 1. Number 9 is therefore its 6013 stream, where offset 22 plus 4 bytes reaches 26, past
  // the stride of 24. A change to the sample scene or the writer's order shifts these numbers.
  const struct {
    const char* what;
    // FindBlock gives the position of the header, so + 4 is the length and + 8 the first payload
    // word. In the 5014 case + 16 is the index of frame 2: set to 8, it needs floats 8 to 11, so
    // 12 floats where 8 are held. The word 0x00040000 is two 16-bit indices, 0 and then 4, and 4
    // is one past the last of four vertices.
    std::function<void(std::vector<uint8_t>&)> damage;
    // The figures follow from the sample's four frames. Positions need 4 x 3 = 12 floats and
    // matrices 4 x 16 = 64, so taking away 4 bytes, one float, leaves 11 and 63.
    const char* reason;
    // Shows when a fault is found. A bad count is named by its own block, sizes within a mesh by
    // the mesh's end mark (0x800007DC is 2012 with the top bit), and totals by the scene's end
    // mark (0x800003E9 is 1001 with the top bit). References between records are reported under
    // the container tag of the record that holds them.
    uint32_t tag;  // block named in the message
  } cases[] = {
      {"node count the file cannot hold", [](auto& b) { PatchWord(b, 2005, 0, 0x7FFFFFFF); },
       "node count 2147483647 does not fit", 2005},
      {"negative mesh count", [](auto& b) { PatchWord(b, 2004, 0, 0xFFFFFFFFu); },
       "mesh count -1 does not fit", 2004},
      {"UV set count the file cannot hold", [](auto& b) { PatchWord(b, 6002, 0, 100000000); },
       "UV set count 100000000 does not fit", 6002},
      {"payload longer than the file", [](auto& b) { SetWordAt(b, FindBlock(b, 4000, 1) + 4, 1u << 30); },
       "runs past the end of the file", 4000},
      {"more cameras than counted", [](auto& b) { PatchWord(b, 2002, 0, 0); },
       "camera container beyond the 0 counted", 2010},
      {"fewer textures than counted", [](auto& b) { PatchWord(b, 2007, 0, 3); },
       "2 texture containers read but 3 counted", 0x800003E9},
      {"count given twice",
       [](auto& b) {
         std::vector<uint8_t> again;
         // The repeated count has the same value as the first and is refused all the same.
         PutWordBlock(again, 2003, 1);
         InsertAt(b, FindBlock(b, 2004), again);
       },
       "light count given twice", 2003},
      {"second scene block",
       [](auto& b) {
         std::vector<uint8_t> s;
         PutOpen(s, 1001);
         PutEnd(s, 1001);
         b.insert(b.end(), s.begin(), s.end());
       },
       "second scene block", 1001},
      {"vertex data shorter than vertices x stride", [](auto& b) { ShrinkBlock(b, 9003, 1, 12); },
       "stream 6006 holds 36 bytes; 4 vertices of stride 12 need 48", 0x800007DC},
      {"stride shorter than a value", [](auto& b) { PatchWord(b, 9002, 1, 8); },
       "stream 6006: stride 8 is shorter than one value of 12 bytes", 0x800007DC},
      {"UV data shorter than vertices x stride", [](auto& b) { ShrinkBlock(b, 9003, 3, 2); },
       "UV set 1 holds 6 bytes", 0x800007DC},
      {"index data shorter than the index count", [](auto& b) { ShrinkBlock(b, 9003, 0, 2); },
       "index data holds 6 bytes; 4 indices need 8", 0x800007DC},
      {"index naming no vertex", [](auto& b) { SetWordAt(b, FindBlock(b, 9003, 0) + 8, 0x00040000); },
       "index 1 names vertex 4 of 4", 0x800007DC},
      {"index data of a byte type", [](auto& b) { PatchWord(b, 9000, 0, 10); },
       "index data of type 10", 0x800007DC},
      {"strip lengths fewer than strips", [](auto& b) { PatchWord(b, 6005, 0, 2); },
       "2 strips but 1 strip lengths", 0x800007DC},
      {"interleaved offset past the stride", [](auto& b) { PatchWord(b, 9003, 9, 22); },
       "stream 6013: offset 22 + 4 bytes lies past the vertex stride 24", 0x800007DC},
      {"interleaved block shorter than vertices x stride", [](auto& b) { ShrinkBlock(b, 6014, 0, 1); },
       "the interleaved block holds 71", 0x800007DC},
      {"bone count above the room per batch", [](auto& b) { PatchWord(b, 6016, 0, 3); },
       "bone batch 0 uses 3 bones of 2", 0x800007DC},
      {"bone list shorter than the batches", [](auto& b) { ShrinkBlock(b, 6015, 0, 4); },
       "bone list holds 3 entries", 0x800007DC},
      {"batch face offsets going back", [](auto& b) { SetWordAt(b, FindBlock(b, 6017) + 12, 0xFFFFFFFFu); },
       "bone batch 1 starts at face -1", 0x800007DC},
      {"bone outside the nodes", [](auto& b) { PatchWord(b, 6015, 0, 7); },
       "bone 0 of batch 0 is node 7 outside the 7 nodes", 2012},
      {"key array shorter than the frames", [](auto& b) { ShrinkBlock(b, 5007, 2, 4); },
       "node 3: position keys hold 11 floats; 12 needed", 2013},
      {"index array shorter than the frames", [](auto& b) { ShrinkBlock(b, 5014, 0, 4); },
       "node 5: rotation index array holds 3 of 4 frames", 2013},
      {"key offset past the key array", [](auto& b) { SetWordAt(b, FindBlock(b, 5014) + 16, 8); },
       "node 5: rotation keys hold 8 floats; 12 needed", 2013},
      {"negative key offset", [](auto& b) { SetWordAt(b, FindBlock(b, 5014) + 8, 0xFFFFFFFFu); },
       "node 5: rotation keys hold 8 floats", 2013},
      {"matrix keys shorter than the frames", [](auto& b) { ShrinkBlock(b, 5011, 0, 4); },
       "node 6: matrix keys hold 63 floats; 64 needed", 2013},
      {"field of view array shorter than the frames", [](auto& b) { ShrinkBlock(b, 8004, 0, 4); },
       "camera 0: 3 fields of view for 4 frames", 2010},
      {"parent outside the nodes", [](auto& b) { PatchWord(b, 5003, 6, 7); },
       "node 6: parent 7 outside the 7 nodes", 2013},
      {"parent cycle",
       [](auto& b) { PatchWord(b, 5003, 4, 6); },  // root under bone_b, which is under root
       "its parent chain forms a cycle", 2013},
      {"node its own parent", [](auto& b) { PatchWord(b, 5003, 2, 2); },
       "node 2: its parent chain forms a cycle", 2013},
      {"mesh node naming no mesh", [](auto& b) { PatchWord(b, 5000, 1, 2); },
       "mesh node 1: mesh 2 outside the 2 meshes", 2013},
      {"mesh node naming no material", [](auto& b) { PatchWord(b, 5002, 0, 3); },
       "mesh node 0: material 3 outside the 3 materials", 2013},
      {"light node naming no light", [](auto& b) { PatchWord(b, 5000, 2, 1); },
       "light node 2: light 1 outside the 1 lights", 2013},
      {"camera node naming no camera", [](auto& b) { PatchWord(b, 5000, 3, 0xFFFFFFFFu); },
       "camera node 3: camera -1 outside the 1 cameras", 2013},
      {"more kinds of nodes than nodes", [](auto& b) { PatchWord(b, 2006, 0, 6); },
       "6 mesh nodes, 1 lights and 1 cameras need more than the 7 nodes", 0x800003E9},
      {"material texture outside the textures", [](auto& b) { PatchWord(b, 3012, 0, 2); },
       "material 0: texture 2 outside the 2 textures", 2015},
      {"camera target outside the nodes", [](auto& b) { PatchWord(b, 8000, 0, 9); },
       "camera 0: target 9 outside the 7 nodes", 2010},
      {"light target outside the nodes", [](auto& b) { PatchWord(b, 7000, 0, 0xFFFFFFFEu); },
       "light 0: target -2 outside the 7 nodes", 2011},
      {"negative frame count", [](auto& b) { PatchWord(b, 2009, 0, 0xFFFFFFFFu); },
       "negative frame count -1", 0x800003E9},
      {"container cut off at the end", [](auto& b) { b.resize(b.size() - 8); },
       "file ends inside the container", 1001},
  };
  const std::vector<uint8_t> good = SampleBytes();
  for (const auto& c : cases) {
    // Each case damages a fresh copy, so the faults do not add up and the occurrence numbers stay
    // those of the sample.
    std::vector<uint8_t> bytes = good;
    c.damage(bytes);
    SceneModel m;
    SceneLoadError error;
    ASSERT_EQ(Load(m, bytes, &error), 1) << c.what;
    EXPECT_NE(std::string(error.text).find(c.reason), std::string::npos)
        << c.what << ": " << error.text;
    // Checks where the fault was found as well as its text, so moving a check to another stage of
    // loading fails here.
    EXPECT_EQ(error.tag, c.tag) << c.what << ": " << error.text;
    EXPECT_NE(std::string(error.text).find(" at byte "), std::string::npos) << error.text;
    EXPECT_EQ(m.nodes, nullptr) << c.what;
    EXPECT_EQ(m.meshes, nullptr) << c.what;
    EXPECT_EQ(m.animation, nullptr) << c.what;
  }
}

TEST(SceneReader, RefusalNamesTheByteOffsetOfTheBlock) {
  std::vector<uint8_t> bytes = SampleBytes();
  const size_t at = FindBlock(bytes, 2005);
  // Only the value changes and no byte moves, so the position taken before is still right. The
  // reported offset is that of the block's header, not of its payload.
  PatchWord(bytes, 2005, 0, 0x7FFFFFFF);
  SceneModel m;
  SceneLoadError error;
  ASSERT_EQ(Load(m, bytes, &error), 1);
  EXPECT_EQ(error.offset, at);
  EXPECT_NE(std::string(error.text).find("(block 2005 at byte " + std::to_string(at) + ")"),
            std::string::npos)
      << error.text;
}

TEST(SceneReader, ARepeatedArrayBlockReplacesTheFirst) {
  // Two name blocks in one node and two key arrays: the last wins, nothing leaks (the sanitizer
  // build checks the leak).
  std::vector<uint8_t> s;
  PutWordBlock(s, 2005, 1);
  PutOpen(s, 2013);
  PutWordBlock(s, 5003, 0xFFFFFFFFu);
  // Six bytes here include the terminating zero; in the next block the six letters fill the
  // payload.
  PutBlock(s, 5001, "first", 6);
  PutBlock(s, 5001, "second", 6);  // without its zero: the reader adds one
  PutFloats(s, 5007, {1, 2, 3});
  PutFloats(s, 5007, {4, 5, 6});
  PutEnd(s, 2013);
  SceneModel m;
  ASSERT_EQ(Load(m, SceneFile(s)), 0);
  EXPECT_STREQ(m.nodes[0].name, "second");
  EXPECT_EQ(m.nodes[0].positions[0], 4.0f);
}

TEST(SceneWriter, RefusesAModelMissingTheArraysItsCountsNeed) {
  std::vector<uint8_t> out = {1, 2, 3};
  std::string reason;
  {
    SceneModel m;
    m.numNodes = 3;  // no node records
    EXPECT_EQ(SceneWrite(m, out, SceneWriteOptions(), &reason), 1);
    EXPECT_EQ(reason, "3 nodes without their records");
    // Brings the count back in line with the missing records before the model is destroyed.
    m.numNodes = 0;
  }
  {
    SceneModel m;
    SceneCounts counts;
    counts.meshes = 1;
    ASSERT_EQ(SceneAllocateRecords(m, counts), 0);
    m.meshes[0].numStrips = 2;
    EXPECT_EQ(SceneWrite(m, out, SceneWriteOptions(), &reason), 1);
    EXPECT_EQ(reason, "mesh 0: 2 strips without their lengths");
  }
  // Both refusals left the output as it was, so a caller's buffer is not cleared or half filled by
  // a failed write.
  EXPECT_EQ(out, (std::vector<uint8_t>{1, 2, 3}));
  SceneModel m;
  // The empty model can be written, as an earlier test shows, so the refusal here comes from
  // creating the file.
  EXPECT_EQ(SceneWriteFile(m, "/nonexistent-folder/x.MOX", SceneWriteOptions(), &reason), 1);
  EXPECT_EQ(reason, "cannot create /nonexistent-folder/x.MOX");
}
