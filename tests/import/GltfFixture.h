// Small glTF 2.0 files written by tests: a binary buffer with accessors built from vectors, and
// the JSON objects (nodes, meshes, materials, ...) given as text by the test.
//
// Use:
//     GltfFixture g;
//     int pos = g.Floats({0,0,0, 1,0,0, 0,1,0}, "VEC3", true);   // with min and max
//     int idx = g.Indices({0, 1, 2});
//     g.meshes.push_back(R"({"primitives":[{"attributes":{"POSITION":)" + std::to_string(pos) +
//                        R"(},"indices":)" + std::to_string(idx) + "}]}");
//     g.nodes.push_back(R"({"name":"tri","mesh":0})");
//     g.roots = {0};
//     g.Write(dir + "/tri.gltf");   // writes tri.gltf and tri.bin
#pragma once

#include <algorithm>
#include <cfloat>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

struct GltfFixture {
  std::vector<uint8_t> bin;
  std::vector<std::string> bufferViews, accessors, meshes, nodes, materials, textures, images, samplers, cameras,
      skins, animations, lights;
  std::vector<int> roots;
  std::string extraTop;  // further top-level members, each starting with a comma

  // Starts each view on a multiple of 4, as glTF wants for float data. After three 16-bit indices
  // (6 bytes) the next view starts at 8, and the two padding bytes belong to no view's length.
  int View(const void* data, size_t bytes) {
    while (bin.size() % 4) bin.push_back(0);
    const size_t offset = bin.size();
    bin.insert(bin.end(), static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + bytes);
    bufferViews.push_back("{\"buffer\":0,\"byteOffset\":" + std::to_string(offset) +
                          ",\"byteLength\":" + std::to_string(bytes) + "}");
    return static_cast<int>(bufferViews.size() - 1);
  }

  static int Components(const std::string& type) {
    // Any other name counts as 16 components, so only MAT4 fits beyond the four listed.
    return type == "SCALAR" ? 1 : type == "VEC2" ? 2 : type == "VEC3" ? 3 : type == "VEC4" ? 4 : 16;
  }

  int Floats(const std::vector<float>& values, const std::string& type, bool bounds = false) {
    const int n = Components(type);
    const int view = View(values.data(), values.size() * 4);
    std::string a = "{\"bufferView\":" + std::to_string(view) + ",\"componentType\":5126,\"count\":" +
                    std::to_string(values.size() / n) + ",\"type\":\"" + type + "\"";
    if (bounds) {
      // Bounds are kept per component, with i % n choosing the component. The points (0,0,0),
      // (1,0,0), (0,1,0) give min [0,0,0] and max [1,1,0]. The maximum starts at -FLT_MAX because
      // FLT_MIN is a positive number and would spoil all-negative data.
      std::vector<float> lo(n, FLT_MAX), hi(n, -FLT_MAX);
      for (size_t i = 0; i < values.size(); ++i) {
        lo[i % n] = std::min(lo[i % n], values[i]);
        hi[i % n] = std::max(hi[i % n], values[i]);
      }
      a += ",\"min\":" + List(lo) + ",\"max\":" + List(hi);
    }
    accessors.push_back(a + "}");
    return static_cast<int>(accessors.size() - 1);
  }

  int Indices(const std::vector<uint16_t>& values) {
    const int view = View(values.data(), values.size() * 2);
    accessors.push_back("{\"bufferView\":" + std::to_string(view) + ",\"componentType\":5123,\"count\":" +
                        std::to_string(values.size()) + ",\"type\":\"SCALAR\"}");
    return static_cast<int>(accessors.size() - 1);
  }

  // Joint indices, four unsigned bytes per vertex.
  int Joints(const std::vector<uint8_t>& values) {
    const int view = View(values.data(), values.size());
    accessors.push_back("{\"bufferView\":" + std::to_string(view) + ",\"componentType\":5121,\"count\":" +
                        std::to_string(values.size() / 4) + ",\"type\":\"VEC4\"}");
    return static_cast<int>(accessors.size() - 1);
  }

  // A picture file embedded in the buffer.
  int EmbeddedImage(const std::vector<uint8_t>& png) {
    // The index returned is the image's, for a texture's "source", not the buffer view's.
    const int view = View(png.data(), png.size());
    images.push_back("{\"bufferView\":" + std::to_string(view) + ",\"mimeType\":\"image/png\"}");
    return static_cast<int>(images.size() - 1);
  }

  template <typename T>
  static std::string List(const std::vector<T>& v) {
    std::string s = "[";
    for (size_t i = 0; i < v.size(); ++i) s += (i ? "," : "") + Number(v[i]);
    return s + "]";
  }
  static std::string Number(double v) {
    char buf[64];
    // Nine significant digits bring any float back exactly: 0.1f is written as 0.100000001. Whole
    // numbers such as node indices come out without a decimal point.
    std::snprintf(buf, sizeof buf, "%.9g", v);
    return buf;
  }

  std::string Json(const std::string& binUri) const {
    auto array = [](const char* name, const std::vector<std::string>& items) {
      // An empty list is left out altogether, since glTF does not allow these arrays to be empty.
      if (items.empty()) return std::string();
      std::string s = std::string(",\"") + name + "\":[";
      for (size_t i = 0; i < items.size(); ++i) s += (i ? "," : "") + items[i];
      return s + "]";
    };
    std::string j = "{\"asset\":{\"version\":\"2.0\"},\"scene\":0,\"scenes\":[{\"nodes\":" + List(roots) + "}]";
    // With no URI given, the buffer has only its length, which is how a .glb refers to its own
    // binary chunk.
    if (!bin.empty())
      j += ",\"buffers\":[{" + (binUri.empty() ? std::string() : "\"uri\":\"" + binUri + "\",") +
           "\"byteLength\":" + std::to_string(bin.size()) + "}]";
    j += array("bufferViews", bufferViews) + array("accessors", accessors) + array("meshes", meshes) +
         array("nodes", nodes) + array("materials", materials) + array("textures", textures) +
         array("images", images) + array("samplers", samplers) + array("cameras", cameras) +
         array("skins", skins) + array("animations", animations);
    // With lights present, extraTop must not bring its own "extensions" or "extensionsUsed", or
    // the key would appear twice.
    if (!lights.empty()) {
      std::string l;
      for (size_t i = 0; i < lights.size(); ++i) l += (i ? "," : "") + lights[i];
      j += ",\"extensionsUsed\":[\"KHR_lights_punctual\"],\"extensions\":{\"KHR_lights_punctual\":{\"lights\":[" + l +
           "]}}";
    }
    return j + extraTop + "}";
  }

  // The scene as one .gltf text with its buffer in a data: URI.
  std::string JsonWithDataUri() const {
    static const char* k = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string b64;
    // Base64: three bytes become four characters of 6 bits each. Bytes 1, 2, 3 give the values 0,
    // 16, 8, 3, or "AQID"; a lone last byte 1 gives "AQ==", with "=" in place of the missing
    // bytes.
    for (size_t i = 0; i < bin.size(); i += 3) {
      const uint32_t v = uint32_t(bin[i]) << 16 | (i + 1 < bin.size() ? uint32_t(bin[i + 1]) << 8 : 0) |
                         (i + 2 < bin.size() ? bin[i + 2] : 0);
      b64 += k[v >> 18 & 63];
      b64 += k[v >> 12 & 63];
      b64 += i + 1 < bin.size() ? k[v >> 6 & 63] : '=';
      b64 += i + 2 < bin.size() ? k[v & 63] : '=';
    }
    return Json("data:application/octet-stream;base64," + b64);
  }

  // The whole scene as one binary glTF (.glb).
  std::vector<uint8_t> Glb() const {
    std::string json = Json("");
    while (json.size() % 4) json += ' ';
    // A padded copy, because chunk lengths must be multiples of 4. With 42 bytes in the buffer the
    // chunk holds 44, while the JSON still states 42; JSON text is padded with spaces so that it
    // stays valid.
    std::vector<uint8_t> data = bin;
    while (data.size() % 4) data.push_back(0);
    std::vector<uint8_t> out;
    // Writes the low byte first, as the format requires, whatever the byte order of the machine.
    auto word = [&out](uint32_t v) {
      for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
    };
    // 12 bytes of file header plus 8 of header per chunk: 100 bytes of JSON and 44 of data make 12
    // + 8 + 100 + 8 + 44 = 172.
    const uint32_t total = 12 + 8 + uint32_t(json.size()) + (data.empty() ? 0 : 8 + uint32_t(data.size()));
    word(0x46546C67u);  // "glTF"
    word(2);
    word(total);
    word(uint32_t(json.size()));
    word(0x4E4F534Au);  // "JSON"
    out.insert(out.end(), json.begin(), json.end());
    // Left out for an empty buffer, in step with Json, which then declares no buffer.
    if (!data.empty()) {
      word(uint32_t(data.size()));
      word(0x004E4942u);  // "BIN"
      out.insert(out.end(), data.begin(), data.end());
    }
    return out;
  }

  // Writes PATH (a .gltf) and its buffer as PATH's stem + ".bin" beside it.
  void Write(const std::string& path) const {
    std::string stem = path.substr(0, path.find_last_of('.'));
    // Only the file name goes into the JSON, since the URI is relative to the .gltf: "/t/a.b.gltf"
    // refers to "a.b.bin". The name needs an extension, as the stem ends at the last dot in the
    // path.
    const std::string binName = stem.substr(stem.find_last_of('/') + 1) + ".bin";
    std::ofstream(path, std::ios::binary) << Json(binName);
    std::ofstream b(stem + ".bin", std::ios::binary);
    b.write(reinterpret_cast<const char*>(bin.data()), static_cast<std::streamsize>(bin.size()));
  }
};
