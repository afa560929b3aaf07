// mox-info FILE: loads a MOX scene through the reader and prints a readable summary (counts,
// the node tree with names and kinds, meshes with their streams and bone batches, materials
// with their textures, cameras, lights, frames). A refused file prints the reader's reason on
// standard error and exits with status 1, as does a usage error.
//
// The file name is used as given: the read path is cleared, so relative names are relative to
// the current folder.
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include "foundation/QORTResourceFile.h"
#include "program/ProgramInfo.h"
#include "scene/SceneModel.h"

namespace {

// The table is indexed by the enumerator's numeric value, so its order must follow VertexDataType:
// value 3 prints "UnsignedShort". A new enumerator needs its name at the matching position.
const char* TypeName(VertexDataType type) {
  static const char* const kNames[] = {"None",       "Float",     "Int",          "UnsignedShort",
                                       "RGBA",       "ARGB",      "ARGBPacked",   "UByte4",
                                       "Dec3N",      "Fixed16_16", "UnsignedByte", "Short",
                                       "ShortNorm",  "Byte",      "ByteNorm"};
  // The unsigned cast turns a negative value into a very large one, so the single upper bound test
  // below covers both ends; 15 and above give "unknown".
  const uint32_t v = static_cast<uint32_t>(type);
  return v < sizeof kNames / sizeof kNames[0] ? kNames[v] : "unknown";
}

// Passing a null pointer to printf's %s is undefined, so names that may be absent go through here
// first.
const char* Text(const char* s) { return s != nullptr ? s : "(none)"; }

// The kind comes from the node's position alone: mesh nodes first, then lights, cameras and plain
// nodes. With 3 mesh nodes, 2 lights and 1 camera, nodes 0-2 are meshes, 3-4 lights, 5 the camera
// and 6 onwards plain. Each test relies on the earlier ones having failed, so their order matters.
const char* NodeKind(const SceneModel& m, int32_t i) {
  if (i < m.numMeshNodes) return "mesh";
  if (i < m.numMeshNodes + m.numLights) return "light";
  if (i < m.numMeshNodes + m.numLights + m.numCameras) return "camera";
  return "node";
}

void PrintStream(const char* name, const VertexStream& s, bool interleaved) {
  // A stream counts as absent only when all three fields are zero. One with a count or stride but
  // no data is still listed, and marked "no data" when it is not interleaved.
  if (s.count == 0 && s.stride == 0 && s.data == nullptr) return;
  std::printf("      %-12s %s x %d, stride %d", name, TypeName(s.type), s.count, s.stride);
  if (interleaved) {
    std::printf(", offset %llu\n", static_cast<unsigned long long>(StreamOffset(s)));
  } else {
    std::printf("%s\n", s.data != nullptr ? "" : ", no data");
  }
}

void PrintNode(const SceneModel& m, int32_t i, size_t depth) {
  const SceneNode& n = m.nodes[i];
  // Indentation is two spaces a level and stops growing at 40 levels (80 spaces), so a very deep
  // tree stays readable and the cast to int cannot overflow.
  const int indent = static_cast<int>(depth < 40 ? depth : 40) * 2;
  std::printf("  %*s[%d] %s (%s", indent, "", i, Text(n.name), NodeKind(m, i));
  // Plain nodes come after these three groups and get no object index.
  if (i < m.numMeshNodes + m.numLights + m.numCameras) std::printf(" %d", n.objectIndex);
  if (i < m.numMeshNodes && n.materialIndex >= 0) std::printf(", material %d", n.materialIndex);
  static const char* const kChannels[4] = {"position", "rotation", "scale", "matrix"};
  // Same order as kChannels, and as the bits of animationFlags tested below: bit 0 is position,
  // bit 3 matrix.
  const void* keys[4] = {n.positions, n.rotations, n.scales, n.matrices};
  bool first = true;
  for (int ch = 0; ch < 4; ++ch) {
    // A channel is listed only if its flag is set and its keys exist. Flags 0x5 with both arrays
    // present print "; animated: position, scale".
    if ((n.animationFlags & (1u << ch)) && keys[ch] != nullptr) {
      std::printf("%s%s", first ? "; animated: " : ", ", kChannels[ch]);
      first = false;
    }
  }
  std::printf(")\n");
}

// The node tree, depth first, children in node order (the reader has refused cycles).
void PrintNodeTree(const SceneModel& m) {
  const size_t n = static_cast<size_t>(m.numNodes);
  // Child lists linked by index, with -1 as the end. lastChild lets each node be appended in
  // constant time while keeping node order. Parents -1, 0, 0, 1 give node 0 the children 1 and 2,
  // and node 1 the child 3, printed as 0, 1, 3, 2.
  std::vector<int32_t> firstChild(n, -1), nextSibling(n, -1), lastChild(n, -1);
  std::vector<int32_t> roots;
  for (int32_t i = 0; i < m.numNodes; ++i) {
    const int32_t p = m.nodes[i].parentIndex;
    if (p < 0) {
      roots.push_back(i);
    } else if (firstChild[p] < 0) {
      firstChild[p] = lastChild[p] = i;
    } else {
      nextSibling[lastChild[p]] = i;
      lastChild[p] = i;
    }
  }
  // An explicit stack of node and depth replaces recursion, so a deep hierarchy cannot exhaust the
  // call stack.
  std::vector<std::pair<int32_t, size_t>> stack;
  // Pushed in reverse, since the last one pushed is printed first.
  for (auto r = roots.rbegin(); r != roots.rend(); ++r) stack.emplace_back(*r, 0);
  while (!stack.empty()) {
    // A copy, not a reference: pop_back destroys the element on the next line.
    const auto [i, depth] = stack.back();
    stack.pop_back();
    PrintNode(m, i, depth);
    // The sibling links run forward only, so the children are gathered here before being pushed in
    // reverse.
    std::vector<int32_t> children;
    for (int32_t c = firstChild[i]; c >= 0; c = nextSibling[c]) children.push_back(c);
    for (auto c = children.rbegin(); c != children.rend(); ++c) stack.emplace_back(*c, depth + 1);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const MoxProgram::Usage usage = {
      "mox-info", "FILE",
      "Prints a summary of a MOX scene file: counts, the node tree, meshes, materials, cameras\n"
      "and lights; or the reader's reason when it refuses the file.\n",
      nullptr};
  if (MoxProgram::AnswerHelpOrVersion(argc, argv, usage)) return MoxProgram::kExitSuccess;
  MoxProgram::TakeVerbose(argc, argv);  // accepted: it prints no progress of its own
  if (argc != 2) return MoxProgram::UsageError(usage.name, "expected one FILE");
  // A file whose name starts with a dash has to be given with a folder in front, such as ./-a.mox.
  if (argv[1][0] == '-') return MoxProgram::UsageError(usage.name, "unknown option '%s'", argv[1]);
  CQORTResourceFile::SetReadPath(nullptr);
  SceneModel m;
  SceneLoadError error;
  // Nonzero means refused. The summary starts printing only after this test, so a refusal leaves
  // no partial summary on standard output.
  if (m.LoadFromFile(argv[1], nullptr, 0, nullptr, 0, &error) != 0) {
    std::fprintf(stderr, "mox-info: %s: refused: %s\n", argv[1], error.text);
    return 1;
  }
  std::printf("%s\n", argv[1]);
  std::printf("  frames %d, flags 0x%X\n", m.numFrames, m.flags);
  std::printf("  ambient colour (%g, %g, %g), scene colour (%g, %g, %g)\n", m.ambientColour.x,
              m.ambientColour.y, m.ambientColour.z, m.sceneColour.x, m.sceneColour.y,
              m.sceneColour.z);
  std::printf("  %d nodes (%d mesh nodes), %d meshes, %d materials, %d textures, %d cameras, "
              "%d lights\n",
              m.numNodes, m.numMeshNodes, m.numMeshes, m.numMaterials, m.numTextures,
              m.numCameras, m.numLights);

  std::printf("\nNodes\n");
  PrintNodeTree(m);

  std::printf("\nMeshes\n");
  for (int32_t i = 0; i < m.numMeshes; ++i) {
    const SceneMesh& mesh = m.meshes[i];
    // One answer for all the mesh's vertex streams: offsets are printed when they share a block.
    // The faces are passed false regardless, as they are not part of it.
    const bool inter = mesh.interleaved != nullptr;
    std::printf("  [%d] %d vertices, %d faces, %d indices%s, %d UV sets, %s\n", i,
                mesh.numVertices, mesh.numFaces, MeshIndexCount(mesh),
                mesh.numStrips ? " in strips" : "", mesh.numUVSets,
                inter ? "interleaved" : "separate streams");
    PrintStream("faces", mesh.faces, false);
    PrintStream("positions", mesh.positions, inter);
    PrintStream("normals", mesh.normals, inter);
    PrintStream("tangents", mesh.tangents, inter);
    PrintStream("binormals", mesh.binormals, inter);
    for (int32_t u = 0; u < mesh.numUVSets; ++u) {
      // Room for "uv", the longest 32-bit number (11 characters with its sign) and the terminator.
      char name[24];
      std::snprintf(name, sizeof name, "uv%d", u);
      PrintStream(name, mesh.uvSets[u], inter);
    }
    PrintStream("colours", mesh.colours, inter);
    PrintStream("boneIndices", mesh.boneIndices, inter);
    PrintStream("boneWeights", mesh.boneWeights, inter);
    const SceneBoneBatches& bb = mesh.boneBatches;
    for (int32_t b = 0; b < bb.numBatches; ++b) {
      std::printf("      batch %d: from face %d, bones", b, bb.faceOffsets[b]);
      for (int32_t k = 0; k < bb.boneCounts[b]; ++k) {
        // The bones form a flat table with maxBonesPerBatch entries per batch, of which only the
        // first boneCounts[b] are read. With 20 per batch, bone 3 of batch 2 is entry 43. The
        // entry is a node index, so it also finds the name.
        const int32_t node = bb.bones[b * bb.maxBonesPerBatch + k];
        std::printf(" %d:%s", node, Text(m.nodes[node].name));
      }
      std::printf("\n");
    }
  }

  std::printf("\nMaterials\n");
  for (int32_t i = 0; i < m.numMaterials; ++i) {
    const SceneMaterial& mat = m.materials[i];
    std::printf("  [%d] %s: diffuse (%g, %g, %g), specular (%g, %g, %g), shininess %g\n", i,
                Text(mat.name), mat.diffuseColour.x, mat.diffuseColour.y, mat.diffuseColour.z,
                mat.specularColour.x, mat.specularColour.y, mat.specularColour.z, mat.shininess);
    const struct {
      const char* name;
      int32_t index;
    } maps[] = {{"diffuse", mat.diffuseTexture},       {"specular level", mat.specularLevelTexture},
                {"bump", mat.bumpTexture},             {"glossiness", mat.glossinessTexture},
                {"reflection", mat.reflectionTexture}};
    for (const auto& map : maps) {
      // A negative index means the material has no such map, and must not reach the texture array.
      if (map.index >= 0) {
        std::printf("      %s map: texture %d %s\n", map.name, map.index,
                    Text(m.textures[map.index].fileName));
      }
    }
  }

  std::printf("\nTextures\n");
  for (int32_t i = 0; i < m.numTextures; ++i) {
    std::printf("  [%d] %s\n", i, Text(m.textures[i].fileName));
  }

  std::printf("\nCameras\n");
  for (int32_t i = 0; i < m.numCameras; ++i) {
    const SceneCamera& c = m.cameras[i];
    std::printf("  [%d] fov %g%s, near %g, far %g, %s\n", i, c.fov,
                c.fovAnimation ? " (animated)" : "", c.near, c.far,
                c.targetIndex >= 0 ? "target camera" : "free camera");
  }

  std::printf("\nLights\n");
  static const char* const kLightTypes[3] = {"point", "directional", "spot"};
  for (int32_t i = 0; i < m.numLights; ++i) {
    const SceneLight& l = m.lights[i];
    // The range test comes before the lookup, so a type outside 0-2 prints as unknown instead of
    // reading past the table.
    std::printf("  [%d] %s, colour (%g, %g, %g)\n", i,
                l.type >= 0 && l.type < 3 ? kLightTypes[l.type] : "unknown type", l.colour.x,
                l.colour.y, l.colour.z);
  }
  return 0;
}
