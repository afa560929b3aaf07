// QORTMath: the toolkit's single-precision vector, matrix and quaternion library.
//
// What it is
//   Plain value types Vec2, Vec3, Vec4, Mat3, Mat4 and Quaternion, packed floats with no padding,
//   so arrays of them can be read straight from scene data and uploaded to GL uniforms unchanged.
//   Free functions on matrices, 3-vectors and quaternions (Mat4Concat, QuatSlerp, ...) write into
//   a caller-supplied output; the scene module evaluates node transforms with them.
//
// Layout
//   Element (row r, column c) of a Mat4 is float f[4c + r] (column-major, as GL takes it); of a
//   Mat3, f[3c + r]. A transform acting on column vectors keeps its translation in f[12..14]; an
//   affine matrix has f[3] = f[7] = f[11] = 0 and f[15] = 1. Quaternions are (x, y, z, w) with
//   the scalar last; the identity is (0, 0, 0, 1). Angles are radians.
//
// Two multiplication conventions, opposite in operand order
//   A * B (class product)      ordinary product: result(r,c) = sum_k A(r,k) B(k,c); on a column
//                              vector B acts first, then A.
//   Mat4Concat(out, A, B)      out = B * A: A acts first, then B ("A then B").
//   Vec4 * Mat4, Vec3 * Mat3   the vector is a row: result[c] = sum_r v[r] M(r,c).
//   Mat4 * Vec4                the vector is a column: result[r] = sum_c M(r,c) v[c].
//
// How to use
//   Mat4 w = parentWorld * Mat4::Translate(1, 0, 0);        // translate in the node's space
//   Mat4 m; Mat4FromScaling(m, 2, 2, 2); Mat4Concat(m, m, t); // scale, then t
//
// What it does not do
//   A default-constructed vector or matrix holds no defined values: assign before reading.
//   Nothing allocates, nothing is virtual, nothing throws. Normalising a zero-length Vec3 divides
//   by zero (callers pass non-zero vectors); QuatNormalise leaves a zero quaternion alone.
//   No double-precision types, no SIMD types in the interface.
//
// Sections: [scalars] [Vec2] [Vec3] [Vec4] [Quaternion] [Mat3] [Mat4] [free functions]
//           [inline definitions]
#ifndef MOX_MATH_QORTMATH_H
#define MOX_MATH_QORTMATH_H

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

// Forces inlining of the larger per-frame functions that the compiler would otherwise call.
#if defined(__GNUC__)
#define MOX_MATH_INLINE inline __attribute__((always_inline))
#else
#define MOX_MATH_INLINE inline
#endif

// SSE2 paths (x86-64 always has it) give the same results as the plain code; MOX_MATH_NO_SSE
// selects the plain code, which the tests build too.
#if (defined(__SSE2__) || defined(__x86_64__)) && !defined(MOX_MATH_NO_SSE)
#include <emmintrin.h>  // 4-wide float and 2-wide double arithmetic
#define MOX_MATH_SSE 1
#endif

// ---------------------------------------------------------------------------------------------
// [scalars] Each is computed in double precision and rounded to float.
// ---------------------------------------------------------------------------------------------
inline float MathSin(float a) { return static_cast<float>(std::sin(static_cast<double>(a))); }
inline float MathCos(float a) { return static_cast<float>(std::cos(static_cast<double>(a))); }
inline float MathTan(float a) { return static_cast<float>(std::tan(static_cast<double>(a))); }
inline float MathACos(float a) { return static_cast<float>(std::acos(static_cast<double>(a))); }
inline float MathAbs(float a) { return std::fabs(a); }  // exact in any precision
// A correctly rounded float square root equals the double one rounded to float (53 >= 2*24 + 2
// bits), so the single-precision instruction gives the same result faster.
inline float MathSqrt(float a) { return std::sqrt(a); }
inline float MathFmod(float a, float b) {
  return static_cast<float>(std::fmod(static_cast<double>(a), static_cast<double>(b)));
}

constexpr double kMathPiDouble = 3.14159265358979323846;  // for code that works in double
constexpr float kMathPi = float(kMathPiDouble);
constexpr float kMathHalfPi = 1.5707964f;  // the quarter turn used by the rotated projections

struct Vec3;
struct Vec4;
struct Mat3;
struct Mat4;

// ---------------------------------------------------------------------------------------------
// [Vec2]
// ---------------------------------------------------------------------------------------------
struct Vec2 {
  float x, y;

  Vec2() = default;
  Vec2(float x_, float y_) : x(x_), y(y_) {}
  explicit Vec2(const float* p) : x(p[0]), y(p[1]) {}  // two consecutive floats

  float* ptr() { return &x; }
  const float* ptr() const { return &x; }
};

// ---------------------------------------------------------------------------------------------
// [Vec3]
// ---------------------------------------------------------------------------------------------
struct Vec3 {
  float x, y, z;

  Vec3() = default;
  Vec3(float x_, float y_, float z_) : x(x_), y(y_), z(z_) {}
  explicit Vec3(const float* p) : x(p[0]), y(p[1]), z(p[2]) {}  // three consecutive floats
  explicit Vec3(const Vec4& v);                                 // x, y, z; w dropped

  float* ptr() { return &x; }
  const float* ptr() const { return &x; }
  float& operator[](int i) { return (&x)[i]; }
  const float& operator[](int i) const { return (&x)[i]; }

  Vec3 operator+(const Vec3& b) const { return Vec3(x + b.x, y + b.y, z + b.z); }
  Vec3 operator-(const Vec3& b) const { return Vec3(x - b.x, y - b.y, z - b.z); }
  Vec3 operator*(float s) const { return Vec3(x * s, y * s, z * s); }
  Vec3 operator/(float s) const { return Vec3(x / s, y / s, z / s); }
  Vec3 operator-() const { return *this * -1.0f; }  // v x -1
  Vec3& operator+=(const Vec3& b) { x += b.x; y += b.y; z += b.z; return *this; }
  Vec3& operator-=(const Vec3& b) { x -= b.x; y -= b.y; z -= b.z; return *this; }
  Vec3& operator*=(float s) { x *= s; y *= s; z *= s; return *this; }
  Vec3& operator/=(float s) { x /= s; y /= s; z /= s; return *this; }
  bool operator==(const Vec3& b) const { return x == b.x && y == b.y && z == b.z; }
  bool operator!=(const Vec3& b) const { return !(*this == b); }

  Vec3 operator*(const Mat3& m) const;  // row vector times matrix
  Vec3& operator*=(const Mat3& m);      // v := v * m

  float Length() const { return MathSqrt(x * x + y * y + z * z); }
  float Dot(const Vec3& b) const { return x * b.x + y * b.y + z * b.z; }
  // (y b.z - z b.y, z b.x - x b.z, x b.y - y b.x)
  Vec3 Cross(const Vec3& b) const {
    return Vec3(y * b.z - z * b.y, z * b.x - x * b.z, x * b.y - y * b.x);
  }
  // Divides in place by the length and returns the vector. A zero vector gives NaNs.
  Vec3& Normalise() {
    const float len = Length();
    x /= len; y /= len; z /= len;
    return *this;
  }
  Vec3 Normalised() const { Vec3 r(*this); return r.Normalise(); }
};

inline Vec3 operator*(float s, const Vec3& v) { return v * s; }

// ---------------------------------------------------------------------------------------------
// [Vec4]
// ---------------------------------------------------------------------------------------------
struct Vec4 {
  float x, y, z, w;

  Vec4() = default;
  Vec4(float x_, float y_, float z_, float w_) : x(x_), y(y_), z(z_), w(w_) {}
  Vec4(const Vec3& v, float w_) : x(v.x), y(v.y), z(v.z), w(w_) {}
  explicit Vec4(const float* p) : x(p[0]), y(p[1]), z(p[2]), w(p[3]) {}

  float* ptr() { return &x; }
  const float* ptr() const { return &x; }
  float& operator[](int i) { return (&x)[i]; }
  const float& operator[](int i) const { return (&x)[i]; }

  Vec4 operator+(const Vec4& b) const { return Vec4(x + b.x, y + b.y, z + b.z, w + b.w); }
  Vec4 operator-(const Vec4& b) const { return Vec4(x - b.x, y - b.y, z - b.z, w - b.w); }
  Vec4 operator*(float s) const { return Vec4(x * s, y * s, z * s, w * s); }
  Vec4 operator-() const { return *this * -1.0f; }
  Vec4& operator*=(float s) { x *= s; y *= s; z *= s; w *= s; return *this; }
  bool operator==(const Vec4& b) const { return x == b.x && y == b.y && z == b.z && w == b.w; }
  bool operator!=(const Vec4& b) const { return !(*this == b); }

  Vec4 operator*(const Mat4& m) const;  // row vector times matrix
  Vec4& operator*=(const Mat4& m);      // v := v * m
};

inline Vec3::Vec3(const Vec4& v) : x(v.x), y(v.y), z(v.z) {}

// ---------------------------------------------------------------------------------------------
// [Quaternion] (x, y, z) vector part, w scalar part.
// ---------------------------------------------------------------------------------------------
struct Quaternion {
  float x, y, z, w;

  Quaternion() = default;
  Quaternion(float x_, float y_, float z_, float w_) : x(x_), y(y_), z(z_), w(w_) {}
  explicit Quaternion(const float* p) : x(p[0]), y(p[1]), z(p[2]), w(p[3]) {}

  float* ptr() { return &x; }
  const float* ptr() const { return &x; }
  bool operator==(const Quaternion& b) const {
    return x == b.x && y == b.y && z == b.z && w == b.w;
  }
  bool operator!=(const Quaternion& b) const { return !(*this == b); }
};

// ---------------------------------------------------------------------------------------------
// [Mat3] 9 floats, column-major: element (r, c) is f[3c + r].
// ---------------------------------------------------------------------------------------------
struct Mat3 {
  float f[9];

  Mat3() = default;
  explicit Mat3(const float* p) { std::memcpy(f, p, sizeof f); }
  explicit Mat3(const Mat4& m);  // upper-left 3x3: elements 0, 1, 2, 4, 5, 6, 8, 9, 10

  float* ptr() { return f; }
  const float* ptr() const { return f; }
  float& operator[](int i) { return f[i]; }
  const float& operator[](int i) const { return f[i]; }
  float& operator()(int r, int c) { return f[3 * c + r]; }
  const float& operator()(int r, int c) const { return f[3 * c + r]; }

  Mat3 operator*(const Mat3& b) const;  // ordinary product, b acts first on a column vector
  Mat3 Transpose() const;

  static Mat3 Identity();
  // The upper-left 3x3 of Mat4::RotX / RotY / RotZ.
  static Mat3 RotX(float a);
  static Mat3 RotY(float a);
  static Mat3 RotZ(float a);
};

// ---------------------------------------------------------------------------------------------
// [Mat4] 16 floats, column-major: element (r, c) is f[4c + r]; translation in f[12..14].
// ---------------------------------------------------------------------------------------------
struct Mat4 {
  float f[16];

  Mat4() = default;
  // The floats in storage order: the first four are column 0.
  Mat4(float m0, float m1, float m2, float m3, float m4, float m5, float m6, float m7, float m8,
       float m9, float m10, float m11, float m12, float m13, float m14, float m15)
      : f{m0, m1, m2, m3, m4, m5, m6, m7, m8, m9, m10, m11, m12, m13, m14, m15} {}
  explicit Mat4(const float* p) { std::memcpy(f, p, sizeof f); }  // 16 floats, storage order

  float* ptr() { return f; }
  const float* ptr() const { return f; }
  float& operator[](int i) { return f[i]; }
  const float& operator[](int i) const { return f[i]; }
  float& operator()(int r, int c) { return f[4 * c + r]; }
  const float& operator()(int r, int c) const { return f[4 * c + r]; }
  bool operator==(const Mat4& b) const {
    for (int i = 0; i < 16; ++i)
      if (f[i] != b.f[i]) return false;
    return true;
  }
  bool operator!=(const Mat4& b) const { return !(*this == b); }

  // Ordinary product: result(r,c) = sum_k (*this)(r,k) b(k,c); b acts first on a column vector.
  Mat4 operator*(const Mat4& b) const;
  Mat4& operator*=(const Mat4& b) { return *this = *this * b; }
  // Column-vector product: result[r] = sum_c (*this)(r,c) v[c].
  Vec4 operator*(const Vec4& v) const;

  static Mat4 Identity();
  static Mat4 Scale(float x, float y, float z);      // diagonal x, y, z, 1
  static Mat4 Scale(const Vec3& s) { return Scale(s.x, s.y, s.z); }
  static Mat4 Translate(float x, float y, float z);  // identity with f[12..14] = x, y, z
  static Mat4 Translate(const Vec3& t) { return Translate(t.x, t.y, t.z); }
  static Mat4 RotX(float a);  // f5 = cos a, f6 = -sin a, f9 = sin a, f10 = cos a
  static Mat4 RotY(float a);  // f0 = cos a, f2 = sin a, f8 = -sin a, f10 = cos a
  static Mat4 RotZ(float a);  // f0 = cos a, f1 = -sin a, f4 = sin a, f5 = cos a
  // View matrix. Right-handed: the camera looks down its -Z axis. Rows 0..2 of the rotation are
  // s = normalised(up) x f, u = f x s and f (f = eye - target, normalised; target - eye for the
  // left-handed form); the translation is the rotation applied to -eye. s is not renormalised,
  // so up should be perpendicular to the viewing direction for an orthonormal result.
  static Mat4 LookAt(const Vec3& eye, const Vec3& target, const Vec3& up, bool rightHanded);

  // M := M * Translate(v): f[12 + r] += M(r,0) v.x + M(r,1) v.y + M(r,2) v.z, r = 0..3.
  Mat4& AppendTranslation(const Vec3& v);
  // Inverse of the affine part, computed in float. The result for a matrix whose 3x3
  // determinant is exactly 0 is the identity.
  Mat4 Inverse() const;
  Mat4 Transpose() const;
};

// ---------------------------------------------------------------------------------------------
// [free functions] Each writes into a caller-supplied output.
// ---------------------------------------------------------------------------------------------
void Mat4Identity(Mat4& out);
// out := A then B, i.e. out(r,c) = sum_k B(r,k) A(k,c). out may be the same matrix as A or B.
void Mat4Concat(Mat4& out, const Mat4& a, const Mat4& b);
void Mat4FromTranslation(Mat4& out, float x, float y, float z);
void Mat4FromScaling(Mat4& out, float x, float y, float z);
void Mat4FromRotX(Mat4& out, float a);
void Mat4FromRotY(Mat4& out, float a);
void Mat4FromRotZ(Mat4& out, float a);
void Mat4Transpose(Mat4& out, const Mat4& in);  // out may be in
// Inverse of an affine matrix, with the 3x3 determinant summed in double precision. A singular
// input (determinant 0, or negligible against the size of its terms) leaves out untouched and
// returns false; a caller inverting in place keeps its matrix. out may be in.
bool Mat4InverseAffine(Mat4& out, const Mat4& in);
// Inverse of a general 4x4 matrix, column by column through SolveLinearSystem. Returns false and
// leaves out untouched when the matrix is singular. out may be in.
bool Mat4InverseFull(Mat4& out, const Mat4& in);
// Solves n linear equations by recursive Gaussian elimination. rows[i] points at n + 1 floats:
// the right-hand side first, then the coefficients of unknowns 0..n-1, so that equation i reads
// rows[i][1] x0 + ... + rows[i][n] x(n-1) = rows[i][0]. A row with a non-zero coefficient for the
// last unknown (the largest in magnitude) is swapped into the last place, the last unknown is
// eliminated from the other rows, and the first n - 1 rows (now n floats each) are solved the
// same way. The row pointers are swapped and the rows changed in place. Writes result[0..n-1]
// and returns true; returns false for a singular system (no row with a non-zero coefficient for
// some unknown), result then undefined.
bool SolveLinearSystem(float* result, float** rows, int n);

// Free-function look-at matrices, as Mat4::LookAt.
void Mat4LookAtLH(Mat4& out, const Vec3& eye, const Vec3& target, const Vec3& up);
void Mat4LookAtRH(Mat4& out, const Vec3& eye, const Vec3& target, const Vec3& up);
// Perspective projections, fovY the vertical field of view. RH maps depth to -1..1 (f10 =
// (n + f)/(n - f), f11 = -1, f14 = 2nf/(n - f)); LH maps depth to 0..1 (f10 = f/(f - n), f11 = 1,
// f14 = -nf/(f - n)). With rotate set the aspect is inverted and a quarter turn about Z is
// applied after the projection (+pi/2 for RH, -pi/2 for LH), for a display mounted sideways.
void Mat4PerspectiveLH(Mat4& out, float fovY, float aspect, float nearZ, float farZ, bool rotate);
void Mat4PerspectiveRH(Mat4& out, float fovY, float aspect, float nearZ, float farZ, bool rotate);
// Orthographic projections of a width x height view centred on the axis, depth as above, with
// the same optional quarter turn.
void Mat4OrthoLH(Mat4& out, float width, float height, float nearZ, float farZ, bool rotate);
void Mat4OrthoRH(Mat4& out, float width, float height, float nearZ, float farZ, bool rotate);

float Vec3Dot(const Vec3& a, const Vec3& b);
void Vec3Cross(Vec3& out, const Vec3& a, const Vec3& b);  // out may be a or b
void Vec3Normalised(Vec3& out, const Vec3& in);
float Vec3Length(const Vec3& v);
void Vec3Lerp(Vec3& out, const Vec3& a, const Vec3& b, float t);  // a + (b - a) t

void QuatIdentity(Quaternion& q);
// (axis sin(angle/2), cos(angle/2)), normalised.
void QuatFromAxisAngle(Quaternion& q, const Vec3& axis, float angle);
// angle = 2 acos(w); axis = (x, y, z) / sqrt(1 - w^2), or (x, y, z) when that root is < 0.0005.
void QuatToAxisAngle(const Quaternion& q, Vec3& axis, float& angle);
// Hamilton product a b (applied to a vector: b first, then a), normalised. out may be a or b.
void QuatMultiply(Quaternion& out, const Quaternion& a, const Quaternion& b);
// Spherical interpolation from q1 (t = 0) to q2 (t = 1) along the shorter arc, normalised. t
// outside 0..1 gives the identity; q1 and q2 (or -q2) coinciding give q1.
void QuatSlerp(Quaternion& out, const Quaternion& q1, const Quaternion& q2, float t);
void QuatNormalise(Quaternion& q);  // divides by the length; a zero quaternion stays as it is
// Rotation matrix of q, which is used as it is (not normalised):
//   f0 = 1-2y²-2z²  f1 = 2xy-2zw    f2 = 2xz+2yw
//   f4 = 2xy+2zw    f5 = 1-2x²-2z²  f6 = 2yz-2xw
//   f8 = 2xz-2yw    f9 = 2yz+2xw    f10 = 1-2x²-2y²   f15 = 1, others 0.
void QuatToMat4(Mat4& out, const Quaternion& q);

// The eight corners of the axis-aligned box around count points of 3 floats. Point i is read at
// base + (first + i) * stride bytes. Corner index bits: 4 = maximum x, 2 = maximum y, 1 = maximum
// z (corner 0 is the minimum, corner 7 the maximum). count <= 0 gives eight corners at the origin.
void BoxCorners(Vec3* box, int first, int count, const void* base, int stride);
// Transforms the eight corners by matrix (as column points with w = 1, into clip space) and
// returns whether the box can be visible: false only when all corners lie beyond the same plane
// of the clip volume -w <= x, y, z <= w. needsClipping (may be null) is set when the box is
// visible but not wholly inside the volume.
bool BoxVisible(const Vec3* corners, const Mat4& matrix, bool* needsClipping);
// Transforms count points of 3 floats, read every inStride bytes, as column points with w = 1
// (out = matrix * (p, 1), xyz kept, no division by w), writing 3 floats every outStride bytes.
// In-place use (out == in with equal strides) is allowed.
void TransformPoints(void* out, int outStride, const void* in, int inStride, const Mat4& matrix,
                     int count);

// ---------------------------------------------------------------------------------------------
// [inline definitions] The per-frame paths: products, concatenation, inverse, slerp.
// ---------------------------------------------------------------------------------------------
namespace mox_math_detail {
#if defined(MOX_MATH_SSE)
// Column c of out = sum_k (column k of a) * b(k, c), summed k = 0..3 in order: the rounding is
// that of the plain formula. a is read whole before anything is written and column c of b just
// before column c of out, so out may be a or b.
inline __m128 MulColumn(__m128 a0, __m128 a1, __m128 a2, __m128 a3, const float* bc) {
  __m128 r = _mm_mul_ps(a0, _mm_set1_ps(bc[0]));
  r = _mm_add_ps(r, _mm_mul_ps(a1, _mm_set1_ps(bc[1])));
  r = _mm_add_ps(r, _mm_mul_ps(a2, _mm_set1_ps(bc[2])));
  return _mm_add_ps(r, _mm_mul_ps(a3, _mm_set1_ps(bc[3])));
}
inline void Mul(float* out, const float* a, const float* b) {
  const __m128 a0 = _mm_loadu_ps(a), a1 = _mm_loadu_ps(a + 4);
  const __m128 a2 = _mm_loadu_ps(a + 8), a3 = _mm_loadu_ps(a + 12);
  _mm_storeu_ps(out, MulColumn(a0, a1, a2, a3, b));
  _mm_storeu_ps(out + 4, MulColumn(a0, a1, a2, a3, b + 4));
  _mm_storeu_ps(out + 8, MulColumn(a0, a1, a2, a3, b + 8));
  _mm_storeu_ps(out + 12, MulColumn(a0, a1, a2, a3, b + 12));
}
#else
// out = a * b, out may be a or b.
inline void Mul(float* out, const float* a, const float* b) {
  float t[16];
  for (int c = 0; c < 4; ++c)
    for (int r = 0; r < 4; ++r)
      t[4 * c + r] = a[r] * b[4 * c] + a[4 + r] * b[4 * c + 1] + a[8 + r] * b[4 * c + 2] +
                     a[12 + r] * b[4 * c + 3];
  std::memcpy(out, t, sizeof t);
}
#endif
}  // namespace mox_math_detail

inline Mat4 Mat4::operator*(const Mat4& b) const {
  Mat4 r;
  mox_math_detail::Mul(r.f, f, b.f);
  return r;
}

inline void Mat4Concat(Mat4& out, const Mat4& a, const Mat4& b) {
  mox_math_detail::Mul(out.f, b.f, a.f);
}

inline Vec4 Mat4::operator*(const Vec4& v) const {
  return Vec4(f[0] * v.x + f[4] * v.y + f[8] * v.z + f[12] * v.w,
              f[1] * v.x + f[5] * v.y + f[9] * v.z + f[13] * v.w,
              f[2] * v.x + f[6] * v.y + f[10] * v.z + f[14] * v.w,
              f[3] * v.x + f[7] * v.y + f[11] * v.z + f[15] * v.w);
}

inline Vec4 Vec4::operator*(const Mat4& m) const {
  const float* f = m.f;
  return Vec4(x * f[0] + y * f[1] + z * f[2] + w * f[3],
              x * f[4] + y * f[5] + z * f[6] + w * f[7],
              x * f[8] + y * f[9] + z * f[10] + w * f[11],
              x * f[12] + y * f[13] + z * f[14] + w * f[15]);
}
inline Vec4& Vec4::operator*=(const Mat4& m) { return *this = *this * m; }

inline Vec3 Vec3::operator*(const Mat3& m) const {
  const float* f = m.f;
  return Vec3(x * f[0] + y * f[1] + z * f[2], x * f[3] + y * f[4] + z * f[5],
              x * f[6] + y * f[7] + z * f[8]);
}
inline Vec3& Vec3::operator*=(const Mat3& m) { return *this = *this * m; }

inline Mat4 Mat4::Identity() {
  return Mat4(1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1);
}
inline Mat4 Mat4::Scale(float x, float y, float z) {
  return Mat4(x, 0, 0, 0, 0, y, 0, 0, 0, 0, z, 0, 0, 0, 0, 1);
}
inline Mat4 Mat4::Translate(float x, float y, float z) {
  return Mat4(1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, x, y, z, 1);
}
inline void Mat4Identity(Mat4& out) { out = Mat4::Identity(); }
inline void Mat4FromTranslation(Mat4& out, float x, float y, float z) {
  out = Mat4::Translate(x, y, z);
}
inline void Mat4FromScaling(Mat4& out, float x, float y, float z) { out = Mat4::Scale(x, y, z); }

inline Mat4& Mat4::AppendTranslation(const Vec3& v) {
  for (int r = 0; r < 4; ++r) f[12 + r] += f[r] * v.x + f[4 + r] * v.y + f[8 + r] * v.z;
  return *this;
}

namespace mox_math_detail {
// Look-at rows s, u, f and the translation as the rotation applied to -eye.
inline void LookAt(float* o, const Vec3& eye, const Vec3& target, const Vec3& up, bool rh) {
  Vec3 fw = rh ? eye - target : target - eye;
  fw.Normalise();
  const Vec3 s = up.Normalised().Cross(fw);
  const Vec3 u = fw.Cross(s);
  const Vec3 e = -eye;
  o[0] = s.x; o[4] = s.y; o[8] = s.z;
  o[1] = u.x; o[5] = u.y; o[9] = u.z;
  o[2] = fw.x; o[6] = fw.y; o[10] = fw.z;
  o[3] = 0; o[7] = 0; o[11] = 0; o[15] = 1;
  // AppendTranslation(-eye) on a zero translation column; row 3 of the rotation is 0, so f15
  // stays 1.
  o[12] = s.x * e.x + s.y * e.y + s.z * e.z;
  o[13] = u.x * e.x + u.y * e.y + u.z * e.z;
  o[14] = fw.x * e.x + fw.y * e.y + fw.z * e.z;
}
}  // namespace mox_math_detail

inline Mat4 Mat4::LookAt(const Vec3& eye, const Vec3& target, const Vec3& up,
                         bool rightHanded) {
  Mat4 m;
  mox_math_detail::LookAt(m.f, eye, target, up, rightHanded);
  return m;
}
inline void Mat4LookAtLH(Mat4& out, const Vec3& eye, const Vec3& target, const Vec3& up) {
  mox_math_detail::LookAt(out.f, eye, target, up, false);
}
inline void Mat4LookAtRH(Mat4& out, const Vec3& eye, const Vec3& target, const Vec3& up) {
  mox_math_detail::LookAt(out.f, eye, target, up, true);
}

// Affine inverse. The six terms of the 3x3 determinant are formed in double precision and
// summed apart by sign, so that cancellation can be measured against the size of the terms:
//   +: m0 m5 m10, m4 m9 m2, m8 m1 m6      -: m8 m5 m2, m4 m1 m10, m0 m9 m6
// det = pos + neg; det = 0 or |det| < 1e-15 (pos - neg) counts as singular and out is left
// alone. Otherwise k = 1/det rounded to float, the 3x3 part is the cofactors times k and the
// translation -(m12 out(c0) + m13 out(c1) + m14 out(c2)). Notes on the arithmetic:
//  - the product of two floats is exact in double, so each term is the exact triple product
//    rounded once, whatever the order of its factors, and a negated factor negates it exactly;
//  - the sums use selects, not branches (the signs of random matrices are unpredictable), and
//    a tree, not a chain: the order of a sum of six doubles only moves the last double bit, far
//    below the float result;
//  - rows 0, 1, 2 of the cofactor matrix are the cross products c1 x c2, c2 x c0, c0 x c1 of the
//    columns, each element the same a*b - c*d of floats as written out element by element.
// Every input is read before the first output is written, so out may be in.
#if defined(MOX_MATH_SSE)
namespace mox_math_detail {
// p[0], p[1] as doubles. Reads p[0..3], which stays inside the matrix for the offsets used.
inline __m128d PairToDouble(const float* p) { return _mm_cvtps_pd(_mm_loadu_ps(p)); }
// Lanes of v picked by I (as _MM_SHUFFLE). The integer shuffle leaves v intact, so unlike
// shufps it needs no register copy first.
template <int I>
inline __m128 Pick(__m128 v) {
  return _mm_castsi128_ps(_mm_shuffle_epi32(_mm_castps_si128(v), I));
}
// Whether |det| >= 2^-49 size surely holds, decided on the bit patterns in integer registers so
// that the usual, clearly invertible matrix costs the vector units nothing more. For finite
// non-negative doubles the pattern read as an integer grows with the value, and pattern / 2^52
// lies within 0.09 below 1023 + log2(value) (equal at powers of two). Shifting out the sign bit
// doubles both sides: bits(|det|) + 49 * 2^52 >= bits(size) then gives
// |det| >= 2^-49.09 size > 1.6e-15 size. det must have a normal exponent below 0x7c0 (no 0,
// denormal, infinity or NaN; the bound also keeps the sum from overflowing).
inline bool ClearlyInvertible(double det, double size) {
  uint64_t d, s;
  std::memcpy(&d, &det, sizeof d);
  std::memcpy(&s, &size, sizeof s);
  d <<= 1;
  s <<= 1;
  return d - (uint64_t(1) << 53) < (uint64_t(0x7bf) << 53) && d + (uint64_t(49) << 53) >= s;
}
}  // namespace mox_math_detail

MOX_MATH_INLINE bool Mat4InverseAffine(Mat4& out, const Mat4& in) {
  using namespace mox_math_detail;
  const float* f = in.f;
  // The six terms in three pairs, each pair one multiply of three pair vectors; six of the
  // factor pairs are consecutive elements, converted straight from memory:
  //   p = (m0 m5 m10, m1 m6 m8)   q = (m0 m9 m6, m1 m10 m4)   h = (m2 m4 m9, -(m2 m5 m8))
  // q holds the negative terms negated: it is subtracted where the others are added.
  const __m128d x01 = PairToDouble(f), x12 = PairToDouble(f + 1), x45 = PairToDouble(f + 4);
  const __m128d x56 = PairToDouble(f + 5), x89 = PairToDouble(f + 8);
  const __m128d x910 = PairToDouble(f + 9);
  const __m128d p = _mm_mul_pd(_mm_mul_pd(x01, x56), _mm_shuffle_pd(x910, x89, 1));
  const __m128d q = _mm_mul_pd(_mm_mul_pd(x01, x910), _mm_shuffle_pd(x56, x45, 1));
  const __m128d h = _mm_mul_pd(_mm_mul_pd(_mm_unpackhi_pd(x12, x12), x45),
                               _mm_xor_pd(_mm_unpacklo_pd(x910, x89), _mm_set_pd(-0.0, 0.0)));
  // Lane sums (p+ + (-q)+) + h+ and (p- + (-q)-) + h-, then the two lanes. max(0, t) and
  // min(0, t) keep a NaN term (it is the second operand); the other select of each pair drops
  // it, which is harmless: one NaN in pos already makes det NaN. Zeros may enter with either
  // sign, which changes no sum except a zero one, and a zero det is singular either way.
  const __m128d z = _mm_setzero_pd();
  const __m128d pv = _mm_add_pd(_mm_sub_pd(_mm_max_pd(z, p), _mm_min_pd(z, q)), _mm_max_pd(z, h));
  const __m128d nv = _mm_add_pd(_mm_sub_pd(_mm_min_pd(p, z), _mm_max_pd(q, z)), _mm_min_pd(h, z));
  const __m128d pos = _mm_add_sd(pv, _mm_unpackhi_pd(pv, pv));
  const __m128d neg = _mm_add_sd(nv, _mm_unpackhi_pd(nv, nv));
  const __m128d det = _mm_add_sd(pos, neg);
  const double d = _mm_cvtsd_f64(det), size = _mm_cvtsd_f64(_mm_sub_sd(pos, neg));
  if (!ClearlyInvertible(d, size) && (d == 0.0 || std::fabs(d) < 1e-15 * size)) return false;
  // Cofactors. d_i = a * yzx(b) - yzx(a) * b is the cross product a x b turned to (z, x, y):
  // the same two products subtracted in the same order as written out element by element.
  const __m128 c0 = _mm_loadu_ps(f), c1 = _mm_loadu_ps(f + 4), c2 = _mm_loadu_ps(f + 8);
  const __m128 y0 = Pick<_MM_SHUFFLE(3, 0, 2, 1)>(c0), y1 = Pick<_MM_SHUFFLE(3, 0, 2, 1)>(c1);
  const __m128 y2 = Pick<_MM_SHUFFLE(3, 0, 2, 1)>(c2);
  const __m128 d0 = _mm_sub_ps(_mm_mul_ps(c1, y2), _mm_mul_ps(y1, c2));  // (o8, o0, o4, 0)
  const __m128 d1 = _mm_sub_ps(_mm_mul_ps(c2, y0), _mm_mul_ps(y2, c0));  // (o9, o1, o5, 0)
  // (o10, o2, o6, 0); the last lane is 0 - 0 only for finite m3, m7, so it is cleared.
  const __m128 d2 = _mm_and_ps(_mm_sub_ps(_mm_mul_ps(c0, y1), _mm_mul_ps(y0, c1)),
                               _mm_castsi128_ps(_mm_set_epi32(0, -1, -1, -1)));
  // The rows turned into columns 0, 1, 2 with a zero last element.
  const __m128 t0 = _mm_unpacklo_ps(d0, d1), t1 = _mm_unpackhi_ps(d0, d1);
  __m128 r0 = _mm_shuffle_ps(t0, d2, _MM_SHUFFLE(3, 1, 3, 2));
  __m128 r1 = _mm_shuffle_ps(t1, d2, _MM_SHUFFLE(3, 2, 1, 0));
  __m128 r2 = _mm_shuffle_ps(t0, d2, _MM_SHUFFLE(3, 0, 1, 0));
  // k in lanes 0..2 only: the zero last elements stay 0 even when k overflows to infinity.
  const __m128 kv = _mm_cvtpd_ps(_mm_div_sd(_mm_set_sd(1.0), det));  // (k, 0, 0, 0)
  const __m128 k = _mm_shuffle_ps(kv, kv, _MM_SHUFFLE(1, 0, 0, 0));
  r0 = _mm_mul_ps(r0, k);
  r1 = _mm_mul_ps(r1, k);
  r2 = _mm_mul_ps(r2, k);
  const __m128 c3 = _mm_loadu_ps(f + 12);
  const __m128 t = _mm_add_ps(_mm_add_ps(_mm_mul_ps(Pick<_MM_SHUFFLE(0, 0, 0, 0)>(c3), r0),
                                         _mm_mul_ps(Pick<_MM_SHUFFLE(1, 1, 1, 1)>(c3), r1)),
                              _mm_mul_ps(Pick<_MM_SHUFFLE(2, 2, 2, 2)>(c3), r2));
  _mm_storeu_ps(out.f, r0);
  _mm_storeu_ps(out.f + 4, r1);
  _mm_storeu_ps(out.f + 8, r2);
  _mm_storeu_ps(out.f + 12, _mm_xor_ps(t, _mm_set1_ps(-0.0f)));
  out.f[15] = 1.0f;
  return true;
}
#else
MOX_MATH_INLINE bool Mat4InverseAffine(Mat4& out, const Mat4& in) {
  const float m0 = in.f[0], m1 = in.f[1], m2 = in.f[2], m4 = in.f[4], m5 = in.f[5];
  const float m6 = in.f[6], m8 = in.f[8], m9 = in.f[9], m10 = in.f[10];
  const float m12 = in.f[12], m13 = in.f[13], m14 = in.f[14];
  const double d0 = m0, d1 = m1, d2 = m2, d4 = m4, d5 = m5, d6 = m6, d8 = m8, d9 = m9;
  const double d10 = m10;
  const double t0 = d0 * d5 * d10, t1 = d4 * d9 * d2, t2 = d8 * d1 * d6;
  const double t3 = -d8 * d5 * d2, t4 = -d4 * d1 * d10, t5 = -d0 * d9 * d6;
  // A term that is not >= 0 goes to the negative sum: a NaN term too, which makes det NaN (not
  // singular), as in the SSE path.
  const auto P = [](double t) { return t > 0.0 ? t : 0.0; };
  const auto N = [](double t) { return t >= 0.0 ? 0.0 : t; };
  const double pos = ((P(t0) + P(t1)) + (P(t2) + P(t3))) + (P(t4) + P(t5));
  const double neg = ((N(t0) + N(t1)) + (N(t2) + N(t3))) + (N(t4) + N(t5));
  const double det = pos + neg;
  if (det == 0.0 || std::fabs(det) < 1e-15 * (pos - neg)) return false;
  const float k = static_cast<float>(1.0 / det);
  const float o0 = (m5 * m10 - m9 * m6) * k;
  const float o1 = -(m1 * m10 - m9 * m2) * k;
  const float o2 = (m1 * m6 - m5 * m2) * k;
  const float o4 = -(m4 * m10 - m8 * m6) * k;
  const float o5 = (m0 * m10 - m8 * m2) * k;
  const float o6 = -(m0 * m6 - m4 * m2) * k;
  const float o8 = (m4 * m9 - m8 * m5) * k;
  const float o9 = -(m0 * m9 - m8 * m1) * k;
  const float o10 = (m0 * m5 - m4 * m1) * k;
  float* o = out.f;
  o[0] = o0; o[1] = o1; o[2] = o2; o[3] = 0.0f;
  o[4] = o4; o[5] = o5; o[6] = o6; o[7] = 0.0f;
  o[8] = o8; o[9] = o9; o[10] = o10; o[11] = 0.0f;
  o[12] = -(m12 * o0 + m13 * o4 + m14 * o8);
  o[13] = -(m12 * o1 + m13 * o5 + m14 * o9);
  o[14] = -(m12 * o2 + m13 * o6 + m14 * o10);
  o[15] = 1.0f;
  return true;
}
#endif

inline void QuatNormalise(Quaternion& q) {
  const float len = MathSqrt(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w);
  if (len == 0.0f) return;
  q.x /= len; q.y /= len; q.z /= len; q.w /= len;
}

inline void QuatIdentity(Quaternion& q) { q = Quaternion(0, 0, 0, 1); }

inline void QuatSlerp(Quaternion& out, const Quaternion& q1, const Quaternion& q2, float t) {
  if (t < 0.0f || t > 1.0f) {
    QuatIdentity(out);
    return;
  }
  float d = q1.w * q2.w + q1.x * q2.x + q1.y * q2.y + q1.z * q2.z;
  Quaternion b = q2;
  if (d < 0.0f) {  // the shorter arc: interpolate towards -q2
    b = Quaternion(-q2.x, -q2.y, -q2.z, -q2.w);
    d = -d;
  }
  const float a = MathACos(d < 1.0f ? d : 1.0f);
  if (a == 0.0f) {
    out = q1;
    return;
  }
  // The weights are sin((1 - t) a) / sin a and sin(t a) / sin a. The result is normalised, so
  // the common factor 1 / sin a cancels and is left out: the same quaternion to float rounding,
  // one sine and two divisions cheaper. Single-precision sines are within float rounding of
  // the double-computed ones and several times faster on this per-frame path.
  const float w1 = std::sin((1.0f - t) * a);
  const float w2 = std::sin(t * a);
  Quaternion r(q1.x * w1 + b.x * w2, q1.y * w1 + b.y * w2, q1.z * w1 + b.z * w2,
               q1.w * w1 + b.w * w2);
  QuatNormalise(r);
  out = r;
}

inline void QuatToMat4(Mat4& out, const Quaternion& q) {
  const float x = q.x, y = q.y, z = q.z, w = q.w;
  float* o = out.f;
  o[0] = 1.0f - 2.0f * y * y - 2.0f * z * z;
  o[1] = 2.0f * x * y - 2.0f * z * w;
  o[2] = 2.0f * x * z + 2.0f * y * w;
  o[3] = 0.0f;
  o[4] = 2.0f * x * y + 2.0f * z * w;
  o[5] = 1.0f - 2.0f * x * x - 2.0f * z * z;
  o[6] = 2.0f * y * z - 2.0f * x * w;
  o[7] = 0.0f;
  o[8] = 2.0f * x * z - 2.0f * y * w;
  o[9] = 2.0f * y * z + 2.0f * x * w;
  o[10] = 1.0f - 2.0f * x * x - 2.0f * y * y;
  o[11] = 0.0f;
  o[12] = 0.0f; o[13] = 0.0f; o[14] = 0.0f; o[15] = 1.0f;
}

inline float Vec3Dot(const Vec3& a, const Vec3& b) { return a.Dot(b); }
inline void Vec3Cross(Vec3& out, const Vec3& a, const Vec3& b) { out = a.Cross(b); }
inline void Vec3Normalised(Vec3& out, const Vec3& in) { out = in.Normalised(); }
inline float Vec3Length(const Vec3& v) { return v.Length(); }
inline void Vec3Lerp(Vec3& out, const Vec3& a, const Vec3& b, float t) {
  out = Vec3(a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t, a.z + (b.z - a.z) * t);
}

#endif  // MOX_MATH_QORTMATH_H
