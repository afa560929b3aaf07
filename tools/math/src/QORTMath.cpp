// QORTMath: the out-of-line part of the math library (rotations, inverses, projections,
// quaternion helpers, boxes, point transforms). The per-frame products live inline in the header.
#include "math/QORTMath.h"

#include <cstdint>
#include <utility>

// ---------------------------------------------------------------------------------------------
// Mat3
// ---------------------------------------------------------------------------------------------
Mat3::Mat3(const Mat4& m)
    : f{m.f[0], m.f[1], m.f[2], m.f[4], m.f[5], m.f[6], m.f[8], m.f[9], m.f[10]} {}

// Column c of the result is this matrix applied to column c of b, so for column vectors b acts
// first and this matrix second.
Mat3 Mat3::operator*(const Mat3& b) const {
  Mat3 r;
  for (int c = 0; c < 3; ++c)
    for (int row = 0; row < 3; ++row)
      r.f[3 * c + row] =
          f[row] * b.f[3 * c] + f[3 + row] * b.f[3 * c + 1] + f[6 + row] * b.f[3 * c + 2];
  return r;
}

Mat3 Mat3::Transpose() const {
  Mat3 r;
  for (int c = 0; c < 3; ++c)
    for (int row = 0; row < 3; ++row) r.f[3 * c + row] = f[3 * row + c];
  return r;
}

Mat3 Mat3::Identity() {
  Mat3 r;
  const float id[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  std::memcpy(r.f, id, sizeof id);
  return r;
}

// Built from the Mat4 versions by keeping their upper 3x3 part, so the sign convention of the
// angle is set in one place only.
Mat3 Mat3::RotX(float a) { return Mat3(Mat4::RotX(a)); }
Mat3 Mat3::RotY(float a) { return Mat3(Mat4::RotY(a)); }
Mat3 Mat3::RotZ(float a) { return Mat3(Mat4::RotZ(a)); }

// ---------------------------------------------------------------------------------------------
// Mat4 rotations, transpose, float inverse
// ---------------------------------------------------------------------------------------------
Mat4 Mat4::RotX(float a) {
  Mat4 m = Identity();
  const float c = MathCos(a), s = MathSin(a);
  // Elements are stored column by column, so f[6] is column 1, row 2. A positive angle turns +y
  // towards -z: at 90 degrees (0, 1, 0) becomes (0, 0, -1). RotY and RotZ use the same sense,
  // taking +x to +z and +x to -y.
  m.f[5] = c; m.f[6] = -s; m.f[9] = s; m.f[10] = c;
  return m;
}

Mat4 Mat4::RotY(float a) {
  Mat4 m = Identity();
  const float c = MathCos(a), s = MathSin(a);
  m.f[0] = c; m.f[2] = s; m.f[8] = -s; m.f[10] = c;
  return m;
}

Mat4 Mat4::RotZ(float a) {
  Mat4 m = Identity();
  const float c = MathCos(a), s = MathSin(a);
  m.f[0] = c; m.f[1] = -s; m.f[4] = s; m.f[5] = c;
  return m;
}

void Mat4FromRotX(Mat4& out, float a) { out = Mat4::RotX(a); }
void Mat4FromRotY(Mat4& out, float a) { out = Mat4::RotY(a); }
void Mat4FromRotZ(Mat4& out, float a) { out = Mat4::RotZ(a); }

Mat4 Mat4::Transpose() const {
  Mat4 r;
  for (int c = 0; c < 4; ++c)
    for (int row = 0; row < 4; ++row) r.f[4 * c + row] = f[4 * row + c];
  return r;
}

// Transpose builds a separate result before the assignment, so out and in may be the same matrix.
void Mat4Transpose(Mat4& out, const Mat4& in) { out = in.Transpose(); }

// Inverts an affine matrix: the upper 3x3 through its cofactors, then the translation. The bottom
// row is never read and is taken to be 0 0 0 1, so projections need Mat4InverseFull instead.
Mat4 Mat4::Inverse() const {
  const float* m = f;
  const float p[6] = {m[0] * m[5] * m[10], m[4] * m[9] * m[2],   m[8] * m[1] * m[6],
                      -m[8] * m[5] * m[2], -m[4] * m[1] * m[10], -m[0] * m[9] * m[6]};
  // The six terms of the 3x3 determinant are summed by sign, so positive and negative parts meet
  // in a single subtraction at the end.
  float pos = 0.0f, neg = 0.0f;
  for (float v : p) {
    if (v >= 0.0f)
      pos += v;
    else
      neg += v;
  }
  const float det = pos + neg;
  if (det == 0.0f) return Identity();  // no inverse: a harmless, finite stand-in
  const float k = 1.0f / det;
  Mat4 o;
  o.f[0] = (m[5] * m[10] - m[9] * m[6]) * k;
  o.f[1] = -(m[1] * m[10] - m[9] * m[2]) * k;
  o.f[2] = (m[1] * m[6] - m[5] * m[2]) * k;
  o.f[4] = -(m[4] * m[10] - m[8] * m[6]) * k;
  o.f[5] = (m[0] * m[10] - m[8] * m[2]) * k;
  o.f[6] = -(m[0] * m[6] - m[4] * m[2]) * k;
  o.f[8] = (m[4] * m[9] - m[8] * m[5]) * k;
  o.f[9] = -(m[0] * m[9] - m[8] * m[1]) * k;
  o.f[10] = (m[0] * m[5] - m[4] * m[1]) * k;
  // The new translation is the old one taken through the inverted 3x3 and negated, so o.f[0] to
  // o.f[10] must be filled first. A scale of 2 with an x translation of 6 gives 0.5 and -3.
  o.f[12] = -(m[12] * o.f[0] + m[13] * o.f[4] + m[14] * o.f[8]);
  o.f[13] = -(m[12] * o.f[1] + m[13] * o.f[5] + m[14] * o.f[9]);
  o.f[14] = -(m[12] * o.f[2] + m[13] * o.f[6] + m[14] * o.f[10]);
  o.f[3] = 0; o.f[7] = 0; o.f[11] = 0; o.f[15] = 1;
  return o;
}

// ---------------------------------------------------------------------------------------------
// Linear systems and the general inverse
// ---------------------------------------------------------------------------------------------
bool SolveLinearSystem(float* result, float** rows, int n) {
  // No unknowns left is the solved case that ends the recursion; a negative count is refused.
  if (n <= 0) return n == 0;
  const int last = n - 1;
  // Swap in the row with the largest coefficient for the last unknown.
  int pivot = -1;
  float best = 0.0f;
  for (int i = last; i >= 0; --i) {
    const float v = MathAbs(rows[i][n]);
    if (v > best) {
      best = v;
      pivot = i;
    }
  }
  // Without a nonzero coefficient for this unknown the system has no unique solution. Failure
  // shows on the way down, before result is written.
  if (pivot < 0) return false;
  std::swap(rows[pivot], rows[last]);
  // The recursion below touches only rows 0 to last - 1, so this row still holds its values for
  // the back substitution.
  const float* p = rows[last];
  // Remove the last unknown from the other equations; they then hold n floats each.
  for (int i = 0; i < last; ++i) {
    const float factor = rows[i][n] / p[n];
    if (factor != 0.0f)
      for (int j = 0; j < n; ++j) rows[i][j] -= factor * p[j];
  }
  if (!SolveLinearSystem(result, rows, last)) return false;
  float rhs = p[0];
  for (int j = 0; j < last; ++j) rhs -= p[j + 1] * result[j];
  result[last] = rhs / p[n];
  return true;
}

bool Mat4InverseFull(Mat4& out, const Mat4& in) {
  Mat4 inv;
  for (int col = 0; col < 4; ++col) {
    // in * x = unit vector col; equation r: sum_c in(r,c) x_c = (r == col).
    float storage[4][5];
    float* rows[4];
    for (int r = 0; r < 4; ++r) {
      storage[r][0] = r == col ? 1.0f : 0.0f;
      for (int c = 0; c < 4; ++c) storage[r][1 + c] = in.f[4 * c + r];
      rows[r] = storage[r];
    }
    // Each solution is one column of the inverse. The rows are rebuilt for every column because
    // the solver destroys them.
    if (!SolveLinearSystem(inv.f + 4 * col, rows, 4)) return false;
  }
  // Stored only after all four columns succeed: out keeps its old value on failure and may be the
  // same matrix as in.
  out = inv;
  return true;
}

// ---------------------------------------------------------------------------------------------
// Projections
// ---------------------------------------------------------------------------------------------
namespace {

void Zero(Mat4& m) { std::memset(m.f, 0, sizeof m.f); }

void QuarterTurn(Mat4& m, float angle) {
  Mat4 r;
  Mat4FromRotZ(r, angle);
  Mat4Concat(m, m, r);  // the projection first, then the turn of the image
}

}  // namespace

void Mat4PerspectiveLH(Mat4& out, float fovY, float aspect, float nearZ, float farZ,
                       bool rotate) {
  const float f = 1.0f / MathTan(fovY * 0.5f);
  // The quarter turn swaps the image's axes, so the picture is first laid out with the reciprocal
  // aspect, 2 becoming 0.5; fovY then spans the turned image's horizontal.
  const float a = rotate ? 1.0f / aspect : aspect;
  Zero(out);
  out.f[0] = f / a;
  out.f[5] = f;
  // Depth runs from 0 at nearZ to 1 at farZ after the division by w = z. With 1 and 101 the terms
  // are 1.01 and -1.01: z = 101 gives 101 / 101 = 1.
  out.f[10] = farZ / (farZ - nearZ);
  out.f[11] = 1.0f;
  out.f[14] = -nearZ * farZ / (farZ - nearZ);
  if (rotate) QuarterTurn(out, -kMathHalfPi);
}

void Mat4PerspectiveRH(Mat4& out, float fovY, float aspect, float nearZ, float farZ,
                       bool rotate) {
  const float f = 1.0f / MathTan(fovY * 0.5f);
  const float a = rotate ? 1.0f / aspect : aspect;
  Zero(out);
  out.f[0] = f / a;
  out.f[5] = f;
  // The view looks down -z, so w = -z and depth runs from -1 to 1. With planes 1 and 3 the terms
  // are -2 and -3: z = -1 gives -1, z = -3 gives 3 / 3 = 1.
  out.f[10] = (nearZ + farZ) / (nearZ - farZ);
  out.f[11] = -1.0f;
  out.f[14] = 2.0f * nearZ * farZ / (nearZ - farZ);
  if (rotate) QuarterTurn(out, kMathHalfPi);
}

void Mat4OrthoLH(Mat4& out, float width, float height, float nearZ, float farZ, bool rotate) {
  Zero(out);
  out.f[0] = 2.0f / width;
  out.f[5] = 2.0f / height;
  out.f[10] = 1.0f / (farZ - nearZ);
  out.f[14] = -nearZ / (farZ - nearZ);
  out.f[15] = 1.0f;
  // Width and height are not exchanged here: they measure the picture before the turn.
  if (rotate) QuarterTurn(out, -kMathHalfPi);
}

void Mat4OrthoRH(Mat4& out, float width, float height, float nearZ, float farZ, bool rotate) {
  Zero(out);
  out.f[0] = 2.0f / width;
  out.f[5] = 2.0f / height;
  out.f[10] = 2.0f / (nearZ - farZ);
  out.f[14] = (nearZ + farZ) / (nearZ - farZ);
  out.f[15] = 1.0f;
  if (rotate) QuarterTurn(out, kMathHalfPi);
}

// ---------------------------------------------------------------------------------------------
// Quaternion helpers
// ---------------------------------------------------------------------------------------------
void QuatFromAxisAngle(Quaternion& q, const Vec3& axis, float angle) {
  const float half = angle * 0.5f;
  const float s = MathSin(half);
  q = Quaternion(axis.x * s, axis.y * s, axis.z * s, MathCos(half));
  QuatNormalise(q);
}

void QuatToAxisAngle(const Quaternion& q, Vec3& axis, float& angle) {
  angle = 2.0f * MathACos(q.w);
  // For a unit quaternion this is the sine of the half angle, the factor that scales the axis in
  // x, y and z.
  float s = MathSqrt(1.0f - q.w * q.w);
  if (s < 0.0005f) s = 1.0f;  // no rotation: any axis will do
  axis = Vec3(q.x / s, q.y / s, q.z / s);
}

void QuatMultiply(Quaternion& out, const Quaternion& a, const Quaternion& b) {
  // Built in a local because out may be a or b.
  Quaternion r(a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y,
               a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x,
               a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w,
               a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z);
  QuatNormalise(r);
  out = r;
}

// ---------------------------------------------------------------------------------------------
// Boxes and point arrays
// ---------------------------------------------------------------------------------------------
void BoxCorners(Vec3* box, int first, int count, const void* base, int stride) {
  Vec3 lo(0, 0, 0), hi(0, 0, 0);
  const unsigned char* bytes = static_cast<const unsigned char*>(base);
  for (int i = 0; i < count; ++i) {
    float p[3];
    // Stride and offset are in bytes; copying the floats out puts no alignment demand on the
    // vertex data.
    std::memcpy(p, bytes + (static_cast<std::ptrdiff_t>(first) + i) * stride, sizeof p);
    for (int k = 0; k < 3; ++k) {
      // The first point seeds both bounds, so the initial zeros count only when there are no
      // points, which puts all eight corners at the origin.
      if (i == 0 || p[k] < lo[k]) lo[k] = p[k];
      if (i == 0 || p[k] > hi[k]) hi[k] = p[k];
    }
  }
  for (int c = 0; c < 8; ++c)
    box[c] = Vec3((c & 4) ? hi.x : lo.x, (c & 2) ? hi.y : lo.y, (c & 1) ? hi.z : lo.z);
}

// A box is rejected only when all eight corners lie beyond the same plane. With five corners
// beyond the left and three beyond the right it is still reported visible, so the answer errs
// towards drawing.
bool BoxVisible(const Vec3* corners, const Mat4& matrix, bool* needsClipping) {
  // Per plane of the clip volume, the number of corners beyond it:
  // x < -w, x > w, y < -w, y > w, z < -w, z > w.
  int outside[6] = {0, 0, 0, 0, 0, 0};
  bool anyOutside = false;
  for (int i = 0; i < 8; ++i) {
    const Vec4 c = matrix * Vec4(corners[i], 1.0f);
    const bool o[6] = {c.x < -c.w, c.x > c.w, c.y < -c.w, c.y > c.w, c.z < -c.w, c.z > c.w};
    for (int k = 0; k < 6; ++k) {
      outside[k] += o[k];
      anyOutside = anyOutside || o[k];
    }
  }
  for (int k = 0; k < 6; ++k) {
    if (outside[k] == 8) {
      if (needsClipping) *needsClipping = false;
      return false;
    }
  }
  if (needsClipping) *needsClipping = anyOutside;
  return true;
}

void TransformPoints(void* out, int outStride, const void* in, int inStride, const Mat4& matrix,
                     int count) {
  unsigned char* dst = static_cast<unsigned char*>(out);
  const unsigned char* src = static_cast<const unsigned char*>(in);
  const float* m = matrix.f;
  for (int i = 0; i < count; ++i) {
    float p[3];
    std::memcpy(p, src + static_cast<std::ptrdiff_t>(i) * inStride, sizeof p);
    // Affine only: the matrix's bottom row is ignored and nothing is divided by w. Each point is
    // read whole before it is written, so in-place use with equal strides works.
    const float r[3] = {m[0] * p[0] + m[4] * p[1] + m[8] * p[2] + m[12],
                        m[1] * p[0] + m[5] * p[1] + m[9] * p[2] + m[13],
                        m[2] * p[0] + m[6] * p[1] + m[10] * p[2] + m[14]};
    std::memcpy(dst + static_cast<std::ptrdiff_t>(i) * outStride, r, sizeof r);
  }
}
