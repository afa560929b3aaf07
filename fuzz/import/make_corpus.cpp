// Writes the importer's seed corpus: small valid glTF scenes (.gltf with the buffer in a data:
// URI, and .glb) covering meshes, an embedded picture, a camera and lights, animation and a
// skin. Run by hand: import_fuzz_corpus fuzz/import/corpus
#include "GltfFixture.h"

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "stb_image_write.h"

namespace {

// Builds small glTF scenes from four switches and writes each one twice, as text and as binary.
// main walks a table of seeds, and Scene assembles the JSON pieces for one of them in a
// GltfFixture, taking its picture from Png when textured. The pieces refer to each other by index,
// so the order in which nodes, accessors and materials are added is part of the data.
std::vector<uint8_t> Png() {
  std::vector<uint8_t> px(4 * 4 * 4);
  for (size_t i = 0; i < px.size(); ++i) px[i] = uint8_t(i * 37);
  std::vector<uint8_t> out;
  stbi_write_png_to_func([](void* ctx, void* d, int n) {
    auto* v = static_cast<std::vector<uint8_t>*>(ctx);
    v->insert(v->end(), static_cast<uint8_t*>(d), static_cast<uint8_t*>(d) + n);
  }, &out, 4, 4, 4, px.data(), 16);
  return out;
}

// Node 0 is the root and node 1 the quad; a skin adds nodes 2 to 4, and the objects follow
// whatever is there.
GltfFixture Scene(bool textured, bool animated, bool skinned, bool objects) {
  GltfFixture g;
  const int pos = g.Floats({0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0}, "VEC3", true);
  const int uv = g.Floats({0, 1, 1, 1, 1, 0, 0, 0}, "VEC2");
  // Two triangles share the diagonal from corner 0 to corner 2.
  const int idx = g.Indices({0, 1, 2, 0, 2, 3});
  std::string attrs = "\"POSITION\":" + std::to_string(pos) + ",\"TEXCOORD_0\":" + std::to_string(uv);
  if (skinned) {
    // Four joint slots per vertex, numbered within the skin's joint list, not as nodes: joint 1 is
    // node 3. The third vertex is split half and half between joints 1 and 2; the others follow
    // one joint each.
    const int j = g.Joints({0, 0, 0, 0, 1, 0, 0, 0, 1, 2, 0, 0, 2, 0, 0, 0});
    const int w = g.Floats({1, 0, 0, 0, 1, 0, 0, 0, 0.5f, 0.5f, 0, 0, 1, 0, 0, 0}, "VEC4");
    attrs += ",\"JOINTS_0\":" + std::to_string(j) + ",\"WEIGHTS_0\":" + std::to_string(w);
  }
  g.meshes.push_back("{\"primitives\":[{\"attributes\":{" + attrs + "},\"indices\":" + std::to_string(idx) +
                     (textured ? ",\"material\":0" : "") + "}]}");
  if (textured) {
    g.EmbeddedImage(Png());
    g.textures.push_back(R"({"source":0})");
    // Both texture slots use texture 0, so one embedded picture serves as base colour and normal
    // map.
    g.materials.push_back(R"({"name":"m","pbrMetallicRoughness":{"baseColorTexture":{"index":0},"metallicFactor":0.5},"normalTexture":{"index":0}})");
  }
  g.nodes.push_back(std::string(R"({"name":"root","children":[1],"translation":[1,2,3]})"));
  g.nodes.push_back(std::string(R"({"name":"quad","mesh":0)") + (skinned ? R"(,"skin":0)" : "") + "}");
  g.roots = {0};
  if (skinned) {
    for (int k = 0; k < 3; ++k)
      g.nodes.push_back("{\"name\":\"b" + std::to_string(k) + "\",\"translation\":[" + std::to_string(k) + ",0,0]}");
    g.roots.insert(g.roots.end(), {2, 3, 4});
    // Column-major matrices, with the translation in the last four numbers. Joint k stands at x =
    // k and its matrix moves by -k, so the two cancel and the quad is undistorted in the bind
    // pose.
    const int ibm = g.Floats({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, -1, 0, 0, 1,
                              1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, -2, 0, 0, 1}, "MAT4");
    g.skins.push_back("{\"joints\":[2,3,4],\"inverseBindMatrices\":" + std::to_string(ibm) + "}");
  }
  if (animated) {
    const int t = g.Floats({0, 0.5f, 1}, "SCALAR", true);
    const int out = g.Floats({0, 0, 0, 0, 1, 0, 1, 1, 0}, "VEC3");
    // Quaternions in x, y, z, w order: turns of 0, 45 and 90 degrees about Y. Their sampler is
    // STEP, so each holds until the next key, while the translation uses glTF's default linear
    // interpolation.
    const int rot = g.Floats({0, 0, 0, 1, 0, 0.3826834f, 0, 0.9238795f, 0, 0.7071068f, 0, 0.7071068f}, "VEC4");
    // glTF ignores the node transform of a skinned mesh, so with a skin the translation drives
    // joint node 3 instead of the quad.
    const int target = skinned ? 3 : 1;
    g.animations.push_back("{\"name\":\"a\",\"channels\":[{\"sampler\":0,\"target\":{\"node\":" + std::to_string(target) +
                           ",\"path\":\"translation\"}},{\"sampler\":1,\"target\":{\"node\":0,\"path\":\"rotation\"}}],"
                           "\"samplers\":[{\"input\":" + std::to_string(t) + ",\"output\":" + std::to_string(out) +
                           "},{\"input\":" + std::to_string(t) + ",\"output\":" + std::to_string(rot) +
                           ",\"interpolation\":\"STEP\"}]}");
  }
  if (objects) {
    g.cameras.push_back(R"({"type":"perspective","perspective":{"yfov":0.8,"aspectRatio":1.5,"znear":0.1,"zfar":100}})");
    g.lights.push_back(R"({"type":"spot","color":[1,1,1],"intensity":3,"spot":{"outerConeAngle":0.5}})");
    g.lights.push_back(R"({"type":"directional","color":[1,0.9,0.8]})");
    // Taken before the three nodes are added: 2 without a skin, 5 with one.
    const int first = int(g.nodes.size());
    g.nodes.push_back(R"({"name":"cam","camera":0,"translation":[0,0,5]})");
    g.nodes.push_back(R"({"name":"spot","extensions":{"KHR_lights_punctual":{"light":0}}})");
    // glTF lights shine along -Z; this turn of -90 degrees about X points the sun straight down,
    // along -Y.
    g.nodes.push_back(R"({"name":"sun","rotation":[-0.7071068,0,0,0.7071068],"extensions":{"KHR_lights_punctual":{"light":1}}})");
    g.roots.insert(g.roots.end(), {first, first + 1, first + 2});
  }
  return g;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: import_fuzz_corpus FOLDER\n");
    return 1;
  }
  const std::string dir = argv[1];
  // The skinned seed is animated as well, which covers a moving joint without the other features.
  const struct { const char* name; bool textured, animated, skinned, objects; } seeds[] = {
      {"plain", false, false, false, false}, {"textured", true, false, false, false},
      {"animated", false, true, false, false}, {"skinned", false, true, true, false},
      {"objects", false, false, false, true}, {"everything", true, true, true, true},
  };
  for (const auto& s : seeds) {
    const GltfFixture g = Scene(s.textured, s.animated, s.skinned, s.objects);
    std::ofstream(dir + "/" + s.name + ".gltf", std::ios::binary) << g.JsonWithDataUri();
    const std::vector<uint8_t> glb = g.Glb();
    std::ofstream(dir + "/" + s.name + ".glb", std::ios::binary)
        .write(reinterpret_cast<const char*>(glb.data()), std::streamsize(glb.size()));
  }
  return 0;
}
