// Identity inverse bind matrices for glTF skins that leave them out (JSON with nlohmann::json).
#include "GltfSkins.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstring>
#include <string>

namespace MoxImport {

namespace {

// Rewrites a glTF text or GLB so that skins without inverse bind matrices point at identity ones.
// The entry point cuts the JSON out of its container, parses it and lets the document step append
// a shared buffer, a view and one accessor for each bare skin. It then dumps the JSON again and,
// for a GLB, rebuilds the header and chunk lengths around it. The output is touched only once
// every check has passed, so a false return leaves it as it was.
constexpr uint32_t kGlbMagic = 0x46546C67;  // "glTF"
constexpr uint32_t kChunkJson = 0x4E4F534A;  // "JSON"
constexpr size_t kGlbHeader = 12, kChunkHeader = 8;
constexpr int kFloatComponent = 5126;

// Built byte by byte, so neither the host's byte order nor the alignment of p matters.
uint32_t Le32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

void PutLe32(std::vector<uint8_t>& v, uint32_t x) {
  for (int i = 0; i < 4; ++i) v.push_back(uint8_t(x >> (8 * i)));
}

std::string Base64(const std::vector<uint8_t>& bytes) {
  static const char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // Four characters for each started group of three: one 64-byte matrix gives 22 groups, 88
  // characters, the last two being "=" as padding.
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (size_t i = 0; i < bytes.size(); i += 3) {
    const uint32_t n = uint32_t(bytes[i]) << 16 | (i + 1 < bytes.size() ? uint32_t(bytes[i + 1]) << 8 : 0) |
                       (i + 2 < bytes.size() ? bytes[i + 2] : 0);
    out += kDigits[n >> 18 & 63];
    out += kDigits[n >> 12 & 63];
    out += i + 1 < bytes.size() ? kDigits[n >> 6 & 63] : '=';
    out += i + 2 < bytes.size() ? kDigits[n & 63] : '=';
  }
  return out;
}

// Adds the matrices to the document; false when every skin has its own (or the document is not
// a glTF document this can change).
bool FillJson(nlohmann::json& doc) {
  if (!doc.is_object() || !doc.contains("skins") || !doc["skins"].is_array()) return false;
  size_t most = 0;
  // These pointers stay valid because the skins array itself never grows below; adding other keys
  // to the document does not move its elements.
  std::vector<nlohmann::json*> bare;
  for (nlohmann::json& skin : doc["skins"]) {
    if (!skin.is_object() || skin.contains("inverseBindMatrices")) continue;
    // Without joints there is no matrix count to give an accessor, so such a skin is left alone.
    if (!skin.contains("joints") || !skin["joints"].is_array() || skin["joints"].empty()) continue;
    bare.push_back(&skin);
    most = std::max(most, skin["joints"].size());
  }
  if (bare.empty()) return false;
  for (const char* list : {"buffers", "bufferViews", "accessors"}) {
    if (!doc.contains(list)) doc[list] = nlohmann::json::array();
    // Lists added before this return do no harm, as the caller then drops the parsed document.
    if (!doc[list].is_array()) return false;
  }
  // One buffer of identity matrices as long as the largest skin needs; each skin's accessor
  // reads its own count from the start.
  std::vector<uint8_t> bytes(most * 64);
  for (size_t m = 0; m < most; ++m)
    for (int k = 0; k < 4; ++k) {
      const float one = 1.0f;
      // The diagonal of a 4x4 float matrix lies at bytes 0, 20, 40 and 60; the vector's zeros
      // supply the rest.
      std::memcpy(&bytes[m * 64 + size_t(k) * 20], &one, 4);
    }
  doc["buffers"].push_back({{"byteLength", bytes.size()}, {"uri", "data:application/octet-stream;base64," + Base64(bytes)}});
  doc["bufferViews"].push_back({{"buffer", doc["buffers"].size() - 1}, {"byteLength", bytes.size()}});
  const size_t view = doc["bufferViews"].size() - 1;
  for (nlohmann::json* skin : bare) {
    doc["accessors"].push_back(
        {{"bufferView", view}, {"componentType", kFloatComponent}, {"count", (*skin)["joints"].size()}, {"type", "MAT4"}});
    (*skin)["inverseBindMatrices"] = doc["accessors"].size() - 1;
  }
  return true;
}

bool Parse(const uint8_t* text, size_t size, nlohmann::json* doc) {
  *doc = nlohmann::json::parse(text, text + size, nullptr, false);
  return !doc->is_discarded();
}

}  // namespace

bool FillInverseBindMatrices(const uint8_t* data, size_t size, std::vector<uint8_t>* out) {
  static const char kSkins[] = "\"skins\"";
  // A cheap search that spares files without skins the parse; the terminating zero is not part of
  // the pattern.
  if (!data || std::search(data, data + size, kSkins, kSkins + sizeof kSkins - 1) == data + size) return false;
  nlohmann::json doc;
  if (size >= kGlbHeader && Le32(data) == kGlbMagic) {
    // Binary: header, the JSON chunk, then the others (the BIN chunk) copied as they are.
    if (size < kGlbHeader + kChunkHeader) return false;
    const uint32_t jsonLength = Le32(data + kGlbHeader);
    // The size test above keeps this subtraction from wrapping.
    if (Le32(data + kGlbHeader + 4) != kChunkJson || jsonLength > size - kGlbHeader - kChunkHeader) return false;
    const uint8_t* json = data + kGlbHeader + kChunkHeader;
    if (!Parse(json, jsonLength, &doc) || !FillJson(doc)) return false;
    std::string text = doc.dump();
    while (text.size() % 4) text += ' ';
    const size_t restStart = kGlbHeader + kChunkHeader + jsonLength;
    // Bytes past the length the header declares are not carried over.
    const size_t end = std::min<size_t>(size, Le32(data + 8));
    const uint8_t* rest = data + restStart;
    const size_t restSize = end > restStart ? end - restStart : 0;
    out->clear();
    PutLe32(*out, kGlbMagic);
    PutLe32(*out, Le32(data + 4));
    PutLe32(*out, uint32_t(kGlbHeader + kChunkHeader + text.size() + restSize));
    PutLe32(*out, uint32_t(text.size()));
    PutLe32(*out, kChunkJson);
    out->insert(out->end(), text.begin(), text.end());
    out->insert(out->end(), rest, rest + restSize);
    return true;
  }
  if (!Parse(data, size, &doc) || !FillJson(doc)) return false;
  const std::string text = doc.dump();
  out->assign(text.begin(), text.end());
  return true;
}

}  // namespace MoxImport
