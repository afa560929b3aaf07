// VertexData: codec of stored vertex values and the stream operations on meshes.
//
// Sections
//   [types]    type numbers, sizes, safe float-to-integer conversion
//   [rows]     one loader and storer per type; decoding and encoding runs of vertices;
//              direct scalar-to-scalar conversion
//   [records]  how stream data fields hold arrays and offsets; allocation
//   [convert]  the conversion core and the packing ranges
//   [toggle]   storage switching helpers
//   [codec] [convert] [toggle] [expand]   the public operations
//
// Performance: the per-vertex loops never switch on a type. Scalar-to-scalar conversions load
// and store each value directly (floats to integers four at a time where SSE2 is there);
// other conversions decode a block of vertices into a scratch block of floats with a loop made
// for the old type and encode it with a loop made for the new one. Storage switches copy a
// block of vertices stream by stream with copies of a fixed size, so that the destination
// block stays in the cache. Nothing allocates per vertex.
#include "scene/VertexData.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>  // four-wide float to integer conversion
#endif

namespace {

// ---------------------------------------------------------------------------------- [types]

enum : uint32_t {
  kNone = 0,
  kFloat = 1,
  kInt = 2,
  kUnsignedShort = 3,
  kRGBA = 4,
  kARGB = 5,
  kARGBPacked = 6,
  kUByte4 = 7,
  kDec3N = 8,
  kFixed16_16 = 9,
  kUnsignedByte = 10,
  kShort = 11,
  kShortNorm = 12,
  kByte = 13,
  kByteNorm = 14,
};

constexpr int kBlockFloats = 4096;     // floats in the conversion scratch block
constexpr int kCopyBlockVertices = 512;  // vertices per block when switching storage

inline uint32_t TypeNumber(VertexDataType type) { return static_cast<uint32_t>(type); }

inline bool KnownType(uint32_t t) { return t >= kFloat && t <= kByteNorm; }
inline bool PackedType(uint32_t t) { return t >= kRGBA && t <= kDec3N; }

inline int64_t TypeSize(uint32_t t) {
  static const int8_t kSizes[15] = {0, 4, 4, 2, 4, 4, 4, 4, 4, 4, 1, 2, 2, 1, 1};
  return t < 15 ? kSizes[t] : 0;
}

inline int64_t TypeComponents(uint32_t t) {
  if (!KnownType(t)) return 0;
  if (t == kDec3N) return 3;
  return PackedType(t) ? 4 : 1;
}

// Truncation toward zero that is defined for every float: values beyond the 64-bit range
// saturate and NaN goes to the low end (whose low 32 bits are 0, so NaN stores 0 in every
// integer type). Narrower integers then keep the low bits (no clamping). Written as two
// selects so that it compiles to min/max without branches.
inline int64_t Trunc64(float f) {
  constexpr float kBelowTwo63 = 9223371487098961920.0f;  // largest float below 2^63
  f = f > -kBelowTwo63 ? f : -kBelowTwo63;
  f = f < kBelowTwo63 ? f : kBelowTwo63;
  return static_cast<int64_t>(f);
}

// Clamps to [lo, hi] (NaN gives lo) and truncates.
inline uint32_t ClampTrunc(float f, float lo, float hi) {
  f = f > lo ? f : lo;
  f = f < hi ? f : hi;
  return static_cast<uint32_t>(static_cast<int32_t>(f));
}

inline uint32_t LoadWord(const uint8_t* p) {
  uint32_t w;
  std::memcpy(&w, p, 4);
  return w;
}
inline void StoreWord(uint8_t* p, uint32_t w) { std::memcpy(p, &w, 4); }

// ----------------------------------------------------------------------------------- [rows]
//
// A "row" is one vertex's decoded components: `width` floats, at least 4. Decoding writes the
// components the stored values hold and, in a row of 4, the defaults (0, 0, 0, 1) of the
// others; a wider row is always full.

// One stored scalar of each type: loading as float and storing from float.
struct FloatIO {
  static constexpr int kSize = 4;
  static constexpr bool kInteger = false;
  static constexpr float kScale = 1.0f;
  static float Load(const uint8_t* p) {
    float f;
    std::memcpy(&f, p, 4);
    return f;
  }
  static void Store(uint8_t* p, float f) { std::memcpy(p, &f, 4); }
};
struct IntIO {
  static constexpr int kSize = 4;
  static constexpr bool kInteger = true;  // stores Trunc64(f * kScale), low bits
  static constexpr float kScale = 1.0f;
  static float Load(const uint8_t* p) { return static_cast<float>(static_cast<int32_t>(LoadWord(p))); }
  static void Store(uint8_t* p, float f) { StoreWord(p, static_cast<uint32_t>(Trunc64(f))); }
};
struct Fixed16_16IO {
  static constexpr int kSize = 4;
  static constexpr bool kInteger = true;  // stores Trunc64(f * kScale), low bits
  static constexpr float kScale = 65536.0f;
  static float Load(const uint8_t* p) {
    return static_cast<float>(static_cast<int32_t>(LoadWord(p))) / 65536.0f;
  }
  static void Store(uint8_t* p, float f) { StoreWord(p, static_cast<uint32_t>(Trunc64(f * 65536.0f))); }
};
struct UShortIO {
  static constexpr int kSize = 2;
  static constexpr bool kInteger = true;  // stores Trunc64(f * kScale), low bits
  static constexpr float kScale = 1.0f;
  static float Load(const uint8_t* p) {
    uint16_t v;
    std::memcpy(&v, p, 2);
    return static_cast<float>(v);
  }
  static void Store(uint8_t* p, float f) {
    const uint16_t v = static_cast<uint16_t>(Trunc64(f));
    std::memcpy(p, &v, 2);
  }
};
struct ShortIO {
  static constexpr int kSize = 2;
  static constexpr bool kInteger = true;  // stores Trunc64(f * kScale), low bits
  static constexpr float kScale = 1.0f;
  static float Load(const uint8_t* p) {
    int16_t v;
    std::memcpy(&v, p, 2);
    return static_cast<float>(v);
  }
  static void Store(uint8_t* p, float f) {
    const uint16_t v = static_cast<uint16_t>(Trunc64(f));
    std::memcpy(p, &v, 2);
  }
};
struct ShortNormIO {
  static constexpr int kSize = 2;
  static constexpr bool kInteger = true;  // stores Trunc64(f * kScale), low bits
  static constexpr float kScale = 32767.0f;
  static float Load(const uint8_t* p) { return ShortIO::Load(p) / 32767.0f; }
  static void Store(uint8_t* p, float f) { ShortIO::Store(p, f * 32767.0f); }
};
struct UByteIO {
  static constexpr int kSize = 1;
  static constexpr bool kInteger = true;  // stores Trunc64(f * kScale), low bits
  static constexpr float kScale = 1.0f;
  static float Load(const uint8_t* p) { return static_cast<float>(*p); }
  static void Store(uint8_t* p, float f) { *p = static_cast<uint8_t>(Trunc64(f)); }
};
struct ByteIO {
  static constexpr int kSize = 1;
  static constexpr bool kInteger = true;  // stores Trunc64(f * kScale), low bits
  static constexpr float kScale = 1.0f;
  static float Load(const uint8_t* p) { return static_cast<float>(static_cast<int8_t>(*p)); }
  static void Store(uint8_t* p, float f) { *p = static_cast<uint8_t>(Trunc64(f)); }
};
struct ByteNormIO {
  static constexpr int kSize = 1;
  static constexpr bool kInteger = true;  // stores Trunc64(f * kScale), low bits
  static constexpr float kScale = 127.0f;
  static float Load(const uint8_t* p) { return ByteIO::Load(p) / 127.0f; }
  static void Store(uint8_t* p, float f) { ByteIO::Store(p, f * 127.0f); }
};

// Four components times `scale`, each clamped to 0..255 (NaN gives 0) and truncated, as the
// bytes of one word: c0 in bits 0-7 up to c3 in bits 24-31.
inline uint32_t PackBytes(const float* c, float scale) {
#if defined(__SSE2__)
  __m128 f = _mm_mul_ps(_mm_loadu_ps(c), _mm_set1_ps(scale));
  f = _mm_min_ps(_mm_max_ps(f, _mm_setzero_ps()), _mm_set1_ps(255.0f));  // max gives 0 for NaN
  __m128i v = _mm_cvttps_epi32(f);
  v = _mm_packs_epi32(v, v);
  return static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_packus_epi16(v, v)));
#else
  return ClampTrunc(c[0] * scale, 0.0f, 255.0f) | ClampTrunc(c[1] * scale, 0.0f, 255.0f) << 8 |
         ClampTrunc(c[2] * scale, 0.0f, 255.0f) << 16 | ClampTrunc(c[3] * scale, 0.0f, 255.0f) << 24;
#endif
}

// One packed 32-bit word and its four (Dec3N: three) components.
struct RGBAIO {
  static constexpr int kComponents = 4;
  static void Unpack(uint32_t w, float* c) {
    c[0] = static_cast<float>(w >> 24) / 255.0f;
    c[1] = static_cast<float>((w >> 16) & 0xFF) / 255.0f;
    c[2] = static_cast<float>((w >> 8) & 0xFF) / 255.0f;
    c[3] = static_cast<float>(w & 0xFF) / 255.0f;
  }
  static uint32_t Pack(const float* c) { return __builtin_bswap32(PackBytes(c, 255.0f)); }
};
struct ARGBIO {
  static constexpr int kComponents = 4;
  static void Unpack(uint32_t w, float* c) {
    c[0] = static_cast<float>((w >> 16) & 0xFF) / 255.0f;
    c[1] = static_cast<float>((w >> 8) & 0xFF) / 255.0f;
    c[2] = static_cast<float>(w & 0xFF) / 255.0f;
    c[3] = static_cast<float>(w >> 24) / 255.0f;
  }
  static uint32_t Pack(const float* c) {
    const uint32_t bytes = PackBytes(c, 255.0f);  // c3 already in bits 24-31
    return (__builtin_bswap32(bytes) >> 8) | (bytes & 0xFF000000u);
  }
};
struct UByte4IO {
  static constexpr int kComponents = 4;
  static void Unpack(uint32_t w, float* c) {
    c[0] = static_cast<float>(w & 0xFF);
    c[1] = static_cast<float>((w >> 8) & 0xFF);
    c[2] = static_cast<float>((w >> 16) & 0xFF);
    c[3] = static_cast<float>(w >> 24);
  }
  static uint32_t Pack(const float* c) { return PackBytes(c, 1.0f); }
};
struct Dec3NIO {
  static constexpr int kComponents = 3;
  static float Field(uint32_t w, int shift) {
    const int32_t f = static_cast<int32_t>((w >> shift) & 0x3FF);
    return static_cast<float>(f >= 512 ? f - 1024 : f) / 511.0f;
  }
  static void Unpack(uint32_t w, float* c) {
    c[0] = Field(w, 0);
    c[1] = Field(w, 10);
    c[2] = Field(w, 20);
  }
  static uint32_t Pack(const float* c) {
    return (ClampTrunc(c[0] * 511.0f, -511.0f, 511.0f) & 0x3FF) |
           (ClampTrunc(c[1] * 511.0f, -511.0f, 511.0f) & 0x3FF) << 10 |
           (ClampTrunc(c[2] * 511.0f, -511.0f, 511.0f) & 0x3FF) << 20;
  }
};

// Floats to an integer type, four at a time: the 32-bit truncation equals the low 32 bits of
// Trunc64 for every value inside the int32 range; a group with a lane outside it (or NaN), which
// the conversion marks as INT32_MIN, is done value by value instead. In place is safe: a
// group's store ends where the next group's load begins.
template <class To>
int64_t FloatsToIntegers(const uint8_t* src, uint8_t* dst, int64_t total) {
  int64_t i = 0;
#if defined(__SSE2__)
  const __m128 scale = _mm_set1_ps(To::kScale);
  const __m128i outside = _mm_set1_epi32(INT32_MIN);
  for (; i + 4 <= total; i += 4) {
    __m128 f = _mm_loadu_ps(reinterpret_cast<const float*>(src + i * 4));
    if (To::kScale != 1.0f) f = _mm_mul_ps(f, scale);
    __m128i v = _mm_cvttps_epi32(f);
    if (_mm_movemask_epi8(_mm_cmpeq_epi32(v, outside)) != 0) {
      for (int64_t k = i; k < i + 4; ++k) To::Store(dst + k * To::kSize, FloatIO::Load(src + k * 4));
      continue;
    }
    if (To::kSize == 4) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i * 4), v);
    } else if (To::kSize == 2) {
      v = _mm_srai_epi32(_mm_slli_epi32(v, 16), 16);  // low 16 bits, sign-extended: packs keeps them
      _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + i * 2), _mm_packs_epi32(v, v));
    } else {
      v = _mm_srai_epi32(_mm_slli_epi32(v, 24), 24);
      v = _mm_packs_epi32(v, v);
      const uint32_t bytes = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_packs_epi16(v, v)));
      std::memcpy(dst + i, &bytes, 4);
    }
  }
#else
  (void)src;
  (void)dst;
  (void)total;
#endif
  return i;
}

// Scalar to scalar without a map needs no row of components: each stored value is loaded and
// stored in the new encoding at once, as one flat loop when both arrays are tightly packed.
// In place only when the new value is no wider than the old one, so that no store reaches a
// value not yet loaded.
template <class From, class To>
void ConvertScalarValues(const uint8_t* src, int64_t srcStride, uint8_t* dst, int64_t dstStride,
                         int64_t count, int64_t n) {
  if (srcStride == count * From::kSize && dstStride == count * To::kSize) {
    const int64_t total = n * count;
    int64_t i = 0;
    if constexpr (std::is_same<From, FloatIO>::value && To::kInteger) i = FloatsToIntegers<To>(src, dst, total);
    for (; i < total; ++i) To::Store(dst + i * To::kSize, From::Load(src + i * From::kSize));
    return;
  }
  for (int64_t v = 0; v < n; ++v)
    for (int64_t i = 0; i < count; ++i)
      To::Store(dst + v * dstStride + i * To::kSize, From::Load(src + v * srcStride + i * From::kSize));
}

#define MOX_SCALAR_TYPES(X)                                                                     \
  X(kFloat, FloatIO) X(kInt, IntIO) X(kUnsignedShort, UShortIO) X(kFixed16_16, Fixed16_16IO)    \
  X(kUnsignedByte, UByteIO) X(kShort, ShortIO) X(kShortNorm, ShortNormIO) X(kByte, ByteIO)     \
  X(kByteNorm, ByteNormIO)

template <class From>
bool ConvertScalarTo(uint32_t to, const uint8_t* src, int64_t srcStride, uint8_t* dst, int64_t dstStride,
                     int64_t count, int64_t n) {
  switch (to) {
#define MOX_CASE(type, IO)                                                                      \
  case type:                                                                                    \
    if (src == dst && IO::kSize > From::kSize) return false;                                    \
    ConvertScalarValues<From, IO>(src, srcStride, dst, dstStride, count, n);                    \
    return true;
    MOX_SCALAR_TYPES(MOX_CASE)
#undef MOX_CASE
    default: return false;
  }
}

// Returns false when the pair is not scalar to scalar (or may not run in place); nothing has
// been written then.
bool ConvertScalar(uint32_t from, uint32_t to, const uint8_t* src, int64_t srcStride, uint8_t* dst,
                   int64_t dstStride, int64_t count, int64_t n) {
  switch (from) {
#define MOX_CASE(type, IO) \
  case type: return ConvertScalarTo<IO>(to, src, srcStride, dst, dstStride, count, n);
    MOX_SCALAR_TYPES(MOX_CASE)
#undef MOX_CASE
    default: return false;
  }
}
#undef MOX_SCALAR_TYPES

// Where a run of vertices lives: `n` vertices `stride` bytes apart, `count` stored values each.
struct Run {
  uint8_t* base;
  int64_t stride;
  int64_t count;
  int64_t n;
};

// The scalar loops take the count as a constant for the usual counts 1 to 4 (kN = 0: any).
template <class IO, int kN>
void DecodeScalarRowsN(const Run& r, float* __restrict rows, int64_t width) {
  const int64_t count = kN > 0 ? kN : r.count;
  const uint8_t* __restrict base = r.base;
  for (int64_t v = 0; v < r.n; ++v) {
    const uint8_t* src = base + v * r.stride;
    float* row = rows + v * width;
#pragma GCC unroll 4
    for (int64_t i = 0; i < count; ++i) row[i] = IO::Load(src + i * IO::kSize);
    if (kN > 0) {
      for (int i = kN; i < 3; ++i) row[i] = 0.0f;
      if (kN < 4) row[3] = 1.0f;
    }
  }
}

template <class IO, int kN>
void EncodeScalarRowsN(const Run& r, const float* __restrict rows, int64_t width) {
  const int64_t count = kN > 0 ? kN : r.count;
  uint8_t* __restrict base = r.base;
  for (int64_t v = 0; v < r.n; ++v) {
    uint8_t* dst = base + v * r.stride;
    const float* row = rows + v * width;
#pragma GCC unroll 4
    for (int64_t i = 0; i < count; ++i) IO::Store(dst + i * IO::kSize, row[i]);
  }
}

template <class IO>
void DecodeScalarRows(const Run& r, float* rows, int64_t width) {
  switch (width == 4 ? r.count : 0) {
    case 1: DecodeScalarRowsN<IO, 1>(r, rows, 4); break;
    case 2: DecodeScalarRowsN<IO, 2>(r, rows, 4); break;
    case 3: DecodeScalarRowsN<IO, 3>(r, rows, 4); break;
    case 4: DecodeScalarRowsN<IO, 4>(r, rows, 4); break;
    default: DecodeScalarRowsN<IO, 0>(r, rows, width); break;
  }
}

template <class IO>
void EncodeScalarRows(const Run& r, const float* rows, int64_t width) {
  switch (width == 4 ? r.count : 0) {
    case 1: EncodeScalarRowsN<IO, 1>(r, rows, 4); break;
    case 2: EncodeScalarRowsN<IO, 2>(r, rows, 4); break;
    case 3: EncodeScalarRowsN<IO, 3>(r, rows, 4); break;
    case 4: EncodeScalarRowsN<IO, 4>(r, rows, 4); break;
    default: EncodeScalarRowsN<IO, 0>(r, rows, width); break;
  }
}

template <class IO>
void DecodePackedRows(const Run& r, float* rows, int64_t width) {
  for (int64_t v = 0; v < r.n; ++v) {
    const uint8_t* src = r.base + v * r.stride;
    float* row = rows + v * width;
    for (int64_t i = 0; i < r.count; ++i) IO::Unpack(LoadWord(src + i * 4), row + i * IO::kComponents);
    if (r.count * IO::kComponents < 4) row[3] = 1.0f;  // one Dec3N word: w keeps its default
  }
}

// Packed encodings hold one word per vertex, made from the row's first four components.
template <class IO>
void EncodePackedRows(const Run& r, const float* rows, int64_t width) {
  for (int64_t v = 0; v < r.n; ++v) StoreWord(r.base + v * r.stride, IO::Pack(rows + v * width));
}

void DecodeRows(uint32_t type, const Run& r, float* rows, int64_t width) {
  switch (type) {
    case kFloat: DecodeScalarRows<FloatIO>(r, rows, width); break;
    case kInt: DecodeScalarRows<IntIO>(r, rows, width); break;
    case kUnsignedShort: DecodeScalarRows<UShortIO>(r, rows, width); break;
    case kRGBA: DecodePackedRows<RGBAIO>(r, rows, width); break;
    case kARGB:
    case kARGBPacked: DecodePackedRows<ARGBIO>(r, rows, width); break;
    case kUByte4: DecodePackedRows<UByte4IO>(r, rows, width); break;
    case kDec3N: DecodePackedRows<Dec3NIO>(r, rows, width); break;
    case kFixed16_16: DecodeScalarRows<Fixed16_16IO>(r, rows, width); break;
    case kUnsignedByte: DecodeScalarRows<UByteIO>(r, rows, width); break;
    case kShort: DecodeScalarRows<ShortIO>(r, rows, width); break;
    case kShortNorm: DecodeScalarRows<ShortNormIO>(r, rows, width); break;
    case kByte: DecodeScalarRows<ByteIO>(r, rows, width); break;
    case kByteNorm: DecodeScalarRows<ByteNormIO>(r, rows, width); break;
    default: break;
  }
}

void EncodeRows(uint32_t type, const Run& r, const float* rows, int64_t width) {
  switch (type) {
    case kFloat: EncodeScalarRows<FloatIO>(r, rows, width); break;
    case kInt: EncodeScalarRows<IntIO>(r, rows, width); break;
    case kUnsignedShort: EncodeScalarRows<UShortIO>(r, rows, width); break;
    case kRGBA: EncodePackedRows<RGBAIO>(r, rows, width); break;
    case kARGB:
    case kARGBPacked: EncodePackedRows<ARGBIO>(r, rows, width); break;
    case kUByte4: EncodePackedRows<UByte4IO>(r, rows, width); break;
    case kDec3N: EncodePackedRows<Dec3NIO>(r, rows, width); break;
    case kFixed16_16: EncodeScalarRows<Fixed16_16IO>(r, rows, width); break;
    case kUnsignedByte: EncodeScalarRows<UByteIO>(r, rows, width); break;
    case kShort: EncodeScalarRows<ShortIO>(r, rows, width); break;
    case kShortNorm: EncodeScalarRows<ShortNormIO>(r, rows, width); break;
    case kByte: EncodeScalarRows<ByteIO>(r, rows, width); break;
    case kByteNorm: EncodeScalarRows<ByteNormIO>(r, rows, width); break;
    default: break;
  }
}

// ------------------------------------------------------------------------------- [records]
//
// The only places that know how a stream's data field holds an array or an offset, and how
// the model's arrays are allocated.

inline uint8_t* StreamArray(const VertexStream& s) { return static_cast<uint8_t*>(s.data); }
inline void SetStreamArray(VertexStream& s, uint8_t* array) { s.data = array; }

// `n` x `size` bytes from the scene's allocator (not zeroed), or null when that is zero, does
// not fit or cannot be had.
uint8_t* AllocArray(int64_t n, int64_t size) {
  if (n <= 0 || size <= 0 || n > static_cast<int64_t>(SIZE_MAX / 2) / size) return nullptr;
  return static_cast<uint8_t*>(SceneAlloc(static_cast<size_t>(n * size), false));
}
inline void FreeArray(void* p) { SceneFree(p); }

inline int64_t StreamBytes(const VertexStream& s) {
  return s.count > 0 ? TypeSize(TypeNumber(s.type)) * s.count : 0;
}

// ------------------------------------------------------------------------------- [convert]

// A per-axis affine map applied to the first three components between decoding and encoding.
struct AxisMap {
  float m[3];
  float s[3];
  float lo;
};

// Decodes the stream with its own type and encodes it with `newType`, optionally mapping the
// first three components. Returns false (stream untouched) when it cannot work on the stream.
bool ConvertStream(VertexStream& stream, int32_t numVertices, uint32_t newType, const AxisMap* map) {
  const uint32_t oldType = TypeNumber(stream.type);
  uint8_t* const oldData = StreamArray(stream);
  if (oldData == nullptr || numVertices <= 0 || stream.count <= 0) return false;
  if (!KnownType(oldType) || !KnownType(newType)) return false;
  if (newType == oldType && map == nullptr) return false;

  const int64_t oldCount = stream.count;
  const int64_t oldStride = stream.stride;
  if (oldStride < TypeSize(oldType) * oldCount) return false;  // values would overlap the end

  const int64_t components = TypeComponents(oldType) * oldCount;
  const int64_t newCount = PackedType(newType) ? 1 : components;
  const int64_t newStride = TypeSize(newType) * newCount;
  if (newStride > INT32_MAX || newCount > INT32_MAX) return false;

  const int64_t width = components > 4 ? components : 4;
  float stackRows[kBlockFloats];
  float* rows = stackRows;
  int64_t blockVertices = kBlockFloats / width;
  if (blockVertices == 0) {
    rows = static_cast<float*>(std::malloc(static_cast<size_t>(width) * sizeof(float)));
    if (rows == nullptr) return false;
    blockVertices = 1;
  }

  uint8_t* newData = oldData;
  if (newStride != oldStride) {
    newData = AllocArray(numVertices, newStride);
    if (newData == nullptr) {
      if (rows != stackRows) std::free(rows);
      return false;
    }
  }

  const bool direct = map == nullptr && ConvertScalar(oldType, newType, oldData, oldStride, newData, newStride,
                                                      oldCount, numVertices);
  for (int64_t first = direct ? numVertices : 0; first < numVertices; first += blockVertices) {
    const int64_t n = numVertices - first < blockVertices ? numVertices - first : blockVertices;
    DecodeRows(oldType, Run{oldData + first * oldStride, oldStride, oldCount, n}, rows, width);
    if (map != nullptr) {
      for (int64_t v = 0; v < n; ++v) {
        float* row = rows + v * width;
        for (int a = 0; a < 3; ++a) row[a] = (row[a] - map->m[a]) * map->s[a] + map->lo;
      }
    }
    EncodeRows(newType, Run{newData + first * newStride, newStride, newCount, n}, rows, width);
  }

  if (rows != stackRows) std::free(rows);
  if (newData != oldData) {
    FreeArray(oldData);
    SetStreamArray(stream, newData);
  }
  stream.type = static_cast<VertexDataType>(newType);
  stream.count = static_cast<int32_t>(newCount);
  stream.stride = static_cast<int32_t>(newStride);
  return true;
}

// Target range of packed positions per type: the range of the values the type decodes to.
bool PackRange(uint32_t type, float* lo, float* hi) {
  switch (type) {
    case kInt: *lo = -1073741824.0f; *hi = 1073741824.0f; return true;
    case kUnsignedShort: *lo = 0.0f; *hi = 65535.0f; return true;
    case kUByte4:
    case kUnsignedByte: *lo = 0.0f; *hi = 255.0f; return true;
    case kFixed16_16:
    case kShort: *lo = -32767.0f; *hi = 32767.0f; return true;
    // Dec3N decodes to fields / 511, so its positions live in -1..1 like the other normalised
    // types; packing into -511..511 would saturate every field.
    case kDec3N:
    case kShortNorm:
    case kByteNorm: *lo = -1.0f; *hi = 1.0f; return true;
    case kByte: *lo = -127.0f; *hi = 127.0f; return true;
    case kRGBA:
    case kARGB:
    case kARGBPacked: *lo = 0.0f; *hi = 1.0f; return true;
    default: return false;
  }
}

// -------------------------------------------------------------------------------- [toggle]

// Copies `n` values of `size` bytes from src (every srcStride) to dst (every dstStride).
template <int kSize>
void CopyFixed(uint8_t* dst, int64_t dstStride, const uint8_t* src, int64_t srcStride, int64_t n) {
  for (int64_t v = 0; v < n; ++v) std::memcpy(dst + v * dstStride, src + v * srcStride, kSize);
}

void CopyStrided(uint8_t* dst, int64_t dstStride, const uint8_t* src, int64_t srcStride, int64_t size,
                 int64_t n) {
  switch (size) {
    case 0: return;
    case 1: CopyFixed<1>(dst, dstStride, src, srcStride, n); return;
    case 2: CopyFixed<2>(dst, dstStride, src, srcStride, n); return;
    case 3: CopyFixed<3>(dst, dstStride, src, srcStride, n); return;
    case 4: CopyFixed<4>(dst, dstStride, src, srcStride, n); return;
    case 6: CopyFixed<6>(dst, dstStride, src, srcStride, n); return;
    case 8: CopyFixed<8>(dst, dstStride, src, srcStride, n); return;
    case 12: CopyFixed<12>(dst, dstStride, src, srcStride, n); return;
    case 16: CopyFixed<16>(dst, dstStride, src, srcStride, n); return;
    default:
      for (int64_t v = 0; v < n; ++v)
        std::memcpy(dst + v * dstStride, src + v * srcStride, static_cast<size_t>(size));
  }
}

// One attribute stream while storage is switched.
struct Placement {
  VertexStream* stream;
  uint8_t* array;   // its separate array (source or destination)
  int64_t stride;   // separate stride
  int64_t bytes;    // attribute bytes per vertex
  int64_t offset;   // offset inside the interleaved vertex
  bool placed;      // holds data in the interleaved vertex
};

// Fills `out` with the attribute streams in placing order: positions, normals, tangents,
// binormals, colours, UV sets, bone indices, bone weights. Returns how many.
int64_t ListStreams(SceneMesh& mesh, Placement* out) {
  int64_t n = 0;
  auto add = [&](VertexStream& s) { out[n++] = Placement{&s, nullptr, 0, StreamBytes(s), 0, false}; };
  add(mesh.positions);
  add(mesh.normals);
  add(mesh.tangents);
  add(mesh.binormals);
  add(mesh.colours);
  if (mesh.uvSets != nullptr)
    for (int32_t i = 0; i < mesh.numUVSets; ++i) add(mesh.uvSets[i]);
  add(mesh.boneIndices);
  add(mesh.boneWeights);
  return n;
}

void InterleavedToSeparate(SceneMesh& mesh, Placement* list, int64_t count) {
  const int64_t numVertices = mesh.numVertices;
  // Every attribute with a stride lies inside its vertex: the block holds numVertices vertices
  // of that stride. (The streams of one mesh share the stride; each is read with its own.)
  bool any = false;
  for (int64_t i = 0; i < count; ++i) {
    Placement& p = list[i];
    const VertexStream& s = *p.stream;
    if (s.stride == 0) continue;
    const uint64_t offset = StreamOffset(s);
    if (s.stride < 0 || p.bytes > s.stride || offset > static_cast<uint64_t>(s.stride - p.bytes)) return;
    p.stride = s.stride;
    p.offset = static_cast<int64_t>(offset);
    p.placed = p.bytes > 0;
    any = true;
  }
  if (!any) return;

  for (int64_t i = 0; i < count; ++i) {
    if (!list[i].placed) continue;
    list[i].array = AllocArray(numVertices, list[i].bytes);
    if (list[i].array == nullptr) {
      for (int64_t j = 0; j < i; ++j) FreeArray(list[j].array);
      return;
    }
  }

  const uint8_t* block = mesh.interleaved;
  for (int64_t first = 0; first < numVertices; first += kCopyBlockVertices) {
    const int64_t n = numVertices - first < kCopyBlockVertices ? numVertices - first : kCopyBlockVertices;
    for (int64_t i = 0; i < count; ++i) {
      const Placement& p = list[i];
      if (!p.placed) continue;
      CopyStrided(p.array + first * p.bytes, p.bytes, block + first * p.stride + p.offset, p.stride,
                  p.bytes, n);
    }
  }

  // In separate storage the data field is an owned array: streams without values hold none.
  for (int64_t i = 0; i < count; ++i) {
    Placement& p = list[i];
    p.stream->stride = static_cast<int32_t>(p.placed ? p.bytes : 0);
    SetStreamArray(*p.stream, p.array);
  }
  FreeArray(mesh.interleaved);
  mesh.interleaved = nullptr;
}

void SeparateToInterleaved(SceneMesh& mesh, Placement* list, int64_t count, int32_t alignment) {
  const int64_t numVertices = mesh.numVertices;
  int64_t valueBytes = 0;
  for (int64_t i = 0; i < count; ++i) {
    Placement& p = list[i];
    const VertexStream& s = *p.stream;
    // Without a stride, an array or a value there is nothing to place.
    if (s.stride == 0 || StreamArray(s) == nullptr || p.bytes == 0) continue;
    // A separate array holds numVertices values `stride` apart: the stride must cover a value.
    if (s.stride < p.bytes) return;
    p.array = StreamArray(s);
    p.stride = s.stride;
    p.placed = true;
    valueBytes += p.bytes;
  }
  if (valueBytes == 0) return;
  int64_t vertexSize = valueBytes;
  if (alignment > 1) vertexSize = (vertexSize + alignment - 1) / alignment * alignment;
  if (vertexSize > INT32_MAX) return;

  // Offsets: 4-byte values first, then 2-byte, then 1-byte; streams of an unknown type carry
  // no bytes and go last.
  int64_t offset = 0;
  static const int64_t kGroups[4] = {4, 2, 1, 0};
  for (int64_t group : kGroups) {
    for (int64_t i = 0; i < count; ++i) {
      Placement& p = list[i];
      const int64_t size = TypeSize(TypeNumber(p.stream->type));
      const bool inGroup = group != 0 ? size == group : (size != 4 && size != 2 && size != 1);
      if (!p.placed || !inGroup) continue;
      p.offset = offset;
      offset += p.bytes;
    }
  }

  uint8_t* block = AllocArray(numVertices, vertexSize);
  if (block == nullptr) return;

  const int64_t padding = vertexSize - valueBytes;
  for (int64_t first = 0; first < numVertices; first += kCopyBlockVertices) {
    const int64_t n = numVertices - first < kCopyBlockVertices ? numVertices - first : kCopyBlockVertices;
    uint8_t* dst = block + first * vertexSize;
    for (int64_t i = 0; i < count; ++i) {
      const Placement& p = list[i];
      if (!p.placed) continue;
      CopyStrided(dst + p.offset, vertexSize, p.array + first * p.stride, p.stride, p.bytes, n);
    }
    if (padding > 0)
      for (int64_t v = 0; v < n; ++v) std::memset(dst + v * vertexSize + valueBytes, 0, padding);
  }

  for (int64_t i = 0; i < count; ++i) {
    Placement& p = list[i];
    VertexStream& s = *p.stream;
    if (p.placed) {
      FreeArray(p.array);
      s.stride = static_cast<int32_t>(vertexSize);
      SetStreamOffset(s, static_cast<uintptr_t>(p.offset));
    } else {
      // A stream that places nothing is absent from the vertex; an array it still owned would
      // otherwise be lost and then read as an offset.
      FreeArray(StreamArray(s));
      SetStreamOffset(s, 0);
      s.stride = 0;
    }
  }
  mesh.interleaved = block;
}

}  // namespace

// --------------------------------------------------------------------------------- [codec]

Vec4 DecodeVertexValue(VertexDataType type, const void* source, int32_t count) {
  float c[4] = {0.0f, 0.0f, 0.0f, 1.0f};
  const uint32_t t = TypeNumber(type);
  if (source != nullptr && KnownType(t) && count > 0) {
    // One packed word, or at most four scalars.
    const int64_t values = PackedType(t) ? 1 : (count < 4 ? count : 4);
    uint8_t* bytes = static_cast<uint8_t*>(const_cast<void*>(source));
    DecodeRows(t, Run{bytes, 0, values, 1}, c, 4);
  }
  return Vec4(c[0], c[1], c[2], c[3]);
}

void EncodeVertexValue(VertexDataType type, void* destination, int32_t count, const float* components) {
  const uint32_t t = TypeNumber(type);
  if (destination == nullptr || components == nullptr || !KnownType(t) || count <= 0) return;
  uint8_t* bytes = static_cast<uint8_t*>(destination);
  if (PackedType(t)) {
    float c[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    for (int32_t i = 0; i < count && i < 4; ++i) c[i] = components[i];
    EncodeRows(t, Run{bytes, 0, 1, 1}, c, 4);
  } else {
    EncodeRows(t, Run{bytes, 0, count, 1}, components, count);
  }
}

// ------------------------------------------------------------------------------- [convert]

void ConvertStreamType(VertexStream& stream, int32_t numVertices, VertexDataType newType) {
  ConvertStream(stream, numVertices, TypeNumber(newType), nullptr);
}

int32_t PackPositions(SceneMesh& mesh, VertexDataType newType) {
  Mat4Identity(mesh.unpackMatrix);
  if (mesh.numVertices <= 0) return 0;
  const uint32_t t = TypeNumber(newType);
  float lo = 0.0f;
  float hi = 0.0f;
  if (mesh.interleaved != nullptr || !PackRange(t, &lo, &hi)) return 1;

  VertexStream& positions = mesh.positions;
  const uint32_t oldType = TypeNumber(positions.type);
  uint8_t* data = StreamArray(positions);
  if (data == nullptr || !KnownType(oldType) || positions.count <= 0 ||
      positions.stride < StreamBytes(positions))
    return 1;

  // The box around the positions, each decoded in its own type.
  float m[3];
  float M[3];
  for (int32_t v = 0; v < mesh.numVertices; ++v) {
    const Vec4 p = DecodeVertexValue(positions.type, data + static_cast<int64_t>(v) * positions.stride,
                                     positions.count);
    const float c[3] = {p.x, p.y, p.z};
    for (int a = 0; a < 3; ++a) {
      if (v == 0 || c[a] < m[a]) m[a] = c[a];
      if (v == 0 || c[a] > M[a]) M[a] = c[a];
    }
  }

  // An axis without extent (a flat mesh, a single vertex) keeps scale 1: every position on it
  // packs to lo and unpacks to m.
  AxisMap map;
  map.lo = lo;
  for (int a = 0; a < 3; ++a) {
    map.m[a] = m[a];
    map.s[a] = M[a] > m[a] ? (hi - lo) / (M[a] - m[a]) : 1.0f;
  }

  if (!ConvertStream(positions, mesh.numVertices, t, &map)) return 1;

  Mat4 toZero;
  Mat4 scale;
  Mat4 toBox;
  Mat4FromTranslation(toZero, -lo, -lo, -lo);
  Mat4FromScaling(scale, 1.0f / map.s[0], 1.0f / map.s[1], 1.0f / map.s[2]);
  Mat4FromTranslation(toBox, m[0], m[1], m[2]);
  Mat4 unpack;
  Mat4Concat(unpack, toZero, scale);
  Mat4Concat(mesh.unpackMatrix, unpack, toBox);
  return 0;
}

// -------------------------------------------------------------------------------- [toggle]

void ToggleInterleaved(SceneMesh& mesh, int32_t alignment) {
  if (mesh.numVertices <= 0) return;
  const int64_t uvSets = mesh.uvSets != nullptr && mesh.numUVSets > 0 ? mesh.numUVSets : 0;
  Placement* list = static_cast<Placement*>(std::malloc(static_cast<size_t>(uvSets + 7) * sizeof(Placement)));
  if (list == nullptr) return;
  const int64_t count = ListStreams(mesh, list);
  if (mesh.interleaved != nullptr)
    InterleavedToSeparate(mesh, list, count);
  else
    SeparateToInterleaved(mesh, list, count, alignment);
  std::free(list);
}

// -------------------------------------------------------------------------------- [expand]

void ExpandIndices(SceneMesh& mesh) {
  uint8_t* const block = mesh.interleaved;
  const int64_t vertexSize = mesh.positions.stride;
  if (block == nullptr || mesh.numVertices <= 0 || vertexSize <= 0) return;

  // The new block has the vertex size of the positions: every other attribute must share it.
  const VertexStream* fixed[] = {&mesh.normals, &mesh.tangents,    &mesh.binormals,
                                 &mesh.colours, &mesh.boneIndices, &mesh.boneWeights};
  for (const VertexStream* s : fixed)
    if (s->stride != 0 && s->stride != vertexSize) return;
  for (int32_t i = 0; mesh.uvSets != nullptr && i < mesh.numUVSets; ++i)
    if (mesh.uvSets[i].stride != 0 && mesh.uvSets[i].stride != vertexSize) return;

  const int64_t n = MeshIndexCount(mesh);
  if (n <= 0) return;

  // Indices lie back to back: 16-bit for UnsignedShort, else 32-bit (a type of 4-byte values).
  VertexStream& faces = mesh.faces;
  const uint8_t* indices = StreamArray(faces);
  const uint32_t faceType = TypeNumber(faces.type);
  const int64_t indexSize = faceType == kUnsignedShort ? 2 : (TypeSize(faceType) == 4 ? 4 : 0);
  if (indices == nullptr || indexSize == 0) return;

  uint8_t* expanded = AllocArray(n, vertexSize);
  if (expanded == nullptr) return;
  const uint64_t numVertices = static_cast<uint64_t>(mesh.numVertices);
  for (int64_t i = 0; i < n; ++i) {
    uint64_t index;
    if (indexSize == 2) {
      uint16_t v;
      std::memcpy(&v, indices + i * 2, 2);
      index = v;
    } else {
      uint32_t v;
      std::memcpy(&v, indices + i * 4, 4);
      index = v;  // a negative 32-bit index reads as a large one and is refused below
    }
    if (index >= numVertices) {
      FreeArray(expanded);
      return;
    }
    std::memcpy(expanded + i * vertexSize, block + index * vertexSize, static_cast<size_t>(vertexSize));
  }

  FreeArray(mesh.interleaved);
  mesh.interleaved = expanded;
  mesh.numVertices = static_cast<int32_t>(n);
  FreeArray(faces.data);
  SetStreamArray(faces, nullptr);
  faces.count = 0;
  faces.stride = 0;
}
