// Tests of the vertex value codec and the mesh stream operations: a table of decode and encode
// cases for every type, round trips over every stored value of the small types, stream
// conversion, position packing with its unpack matrix, storage switching and index expansion,
// each with the inputs they must leave alone.
#include "scene/VertexData.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <initializer_list>
#include <vector>

namespace {

using T = VertexDataType;
using Bytes = std::vector<uint8_t>;

// ---------------------------------------------------------------------------------- fixtures

template <typename V>
Bytes Pack(std::initializer_list<V> values) {
  // Lays the values end to end in the machine's byte order. On a little-endian machine
  // Word(0x04030201) is therefore the bytes 1, 2, 3, 4, which the UByte4 cases rely on.
  Bytes out(values.size() * sizeof(V));
  size_t at = 0;
  for (V v : values) {
    std::memcpy(out.data() + at, &v, sizeof(V));
    at += sizeof(V);
  }
  return out;
}
Bytes Word(uint32_t w) { return Pack<uint32_t>({w}); }

// A stream holding its own copy of `bytes` (allocated as the scene's arrays are).
VertexStream MakeStream(T type, int32_t count, int32_t stride, const Bytes& bytes) {
  VertexStream s{type, count, stride, nullptr};
  s.data = SceneAlloc(bytes.size(), false);
  std::memcpy(s.data, bytes.data(), bytes.size());
  return s;
}

Bytes StreamContents(const VertexStream& s, int32_t numVertices) {
  // Copies whole strides, padding included. Meant for a stream with its own array, not for one
  // placed in an interleaved block.
  const uint8_t* p = static_cast<const uint8_t*>(s.data);
  return Bytes(p, p + static_cast<size_t>(numVertices) * s.stride);
}

// Owns a hand-built mesh and frees its arrays as the scene model would.
struct MeshFixture {
  SceneMesh mesh;
  MeshFixture() { SceneMeshDefaults(mesh); }
  ~MeshFixture() {
    SceneFree(mesh.faces.data);
    SceneFree(mesh.stripLengths);
    // An interleaved mesh has a single vertex block and its streams own no arrays, so the block
    // alone is freed. Otherwise each stream's array is freed by itself.
    if (mesh.interleaved != nullptr) {
      SceneFree(mesh.interleaved);
    } else {
      for (VertexStream* s : {&mesh.positions, &mesh.normals, &mesh.tangents, &mesh.binormals,
                              &mesh.colours, &mesh.boneIndices, &mesh.boneWeights})
        SceneFree(s->data);
      for (int32_t i = 0; i < mesh.numUVSets; ++i) SceneFree(mesh.uvSets[i].data);
    }
    // The UV records are a separate array in both storage forms. They go last, because the loop
    // above still reads them.
    delete[] mesh.uvSets;
  }
  void SetUVSets(int32_t n) {
    // numUVSets has to match the length of uvSets, since the destructor walks the records by it.
    mesh.numUVSets = n;
    mesh.uvSets = SceneNewRecords<VertexStream>(static_cast<size_t>(n));
  }
};

// The unpack matrix applied to a point (column vector, element (r, c) at float 4c + r).
Vec3 Apply(const Mat4& m, float x, float y, float z) {
  const float* f = m.f;
  return Vec3(f[0] * x + f[4] * y + f[8] * z + f[12], f[1] * x + f[5] * y + f[9] * z + f[13],
              f[2] * x + f[6] * y + f[10] * z + f[14]);
}

bool IsIdentity(const Mat4& m) {
  // Indices 0, 5, 10 and 15 are the diagonal. The comparison is exact, as an identity that was
  // written directly needs no tolerance.
  for (int i = 0; i < 16; ++i)
    if (m.f[i] != (i % 5 == 0 ? 1.0f : 0.0f)) return false;
  return true;
}

// ------------------------------------------------------------------------------ decode table

struct DecodeCase {
  const char* name;
  T type;
  Bytes bytes;
  // How many values of `type` the bytes hold. Components beyond them are expected to take the
  // defaults 0, 0, 0, 1, and values after the fourth are ignored. For the packed words 1 stands
  // for the whole word.
  int32_t count;
  float x, y, z, w;
};

TEST(VertexDecode, EveryTypeGivesItsComponentsAndDefaults) {
  const float kA = 128.0f / 255.0f;  // 0.50196
  // The colour words are told apart by 0x10203040: RGBA reads red 16 from the top byte, ARGB reads
  // alpha 16 there. Dec3N has signed 10-bit fields from the low end: 0x1FF is 511/511 = 1, 0x201
  // is -511/511 = -1, and 0x200 is -512/511, slightly below -1 and not clamped. Its top two bits
  // do not reach w. Fixed16_16 divides by 65536, so 0x18000 is 1.5.
  const DecodeCase cases[] = {
      {"Float pair", T::Float, Pack<float>({0.25f, 0.5f}), 2, 0.25f, 0.5f, 0, 1},
      {"Float keeps four of five", T::Float, Pack<float>({1, 2, 3, 4, 5}), 5, 1, 2, 3, 4},
      {"Float count 0", T::Float, Pack<float>({7}), 0, 0, 0, 0, 1},
      {"Int as is", T::Int, Pack<int32_t>({-7, 100000}), 2, -7, 100000, 0, 1},
      {"UnsignedShort as is", T::UnsignedShort, Pack<uint16_t>({65535, 1}), 2, 65535, 1, 0, 1},
      {"RGBA", T::RGBA, Word(0xFF000080), 1, 1, 0, 0, kA},
      {"RGBA channels", T::RGBA, Word(0x10203040), 1, 16 / 255.0f, 32 / 255.0f, 48 / 255.0f, 64 / 255.0f},
      {"ARGB", T::ARGB, Word(0x80FF0000), 1, 1, 0, 0, kA},
      {"ARGB channels", T::ARGB, Word(0x10203040), 1, 32 / 255.0f, 48 / 255.0f, 64 / 255.0f, 16 / 255.0f},
      {"ARGBPacked as ARGB", T::ARGBPacked, Word(0x10203040), 1, 32 / 255.0f, 48 / 255.0f, 64 / 255.0f,
       16 / 255.0f},
      {"UByte4 low byte first", T::UByte4, Word(0x04030201), 1, 1, 2, 3, 4},
      {"Dec3N all ones field is -1", T::Dec3N, Word(0x000003FF), 1, -1 / 511.0f, 0, 0, 1},
      {"Dec3N fields and top bits", T::Dec3N, Word(0xC0000000u | 0x200u << 20 | 0x201u << 10 | 0x1FFu), 1, 1,
       -1, -512 / 511.0f, 1},
      {"Fixed16_16", T::Fixed16_16, Pack<int32_t>({0x18000, -0x8000}), 2, 1.5f, -0.5f, 0, 1},
      {"UnsignedByte as is", T::UnsignedByte, Bytes{200, 7, 9}, 3, 200, 7, 9, 1},
      {"Short as is", T::Short, Pack<int16_t>({-32768, 5}), 2, -32768, 5, 0, 1},
      {"ShortNorm", T::ShortNorm, Pack<int16_t>({32767, -32767, 0}), 3, 1, -1, 0, 1},
      {"Byte as is", T::Byte, Bytes{0x80, 0x7F}, 2, -128, 127, 0, 1},
      {"ByteNorm", T::ByteNorm, Bytes{0x7F, 0x81}, 2, 1, -1, 0, 1},
      {"None", T::None, Word(0xFFFFFFFF), 1, 0, 0, 0, 1},
      {"unknown type", static_cast<T>(15), Word(0xFFFFFFFF), 1, 0, 0, 0, 1},
  };
  for (const DecodeCase& c : cases) {
    // Adds the case's name to a failure below, since the checks themselves show just numbers.
    SCOPED_TRACE(c.name);
    const Vec4 v = DecodeVertexValue(c.type, c.bytes.data(), c.count);
    EXPECT_FLOAT_EQ(v.x, c.x);
    EXPECT_FLOAT_EQ(v.y, c.y);
    EXPECT_FLOAT_EQ(v.z, c.z);
    EXPECT_FLOAT_EQ(v.w, c.w);
  }
}

// ------------------------------------------------------------------------------ encode table

struct EncodeCase {
  const char* name;
  T type;
  // How many of the four floats in `c` are to be encoded; the rest must have no effect, as the 9s
  // in the Float case show.
  int32_t count;
  float c[4];
  Bytes expected;  // the bytes written; nothing after them may change
};

TEST(VertexEncode, EveryTypeWritesItsBytesAndNoMore) {
  // Scaled values are truncated, not rounded: 0.5 * 255 = 127.5 gives 0x7F, 0.5 * 511 = 255.5
  // gives 0xFF, and -0.5 * 32767 gives -16383. The colour words, UByte4 and Dec3N clamp first. The
  // plain integers do not clamp and keep their low bits: 70000 - 65536 = 4464 as UnsignedShort,
  // and 256 becomes 0 as UnsignedByte. With three components the alpha of RGBA is 0, not 1, even
  // though a fourth float stands in the array.
  const EncodeCase cases[] = {
      {"RGBA", T::RGBA, 4, {1, 0, 0, 0.5f}, Word(0xFF00007F)},
      {"RGBA clamps, missing alpha is 0", T::RGBA, 3, {2, -1, 0.5f, 0.9f}, Word(0xFF007F00)},
      {"RGBA NaN is 0", T::RGBA, 4, {std::nanf(""), 1, 0, 0}, Word(0x00FF0000)},
      {"ARGB", T::ARGB, 4, {1, 0, 0, 0.5f}, Word(0x7FFF0000)},
      {"ARGBPacked", T::ARGBPacked, 3, {0, 1, 0, 1}, Word(0x0000FF00)},
      {"UByte4 clamps without scaling", T::UByte4, 4, {300, -5, 7.9f, 1}, Word(0x010700FF)},
      {"Dec3N unit fields", T::Dec3N, 3, {1, -1, 0, 0}, Word(0x1FFu | 0x201u << 10)},
      {"Dec3N clamps", T::Dec3N, 3, {2, -3, 0.5f, 0}, Word(0x1FFu | 0x201u << 10 | 0xFFu << 20)},
      {"Float", T::Float, 2, {0.25f, -3, 9, 9}, Pack<float>({0.25f, -3})},
      {"Int truncates without clamping", T::Int, 3, {1.9f, -1.9f, 3e9f, 0},
       Pack<uint32_t>({1, 0xFFFFFFFFu, 3000000000u})},
      {"UnsignedShort keeps the low bits", T::UnsignedShort, 2, {70000, 65535.9f, 0, 0},
       Pack<uint16_t>({4464, 65535})},
      {"Short", T::Short, 2, {-1.9f, 32768, 0, 0}, Pack<uint16_t>({0xFFFF, 0x8000})},
      {"ShortNorm", T::ShortNorm, 2, {1, -0.5f, 0, 0}, Pack<int16_t>({32767, -16383})},
      {"Fixed16_16", T::Fixed16_16, 2, {1.5f, -0.5f, 0, 0}, Pack<int32_t>({0x18000, -0x8000})},
      {"UnsignedByte", T::UnsignedByte, 2, {255.9f, 256, 0, 0}, Bytes{255, 0}},
      {"Byte", T::Byte, 2, {-128, 127.5f, 0, 0}, Bytes{0x80, 0x7F}},
      {"ByteNorm", T::ByteNorm, 2, {1, -1, 0, 0}, Bytes{0x7F, 0x81}},
      {"None writes nothing", T::None, 4, {1, 1, 1, 1}, Bytes{}},
      {"unknown type writes nothing", static_cast<T>(99), 4, {1, 1, 1, 1}, Bytes{}},
  };
  for (const EncodeCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Longer than the longest result here, 12 bytes, so a write past the end lands on 0xCC bytes
    // and shows.
    Bytes out(20, 0xCC);
    EncodeVertexValue(c.type, out.data(), c.count, c.c);
    Bytes expected = c.expected;
    // Filling up with the same marker lets one comparison check both the bytes written and the
    // bytes left alone. For the types that write nothing it is all marker.
    expected.resize(out.size(), 0xCC);
    EXPECT_EQ(out, expected);
  }
}

// Decoding then encoding gives back every stored value the type can hold: each value of the
// one- and two-byte types, each byte in each channel of the colour words, each field value
// of Dec3N except -512 (encoding clamps to -511..511, and bits 30-31 carry nothing).
TEST(VertexCodec, EveryStoredValueRoundTrips) {
  // The stored value is the first `size` bytes of each word in `values`; on a little-endian
  // machine these are the low ones.
  struct Family {
    T type;
    int32_t size;
    std::vector<uint32_t> values;
  };
  std::vector<uint32_t> all8, all16, colourWords, dec3n, words;
  for (uint32_t v = 0; v < 256; ++v) all8.push_back(v);
  for (uint32_t v = 0; v < 65536; ++v) all16.push_back(v);
  // Puts v into one channel and 0x5A into the other three, so a mixed-up channel shows: v = 0 with
  // shift 8 is 0x5A5A005A. This makes 1024 words.
  for (uint32_t v = 0; v < 256; ++v)
    for (int shift = 0; shift < 32; shift += 8) colourWords.push_back(v << shift | (0x5A5A5A5Au & ~(0xFFu << shift)));
  for (uint32_t f = 0; f < 1024; ++f) {
    if (f == 0x200) continue;
    // The next field, going round after the third, gets 0x0A5 as its neighbour: with shift 20 it
    // lands at bit 0. The remaining field and bits 30-31 stay 0, as the encoder would write them.
    for (int shift = 0; shift < 30; shift += 10) dec3n.push_back(f << shift | (0x0A5u << ((shift + 10) % 30)));
  }
  // As signed integers these fit a float's 24 significant bits, so the way through float loses
  // nothing: 0xFF000001 is -16777215, and 0x80000000 is a power of two.
  words = {0, 1, 0x80000000, 0x00018000, 0xFFFF8000, 12345678, 0xFF000001};
  // Bit patterns of 1, -0.25, the largest finite float, the smallest denormal, -0, infinity and
  // the float nearest 0.1.
  const std::vector<uint32_t> floats = {0x3F800000, 0xBE800000, 0x7F7FFFFF, 0x00000001, 0x80000000,
                                        0x7F800000, 0x3DCCCCCD};
  const std::vector<uint32_t> ints = {0, 1, 0xFFFFFFFF, 16777216, 0xFF000000};  // |v| <= 2^24
  const Family families[] = {
      {T::UnsignedByte, 1, all8}, {T::Byte, 1, all8},          {T::ByteNorm, 1, all8},
      {T::UnsignedShort, 2, all16}, {T::Short, 2, all16},      {T::ShortNorm, 2, all16},
      {T::RGBA, 4, colourWords},   {T::ARGB, 4, colourWords}, {T::ARGBPacked, 4, colourWords},
      {T::UByte4, 4, colourWords}, {T::Dec3N, 4, dec3n},      {T::Fixed16_16, 4, words},
      {T::Float, 4, floats},       {T::Int, 4, ints},
  };
  for (const Family& f : families) {
    SCOPED_TRACE(static_cast<int>(f.type));
    // A packed word needs all four decoded components to be rebuilt, alpha included; a type with
    // one component per value must write just one, or it would fill more than the bytes compared.
    const int32_t count = VertexDataTypeComponents(f.type) == 1 ? 1 : 4;
    int failures = 0;
    for (uint32_t value : f.values) {
      uint8_t in[4] = {};
      std::memcpy(in, &value, static_cast<size_t>(f.size));
      const Vec4 v = DecodeVertexValue(f.type, in, 1);
      const float c[4] = {v.x, v.y, v.z, v.w};
      uint8_t out[4] = {};
      EncodeVertexValue(f.type, out, count, c);
      // The counter goes up for each mismatch, but a message is added for the first three alone; a
      // broken 16-bit type would otherwise print up to 65536 of them. The check after the loop
      // covers the total.
      if (std::memcmp(in, out, static_cast<size_t>(f.size)) != 0 && ++failures <= 3)
        ADD_FAILURE() << "stored value 0x" << std::hex << value << " came back changed";
    }
    EXPECT_EQ(failures, 0);
  }
}

// ------------------------------------------------------------------------- ConvertStreamType

TEST(ConvertStreamType, ReencodesEveryVertexWithTheNewCountAndStride) {
  struct Case {
    const char* name;
    T from;
    // Values per vertex and bytes from one vertex to the next, before the conversion. The stride
    // may exceed the size of the values, as in the padded case.
    int32_t count, stride;
    Bytes data;
    T to;
    int32_t newCount, newStride;
    Bytes expected;
  };
  // The second vertex of the first case traces as 0.2 * 255 = 51 = 0x33, 0.4 * 255 = 102 = 0x66, 2
  // clamped to 0xFF, and alpha 0xFF from the default w. In the padded case the 99s lie outside the
  // two values and must disappear. Two UByte4 words per vertex become eight floats, so a vertex is
  // not cut down to four components.
  const Case cases[] = {
      {"Float xyz to RGBA: one word, alpha from w = 1", T::Float, 3, 12,
       Pack<float>({1, 0, 0.5f, 0.2f, 0.4f, 2}), T::RGBA, 1, 4, Pack<uint32_t>({0xFF007FFF, 0x3366FFFF})},
      {"Float xyz to ShortNorm", T::Float, 3, 12, Pack<float>({1, -1, 0.5f, 0, 0.25f, -0.25f}), T::ShortNorm,
       3, 6, Pack<int16_t>({32767, -32767, 16383, 0, 8191, -8191})},
      {"RGBA to Float: four components", T::RGBA, 1, 4, Word(0xFF000033), T::Float, 4, 16,
       Pack<float>({1, 0, 0, 0.2f})},
      {"Dec3N to Float: three components", T::Dec3N, 1, 4, Word(0x1FFu | 0x201u << 10), T::Float, 3, 12,
       Pack<float>({1, -1, 0})},
      {"padded Float pairs to Short", T::Float, 2, 12, Pack<float>({1, 2, 99, 3, 4, 99}), T::Short, 2, 4,
       Pack<int16_t>({1, 2, 3, 4})},
      {"two colours per vertex to Float keep both", T::UByte4, 2, 8, Pack<uint32_t>({0x04030201, 0x08070605}),
       T::Float, 8, 32, Pack<float>({1, 2, 3, 4, 5, 6, 7, 8})},
      {"more than four Floats to Short keep all", T::Float, 6, 24, Pack<float>({1, 2, 3, 4, 5, 6}), T::Short,
       6, 12, Pack<int16_t>({1, 2, 3, 4, 5, 6})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The data is whole vertices, padding included, so its size over the stride is their number:
    // 24 bytes at stride 12 are two.
    const int32_t numVertices = static_cast<int32_t>(c.data.size()) / c.stride;
    VertexStream s = MakeStream(c.from, c.count, c.stride, c.data);
    ConvertStreamType(s, numVertices, c.to);
    EXPECT_EQ(s.type, c.to);
    EXPECT_EQ(s.count, c.newCount);
    EXPECT_EQ(s.stride, c.newStride);
    // Floats made from scaled bytes may differ in the last bits, such as 51 / 255 against 0.2, so
    // they are compared as numbers; other targets must match byte for byte.
    if (c.to == T::Float) {
      const Bytes got = StreamContents(s, numVertices);
      // Stops on a size mismatch, because the loop indexes both arrays by the length of `got`.
      ASSERT_EQ(got.size(), c.expected.size());
      for (size_t i = 0; i < got.size(); i += 4) {
        float a, b;
        std::memcpy(&a, got.data() + i, 4);
        std::memcpy(&b, c.expected.data() + i, 4);
        EXPECT_FLOAT_EQ(a, b) << "component " << i / 4;
      }
    } else {
      EXPECT_EQ(StreamContents(s, numVertices), c.expected);
    }
    // Frees whatever array the stream has now; a conversion to another stride may have replaced
    // the one MakeStream allocated.
    SceneFree(s.data);
  }
}

// Whole-stream conversion takes faster paths than the one-value codec (four values at a time,
// values outside the 32-bit range on the side); it must store exactly what encoding each
// value on its own stores, for awkward values too.
TEST(ConvertStreamType, StoresWhatEncodingEachValueStores) {
  const float nan = std::nanf("");
  const float inf = HUGE_VALF;
  // 24 floats, read as six vertices of four. They mix values beyond 32 bits on both sides, the
  // exact limits of int32 and the 8- and 16-bit ranges, NaN, infinities and -0, so a group of four
  // often holds ordinary and awkward values together.
  const std::vector<float> values = {0.5f,  -0.5f, 1.9f,    -1.9f,          3e9f,  -3e9f,  2147483648.0f, -2147483648.0f,
                                     70000, -70000, nan,    inf,            -inf,  1e20f,  65535.9f,      127.5f,
                                     1.0f,  -1.0f,  0.004f, -32768.0f,      255.9f, 0.0f,  -0.0f,         40000.0f};
  const int32_t numVertices = static_cast<int32_t>(values.size()) / 4;
  Bytes source(values.size() * 4);
  std::memcpy(source.data(), values.data(), source.size());
  // The types that hold encoded values, without Float, which is the source type, and None, which
  // conversion refuses.
  const T targets[] = {T::Int,   T::UnsignedShort, T::RGBA,  T::ARGB,      T::ARGBPacked, T::UByte4,   T::Dec3N,
                       T::Fixed16_16, T::UnsignedByte, T::Short, T::ShortNorm, T::Byte,       T::ByteNorm};
  for (T to : targets) {
    SCOPED_TRACE(static_cast<int>(to));
    VertexStream s = MakeStream(T::Float, 4, 16, source);
    ConvertStreamType(s, numVertices, to);
    ASSERT_EQ(s.type, to);
    // The size follows the stride the conversion chose: four Int values take 16 bytes per vertex,
    // four Byte values or one RGBA word take 4.
    Bytes expected(static_cast<size_t>(numVertices) * s.stride, 0);
    // Encodes vertex by vertex with the one-value function, all four floats at once, and so builds
    // the reference for the whole-stream result.
    for (int32_t v = 0; v < numVertices; ++v)
      EncodeVertexValue(to, expected.data() + v * s.stride, 4, values.data() + v * 4);
    EXPECT_EQ(StreamContents(s, numVertices), expected);
    SceneFree(s.data);
  }
}

TEST(ConvertStreamType, EqualStrideConvertsInPlace) {
  // Three floats and three 32-bit integers both take 12 bytes, so the array can be reused: the
  // pointer must stay the same. The values are truncated towards zero, so -2.5 becomes -2 and -0.5
  // becomes 0.
  VertexStream s = MakeStream(T::Float, 3, 12, Pack<float>({1.9f, -2.5f, 7, 0, -0.5f, 65536}));
  void* const before = s.data;
  ConvertStreamType(s, 2, T::Int);
  EXPECT_EQ(s.data, before);
  EXPECT_EQ(s.stride, 12);
  EXPECT_EQ(StreamContents(s, 2), Pack<int32_t>({1, -2, 7, 0, 0, 65536}));
  SceneFree(s.data);
}

TEST(ConvertStreamType, LeavesStreamsItCannotWorkOnUnchanged) {
  struct Case {
    const char* name;
    VertexStream stream;  // data: a real array unless null
    // Whether `stream` gets an array before the call; its own `data` is null in the table.
    bool withData;
    int32_t numVertices;
    T to;
  };
  // Each case breaks one condition and leaves the others valid. Three floats need 12 bytes, so a
  // stride of 8 would make vertices overlap.
  const Case cases[] = {
      {"same type", {T::Float, 3, 12, nullptr}, true, 2, T::Float},
      {"no data", {T::Float, 3, 12, nullptr}, false, 2, T::Short},
      {"no vertices", {T::Float, 3, 12, nullptr}, true, 0, T::Short},
      {"count 0", {T::Float, 0, 12, nullptr}, true, 2, T::Short},
      {"stride shorter than the values", {T::Float, 3, 8, nullptr}, true, 2, T::Short},
      {"to None", {T::Float, 3, 12, nullptr}, true, 2, T::None},
      {"to an unknown type", {T::Float, 3, 12, nullptr}, true, 2, static_cast<T>(15)},
      {"from an unknown type", {static_cast<T>(15), 3, 12, nullptr}, true, 2, T::Float},
  };
  const Bytes data = Pack<float>({1, 2, 3, 4, 5, 6});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VertexStream s = c.stream;
    // Borrows just the array from the helper. The type, count and stride under test stay those of
    // the case, however odd.
    if (c.withData) s.data = MakeStream(T::Float, 0, 0, data).data;
    // The copy keeps the pointer too, so the check below also catches an array that was replaced
    // by an equal one.
    const VertexStream before = s;
    ConvertStreamType(s, c.numVertices, c.to);
    EXPECT_EQ(s.type, before.type);
    EXPECT_EQ(s.count, before.count);
    EXPECT_EQ(s.stride, before.stride);
    EXPECT_EQ(s.data, before.data);
    if (c.withData) {
      EXPECT_EQ(std::memcmp(s.data, data.data(), data.size()), 0);
      SceneFree(s.data);
    }
  }
}

// ----------------------------------------------------------------------------- PackPositions

TEST(PackPositions, MapsTheBoxOntoTheTypeAndTheUnpackMatrixBack) {
  MeshFixture f;
  SceneMesh& m = f.mesh;
  m.numVertices = 3;
  // Three points whose box is x -2..2, y 1..5 and z 0..0; the flat z axis has no extent to divide
  // by.
  m.positions = MakeStream(T::Float, 3, 12, Pack<float>({-2, 1, 0, 0, 3, 0, 2, 5, 0}));
  // 0 reports success; the refusals tested further down return 1.
  ASSERT_EQ(PackPositions(m, T::UnsignedShort), 0);
  EXPECT_EQ(m.positions.type, T::UnsignedShort);
  EXPECT_EQ(m.positions.count, 3);
  EXPECT_EQ(m.positions.stride, 6);
  // x: -2 -> 0, 0 -> 32767 (32767.5 truncated), 2 -> 65535; y likewise; flat z packs to 0.
  EXPECT_EQ(StreamContents(m.positions, 3), Pack<uint16_t>({0, 0, 0, 32767, 32767, 0, 65535, 65535, 0}));
  // UnsignedShort decodes without scaling, so the matrix itself takes 0..65535 to the box: 65535 *
  // 4 / 65535 - 2 = 2 for x, and the same with + 1 gives 5 for y.
  const Vec3 top = Apply(m.unpackMatrix, 65535, 65535, 0);
  EXPECT_FLOAT_EQ(top.x, 2);
  EXPECT_FLOAT_EQ(top.y, 5);
  EXPECT_FLOAT_EQ(top.z, 0);
  const Vec3 bottom = Apply(m.unpackMatrix, 0, 0, 0);
  EXPECT_FLOAT_EQ(bottom.x, -2);
  EXPECT_FLOAT_EQ(bottom.y, 1);
}

// Every target type: unpacking the decoded packed positions gives the originals back within
// one step of the type's resolution.
TEST(PackPositions, EveryTypeUnpacksWithinOneStep) {
  struct Case {
    T type;
    float lo, hi, step;  // range and resolution of the decoded packed values
  };
  // The ranges are those of decoded values, so normalised types have 0..1 or -1..1 and the plain
  // ones their integers. The signed ranges are symmetric: Short ends at -32767, not -32768, and
  // Int stays within 2^30 on both sides.
  const Case cases[] = {
      {T::Int, -1073741824.0f, 1073741824.0f, 1},
      {T::UnsignedShort, 0, 65535, 1},
      {T::RGBA, 0, 1, 1 / 255.0f},
      {T::ARGB, 0, 1, 1 / 255.0f},
      {T::ARGBPacked, 0, 1, 1 / 255.0f},
      {T::UByte4, 0, 255, 1},
      {T::Dec3N, -1, 1, 1 / 511.0f},
      {T::Fixed16_16, -32767, 32767, 1 / 65536.0f},
      {T::UnsignedByte, 0, 255, 1},
      {T::Short, -32767, 32767, 1},
      {T::ShortNorm, -1, 1, 1 / 32767.0f},
      {T::Byte, -127, 127, 1},
      {T::ByteNorm, -1, 1, 1 / 127.0f},
  };
  const float points[][3] = {{-3, 10, 0.5f}, {5, 12, 0.25f}, {1, 11, -0.75f}, {-2.5f, 10.5f, 0}, {4.9f, 11.9f, 0.1f}};
  // The box of `points`, axis by axis, used for the tolerance below; a changed point may need
  // these changed too.
  const float mins[3] = {-3, 10, -0.75f};
  const float maxs[3] = {5, 12, 0.5f};
  Bytes data;
  for (const auto& p : points) {
    const Bytes b = Pack<float>({p[0], p[1], p[2]});
    data.insert(data.end(), b.begin(), b.end());
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.type));
    MeshFixture f;
    f.mesh.numVertices = 5;
    f.mesh.positions = MakeStream(T::Float, 3, 12, data);
    ASSERT_EQ(PackPositions(f.mesh, c.type), 0);
    const VertexStream& s = f.mesh.positions;
    // The three coordinates fit in one packed word, while the single-component types need three
    // values.
    EXPECT_EQ(s.count, VertexDataTypeComponents(c.type) == 1 ? 3 : 1);
    for (int v = 0; v < 5; ++v) {
      const Vec4 packed =
          DecodeVertexValue(s.type, static_cast<const uint8_t*>(s.data) + v * s.stride, s.count);
      // Checks that x uses the expected range of the type; one step of slack on both ends allows
      // for rounding.
      EXPECT_GE(packed.x, c.lo - c.step);
      EXPECT_LE(packed.x, c.hi + c.step);
      const Vec3 back = Apply(f.mesh.unpackMatrix, packed.x, packed.y, packed.z);
      const float got[3] = {back.x, back.y, back.z};
      for (int a = 0; a < 3; ++a) {
        // One packed step carried over to the axis: for UnsignedByte on x, whose extent is 8, that
        // is 1 * 8 / 255, about 0.031. The factor 1.01 and the added 1e-5 leave room for float
        // rounding.
        const float tolerance = c.step * (maxs[a] - mins[a]) / (c.hi - c.lo) * 1.01f + 1e-5f;
        EXPECT_NEAR(got[a], points[v][a], tolerance) << "vertex " << v << " axis " << a;
      }
    }
  }
}

TEST(PackPositions, PackedIntegerPositionsRepackWithoutLosingPrecision) {
  MeshFixture f;
  f.mesh.numVertices = 3;
  // Positions that are already integers, so the source has to be decoded as Short before the box
  // is taken.
  f.mesh.positions = MakeStream(T::Short, 3, 6, Pack<int16_t>({-1000, 0, 0, 0, 500, 0, 1000, 1000, 7}));
  ASSERT_EQ(PackPositions(f.mesh, T::ShortNorm), 0);
  const uint8_t* p = static_cast<const uint8_t*>(f.mesh.positions.data);
  // The second vertex starts at byte 6, after three 16-bit values. One step on x is 2000 / 65534,
  // about 0.03, so the limit of 0.1 is a few steps wide; z has an extent of 7 and a tighter limit.
  const Vec4 middle = DecodeVertexValue(T::ShortNorm, p + 6, 3);
  const Vec3 back = Apply(f.mesh.unpackMatrix, middle.x, middle.y, middle.z);
  EXPECT_NEAR(back.x, 0, 0.1f);
  EXPECT_NEAR(back.y, 500, 0.1f);
  EXPECT_NEAR(back.z, 0, 0.01f);
}

TEST(PackPositions, RefusesAndLeavesOnlyAnIdentityUnpackMatrix) {
  struct Case {
    const char* name;
    T type;
    bool interleaved;
    bool withData;
  };
  // Float and None are no packing targets, 15 is not a known type, and the last two meshes have no
  // separate position array to rewrite.
  const Case cases[] = {
      {"Float", T::Float, false, true},
      {"None", T::None, false, true},
      {"beyond ByteNorm", static_cast<T>(15), false, true},
      {"interleaved mesh", T::UnsignedShort, true, true},
      {"positions without data", T::UnsignedShort, false, false},
  };
  const Bytes data = Pack<float>({1, 2, 3, 4, 5, 6});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MeshFixture f;
    SceneMesh& m = f.mesh;
    m.numVertices = 2;
    // Starts from a scaling by 3, so the identity found after the call can only come from a reset;
    // a refusal must not leave an old unpack matrix behind.
    Mat4FromScaling(m.unpackMatrix, 3, 3, 3);
    if (c.interleaved) {
      m.interleaved = static_cast<uint8_t*>(SceneAlloc(data.size(), false));
      std::memcpy(m.interleaved, data.data(), data.size());
      // In an interleaved mesh the positions own no array; here they start at offset 0 of the
      // block.
      m.positions = VertexStream{T::Float, 3, 12, nullptr};
    } else if (c.withData) {
      m.positions = MakeStream(T::Float, 3, 12, data);
    } else {
      m.positions = VertexStream{T::Float, 3, 12, nullptr};
    }
    EXPECT_EQ(PackPositions(m, c.type), 1);
    EXPECT_TRUE(IsIdentity(m.unpackMatrix));
    EXPECT_EQ(m.positions.type, T::Float);
    EXPECT_EQ(m.positions.stride, 12);
    // Picks the place where this case keeps its vertices. It is null in the case without data,
    // where there are no bytes to compare.
    const uint8_t* bytes = c.interleaved ? m.interleaved : static_cast<const uint8_t*>(m.positions.data);
    if (bytes != nullptr) {
      EXPECT_EQ(std::memcmp(bytes, data.data(), data.size()), 0);
    }
  }
}

TEST(PackPositions, MeshWithoutVerticesSucceedsAtOnce) {
  MeshFixture f;
  // As in the refusals, a matrix that is not the identity shows that the call resets it, here
  // although there is nothing to pack and the result is success.
  Mat4FromScaling(f.mesh.unpackMatrix, 3, 3, 3);
  EXPECT_EQ(PackPositions(f.mesh, T::Short), 0);
  EXPECT_TRUE(IsIdentity(f.mesh.unpackMatrix));
}

// ------------------------------------------------------------------------- ToggleInterleaved

// The 24-byte vertex: float positions, UnsignedShort UVs and UByte4 colours, alignment 8.
TEST(ToggleInterleaved, PlacesBySizeAlignsAndSplitsBackUnchanged) {
  const Bytes positions = Pack<float>({1, 2, 3, 4, 5, 6, 7, 8, 9});
  const Bytes uvs = Pack<uint16_t>({10, 11, 12, 13, 14, 15});
  const Bytes colours = Pack<uint32_t>({0xA1A2A3A4, 0xB1B2B3B4, 0xC1C2C3C4});
  MeshFixture f;
  SceneMesh& m = f.mesh;
  m.numVertices = 3;
  m.positions = MakeStream(T::Float, 3, 12, positions);
  f.SetUVSets(1);
  m.uvSets[0] = MakeStream(T::UnsignedShort, 2, 4, uvs);
  m.colours = MakeStream(T::UByte4, 1, 4, colours);

  // 12 bytes of positions, 4 of colours and 4 of UVs make 20, which alignment 8 rounds up to 24.
  ToggleInterleaved(m, 8);
  ASSERT_NE(m.interleaved, nullptr);
  for (const VertexStream* s : {&m.positions, &m.colours, &m.uvSets[0]}) EXPECT_EQ(s->stride, 24);
  // The order goes by the size of one stored value, not of the whole attribute: floats and the
  // colour word have 4 bytes and come before the 2-byte UVs, although colours and UVs both take 4
  // bytes per vertex.
  EXPECT_EQ(StreamOffset(m.positions), 0u);
  EXPECT_EQ(StreamOffset(m.colours), 12u);
  EXPECT_EQ(StreamOffset(m.uvSets[0]), 16u);
  for (int v = 0; v < 3; ++v) {
    const uint8_t* vertex = m.interleaved + v * 24;
    EXPECT_EQ(std::memcmp(vertex, positions.data() + v * 12, 12), 0);
    EXPECT_EQ(std::memcmp(vertex + 12, colours.data() + v * 4, 4), 0);
    EXPECT_EQ(std::memcmp(vertex + 16, uvs.data() + v * 4, 4), 0);
    EXPECT_EQ(Bytes(vertex + 20, vertex + 24), Bytes(4, 0)) << "padding of vertex " << v;
  }
  // An attribute the mesh does not have keeps stride 0, so it is not taken for one stored at
  // offset 0.
  EXPECT_EQ(m.normals.stride, 0);

  // The second call goes the other way: the streams get arrays of their own again with tight
  // strides, and the 4 padding bytes are dropped.
  ToggleInterleaved(m, 8);
  EXPECT_EQ(m.interleaved, nullptr);
  EXPECT_EQ(m.positions.stride, 12);
  EXPECT_EQ(m.colours.stride, 4);
  EXPECT_EQ(m.uvSets[0].stride, 4);
  EXPECT_EQ(StreamContents(m.positions, 3), positions);
  EXPECT_EQ(StreamContents(m.colours, 3), colours);
  EXPECT_EQ(StreamContents(m.uvSets[0], 3), uvs);
  EXPECT_EQ(m.normals.data, nullptr);
}

TEST(ToggleInterleaved, OrdersEveryStreamBySizeThenByKind) {
  struct Layout {
    int32_t alignment;
    int32_t vertexSize;
  };
  // The attributes below take 12 + 8 + 6 + 4 + 3 + 4 + 4 = 41 bytes. Alignments 0 and 1 add no
  // padding, 4 rounds up to 44 and 16 to 48.
  for (const Layout& l : {Layout{0, 41}, Layout{1, 41}, Layout{4, 44}, Layout{16, 48}}) {
    SCOPED_TRACE(l.alignment);
    MeshFixture f;
    SceneMesh& m = f.mesh;
    m.numVertices = 2;
    // Each stream is filled with a byte value of its own, 1 to 7, so a byte in the finished vertex
    // tells which stream it came from.
    m.positions = MakeStream(T::Float, 3, 12, Bytes(24, 1));
    m.normals = MakeStream(T::ShortNorm, 3, 6, Bytes(12, 2));
    m.tangents = MakeStream(T::ByteNorm, 3, 3, Bytes(6, 3));
    f.SetUVSets(2);
    m.uvSets[0] = MakeStream(T::Short, 2, 4, Bytes(8, 4));
    m.uvSets[1] = MakeStream(T::Float, 2, 8, Bytes(16, 5));
    m.boneIndices = MakeStream(T::UnsignedByte, 4, 4, Bytes(8, 6));
    m.boneWeights = MakeStream(T::UnsignedByte, 4, 4, Bytes(8, 7));
    ToggleInterleaved(m, l.alignment);
    ASSERT_NE(m.interleaved, nullptr);
    EXPECT_EQ(m.positions.stride, l.vertexSize);
    // 4-byte values: positions, UV set 1; 2-byte: normals, UV set 0; 1-byte: tangents, bones.
    const std::pair<const VertexStream*, uintptr_t> expected[] = {
        {&m.positions, 0},  {&m.uvSets[1], 12},   {&m.normals, 20},     {&m.uvSets[0], 26},
        {&m.tangents, 30}, {&m.boneIndices, 33}, {&m.boneWeights, 37},
    };
    for (const auto& e : expected) {
      EXPECT_EQ(StreamOffset(*e.first), e.second);
      EXPECT_EQ(e.first->stride, l.vertexSize);
    }
    // Looks at the second vertex, which is found at the right place only if the stride is right as
    // well. Byte 40 is the last one of the bone weights, at 37 to 40.
    const uint8_t* second = m.interleaved + l.vertexSize;
    EXPECT_EQ(second[0], 1);
    EXPECT_EQ(second[12], 5);
    EXPECT_EQ(second[20], 2);
    EXPECT_EQ(second[26], 4);
    EXPECT_EQ(second[30], 3);
    EXPECT_EQ(second[33], 6);
    EXPECT_EQ(second[40], 7);
  }
}

// A stream with a stride but no array (or no values) holds nothing to place: it becomes absent
// (stride 0, offset 0) instead of being read as an array or left to look like an attribute.
TEST(ToggleInterleaved, StreamsWithoutValuesAreLeftOutOfTheVertex) {
  MeshFixture f;
  SceneMesh& m = f.mesh;
  m.numVertices = 2;
  m.positions = MakeStream(T::Float, 3, 12, Pack<float>({1, 2, 3, 4, 5, 6}));
  // The two kinds of stream without values: normals with a layout but no array, and tangents with
  // an array of 8 bytes but a count of 0.
  m.normals = VertexStream{T::Float, 3, 12, nullptr};
  m.tangents = MakeStream(T::Float, 0, 4, Bytes(8, 9));
  ToggleInterleaved(m, 0);
  ASSERT_NE(m.interleaved, nullptr);
  // 12 is the size of the positions alone, so neither of the other two streams took up room.
  EXPECT_EQ(m.positions.stride, 12);
  for (const VertexStream* s : {&m.normals, &m.tangents}) {
    EXPECT_EQ(s->stride, 0);
    EXPECT_EQ(StreamOffset(*s), 0u);
  }
  EXPECT_EQ(Bytes(m.interleaved, m.interleaved + 24), Pack<float>({1, 2, 3, 4, 5, 6}));
}

TEST(ToggleInterleaved, LeavesMeshesItCannotWorkOnUnchanged) {
  {
    SCOPED_TRACE("an interleaved attribute past the end of the vertex");
    MeshFixture f;
    f.mesh.numVertices = 2;
    f.mesh.interleaved = static_cast<uint8_t*>(SceneAlloc(32));
    f.mesh.positions = VertexStream{T::Float, 3, 16, nullptr};
    f.mesh.normals = VertexStream{T::Float, 3, 16, nullptr};
    // Normals at 8 with 12 bytes end at 20, past the 16-byte vertex, so reading the last vertex
    // would leave the 32-byte block.
    SetStreamOffset(f.mesh.normals, 8);
    uint8_t* const block = f.mesh.interleaved;
    ToggleInterleaved(f.mesh, 4);
    EXPECT_EQ(f.mesh.interleaved, block);
    EXPECT_EQ(f.mesh.positions.stride, 16);
    EXPECT_EQ(StreamOffset(f.mesh.normals), 8u);
  }
  {
    SCOPED_TRACE("a separate array whose stride is shorter than its values");
    MeshFixture f;
    f.mesh.numVertices = 2;
    f.mesh.positions = MakeStream(T::Float, 3, 12, Bytes(24, 1));
    f.mesh.normals = MakeStream(T::Float, 3, 8, Bytes(16, 2));
    // The positions are valid by themselves. Keeping their pointer shows that the mesh is checked
    // as a whole before anything is moved.
    void* const positions = f.mesh.positions.data;
    ToggleInterleaved(f.mesh, 4);
    EXPECT_EQ(f.mesh.interleaved, nullptr);
    EXPECT_EQ(f.mesh.positions.data, positions);
    EXPECT_EQ(f.mesh.normals.stride, 8);
  }
  {
    SCOPED_TRACE("no vertices");
    MeshFixture f;
    // numVertices is left as the fixture set it, so the stream describes a layout without a single
    // vertex.
    f.mesh.positions = VertexStream{T::Float, 3, 12, nullptr};
    ToggleInterleaved(f.mesh, 4);
    EXPECT_EQ(f.mesh.interleaved, nullptr);
    EXPECT_EQ(f.mesh.positions.stride, 12);
  }
}

// ----------------------------------------------------------------------------- ExpandIndices

// Four vertices of 8 bytes (two floats), interleaved.
void MakeQuad(MeshFixture& f) {
  const Bytes vertices = Pack<float>({0, 0, 1, 0, 1, 1, 0, 1});
  f.mesh.numVertices = 4;
  // Two triangles, so an index list for this mesh has 6 entries; the cases with lists below supply
  // that many.
  f.mesh.numFaces = 2;
  f.mesh.interleaved = static_cast<uint8_t*>(SceneAlloc(vertices.size(), false));
  std::memcpy(f.mesh.interleaved, vertices.data(), vertices.size());
  f.mesh.positions = VertexStream{T::Float, 2, 8, nullptr};
}

Bytes QuadVertices(std::initializer_list<int> order) {
  // The same corners in the same order as in MakeQuad; the two have to be changed together.
  const float xy[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
  Bytes out;
  for (int i : order) {
    const Bytes b = Pack<float>({xy[i][0], xy[i][1]});
    out.insert(out.end(), b.begin(), b.end());
  }
  return out;
}

TEST(ExpandIndices, CopiesTheVertexOfEachIndex) {
  struct Case {
    const char* name;
    T indexType;
    Bytes indices;
    int32_t numStrips;
    // Counted in triangles: a strip of 2 uses 2 + 2 = 4 indices. With numStrips 0 the indices are
    // a plain list and this value is not used.
    int32_t stripLength;
    Bytes expected;
  };
  const Case cases[] = {
      {"16-bit list", T::UnsignedShort, Pack<uint16_t>({3, 0, 1, 1, 2, 3}), 0, 0,
       QuadVertices({3, 0, 1, 1, 2, 3})},
      {"32-bit list", T::Int, Pack<int32_t>({2, 2, 0, 1, 3, 0}), 0, 0, QuadVertices({2, 2, 0, 1, 3, 0})},
      {"16-bit strip of two triangles", T::UnsignedShort, Pack<uint16_t>({0, 1, 3, 2}), 1, 2,
       QuadVertices({0, 1, 3, 2})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MeshFixture f;
    MakeQuad(f);
    const int32_t size = VertexDataTypeSize(c.indexType);
    // The index array is a stream as well, with one index per element and a stride of the index
    // size.
    f.mesh.faces = MakeStream(c.indexType, 1, size, c.indices);
    if (c.numStrips != 0) {
      f.mesh.numStrips = c.numStrips;
      f.mesh.stripLengths = static_cast<int32_t*>(SceneAlloc(sizeof(int32_t)));
      f.mesh.stripLengths[0] = c.stripLength;
    }
    ExpandIndices(f.mesh);
    // One vertex per index is expected: the lists give 6 vertices and the strip 4, with repeated
    // indices copied again.
    const int32_t n = static_cast<int32_t>(c.indices.size()) / size;
    ASSERT_EQ(f.mesh.numVertices, n);
    EXPECT_EQ(Bytes(f.mesh.interleaved, f.mesh.interleaved + n * 8), c.expected);
    // With the vertices in drawing order the indices have no more use, and the cleared stream
    // marks the mesh as not indexed.
    EXPECT_EQ(f.mesh.faces.data, nullptr);
    EXPECT_EQ(f.mesh.faces.count, 0);
    EXPECT_EQ(f.mesh.faces.stride, 0);
  }
}

TEST(ExpandIndices, LeavesMeshesItCannotWorkOnUnchanged) {
  enum Variant { kInterleaved, kSeparate, kNormalsWithOtherStride };
  struct Case {
    const char* name;
    T indexType;
    Bytes indices;
    Variant variant;
  };
  // With four vertices the valid indices are 0 to 3, so 4 and -1 are the nearest wrong ones. The
  // bad index comes late in the list, so a check made while copying would already have changed
  // something.
  const Case cases[] = {
      {"16-bit index past the last vertex", T::UnsignedShort, Pack<uint16_t>({0, 1, 2, 1, 2, 4}), kInterleaved},
      {"negative 32-bit index", T::Int, Pack<int32_t>({0, 1, 2, -1, 2, 3}), kInterleaved},
      {"one-byte indices", T::UnsignedByte, Bytes{0, 1, 2, 0, 2, 3}, kInterleaved},
      {"separate storage", T::UnsignedShort, Pack<uint16_t>({0, 1, 2, 0, 2, 3}), kSeparate},
      {"an attribute with another stride than the positions", T::UnsignedShort,
       Pack<uint16_t>({0, 1, 2, 0, 2, 3}), kNormalsWithOtherStride},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MeshFixture f;
    MakeQuad(f);
    if (c.variant == kSeparate) {
      // The block is released and cleared before the positions get their own array; MeshFixture
      // decides by this pointer what it frees.
      SceneFree(f.mesh.interleaved);
      f.mesh.interleaved = nullptr;
      f.mesh.positions = MakeStream(T::Float, 2, 8, QuadVertices({0, 1, 2, 3}));
    } else if (c.variant == kNormalsWithOtherStride) {
      f.mesh.normals = VertexStream{T::Float, 1, 4, nullptr};  // offset 0, stride 4 of the 8
    }
    f.mesh.faces = MakeStream(c.indexType, 1, VertexDataTypeSize(c.indexType), c.indices);
    // Null in the case with separate storage, where the check below then means that no block was
    // created.
    uint8_t* const block = f.mesh.interleaved;
    void* const faces = f.mesh.faces.data;
    ExpandIndices(f.mesh);
    EXPECT_EQ(f.mesh.numVertices, 4);
    EXPECT_EQ(f.mesh.interleaved, block);
    EXPECT_EQ(f.mesh.faces.data, faces);
    // Still the stream from MakeStream; a successful expansion would have set this to 0.
    EXPECT_EQ(f.mesh.faces.count, 1);
  }
}

}  // namespace
