// Tests of the math library: layouts, the two product conventions, rotations, look-at, the
// inverses, quaternion interpolation and conversion, projections, boxes and point transforms.
#include "math/QORTMath.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <random>
#include <type_traits>

namespace {

constexpr float kPi = 3.14159265358979f;

// Reference product in the plain formula: result(r,c) = sum_k a(r,k) b(k,c), k in order.
Mat4 NaiveProduct(const Mat4& a, const Mat4& b) {
  // The default constructor leaves the elements uninitialised (the layout test asserts that it is
  // trivial), so the loops must write all 16 of them.
  Mat4 r;
  for (int row = 0; row < 4; ++row)
    for (int c = 0; c < 4; ++c) {
      // Starting from the k = 0 product and adding the rest in order matters: the product tests
      // compare with ==, and float sums taken in another order can round differently.
      float s = a(row, 0) * b(0, c);
      for (int k = 1; k < 4; ++k) s += a(row, k) * b(k, c);
      r(row, c) = s;
    }
  return r;
}

Mat4 RandomMat4(std::mt19937& rng) {
  std::uniform_real_distribution<float> d(-4.0f, 4.0f);
  Mat4 m;
  for (float& v : m.f) v = d(rng);
  return m;
}

// A random rotation, non-uniform scale and translation.
Mat4 RandomAffine(std::mt19937& rng) {
  // Angles of up to 3 radians either way, and scales from 0.5 to 2, so the determinant lies
  // between about 0.125 and 8 and the matrix stays far from singular.
  std::uniform_real_distribution<float> d(-3.0f, 3.0f), s(0.5f, 2.0f);
  // C++ does not fix the order in which these arguments and factors are evaluated, so one seed can
  // give different matrices under different compilers. Tests using this may rely on the ranges but
  // not on particular values.
  Mat4 m = Mat4::Translate(d(rng), d(rng), d(rng)) * Mat4::RotX(d(rng)) * Mat4::RotY(d(rng)) *
           Mat4::RotZ(d(rng)) * Mat4::Scale(s(rng), s(rng), s(rng));
  return m;
}

void ExpectMatNear(const Mat4& a, const Mat4& b, float tol) {
  // The index is the storage index: column i / 4, row i % 4. Element 14, for example, is row 2 of
  // column 3, the z translation. The tolerance is absolute, so it has to suit the size of the
  // elements.
  for (int i = 0; i < 16; ++i) EXPECT_NEAR(a.f[i], b.f[i], tol) << "element " << i;
}

// Compares component by component, sign included: q and -q are the same rotation but fail here, so
// the expected value must have the sign the library returns.
void ExpectQuatNear(const Quaternion& a, const Quaternion& b, float tol) {
  EXPECT_NEAR(a.x, b.x, tol);
  EXPECT_NEAR(a.y, b.y, tol);
  EXPECT_NEAR(a.z, b.z, tol);
  EXPECT_NEAR(a.w, b.w, tol);
}

float QuatLength(const Quaternion& q) {
  return std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w);
}

// ---------------------------------------------------------------------------------------------
// Layouts
// ---------------------------------------------------------------------------------------------
TEST(MathLayout, TypesArePackedFloatsWithNoPadding) {
  EXPECT_EQ(sizeof(Vec2), 8u);
  EXPECT_EQ(sizeof(Vec3), 12u);
  EXPECT_EQ(sizeof(Vec4), 16u);
  EXPECT_EQ(sizeof(Mat3), 36u);
  EXPECT_EQ(sizeof(Mat4), 64u);
  EXPECT_EQ(sizeof(Quaternion), 16u);
  // Arrays are checked as well as single values, so a buffer of Vec3 can be walked as plain floats
  // at a stride of 12 bytes.
  EXPECT_EQ(sizeof(Vec3[5]), 60u);
  EXPECT_EQ(sizeof(Mat4[3]), 192u);
  EXPECT_EQ(offsetof(Vec4, w), 12u);
  EXPECT_EQ(offsetof(Quaternion, x), 0u);  // vector part first, scalar last
  EXPECT_EQ(offsetof(Quaternion, w), 12u);
  EXPECT_TRUE((std::is_trivially_copyable<Mat4>::value));
  // A consequence to remember: a plain "Mat4 m;" holds indeterminate values until something writes
  // it. The tests below pass such matrices as outputs before they read them.
  EXPECT_TRUE((std::is_trivially_default_constructible<Mat4>::value));
  EXPECT_TRUE((std::is_standard_layout<Quaternion>::value));
}

TEST(MathLayout, ConstructorsTakeStorageOrder) {
  // Each value equals its own storage index, so an element read back tells where it is stored: row
  // 0 of column 3 is 3 * 4 + 0 = 12.
  const float raw[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
  const Mat4 m(raw);
  const Mat4 m16(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  EXPECT_EQ(m, m16);
  EXPECT_EQ(m(1, 0), 1.0f);  // the first four floats are column 0
  EXPECT_EQ(m(0, 3), 12.0f);
  const Mat3 u(m);  // upper-left 3x3
  // Row 3 of each column (3, 7, 11) and the whole of column 3 are dropped, and the rest closes up
  // into nine floats.
  const float expect[9] = {0, 1, 2, 4, 5, 6, 8, 9, 10};
  for (int i = 0; i < 9; ++i) EXPECT_EQ(u.f[i], expect[i]);
  const float two[2] = {7, 8};
  const Vec2 v2(two);
  EXPECT_EQ(v2.x, 7.0f);
  EXPECT_EQ(v2.y, 8.0f);
  const Vec3 v3(Vec4(1, 2, 3, 4));
  EXPECT_EQ(v3, Vec3(1, 2, 3));
  EXPECT_EQ(Vec4(Vec3(1, 2, 3), 9), Vec4(1, 2, 3, 9));
}

// ---------------------------------------------------------------------------------------------
// Products
// ---------------------------------------------------------------------------------------------
TEST(MathProduct, ClassProductIsTheOrdinaryProductAndConcatReversesIt) {
  std::mt19937 rng(7);
  for (int i = 0; i < 50; ++i) {
    const Mat4 a = RandomMat4(rng), b = RandomMat4(rng);
    const Mat4 ab = a * b;
    EXPECT_EQ(ab, NaiveProduct(a, b));  // same summation order: bit-identical
    Mat4 out;
    Mat4Concat(out, a, b);
    EXPECT_EQ(out, NaiveProduct(b, a));  // A then B = B * A
  }
}

TEST(MathProduct, ConcatAllowsTheOutputToBeEitherInput) {
  std::mt19937 rng(11);
  const Mat4 a = RandomMat4(rng), b = RandomMat4(rng);
  // Computed before any aliased call, from inputs that stay const, so it cannot be affected by an
  // output overwriting an operand.
  const Mat4 expect = b * a;
  Mat4 x = a;
  // With the output on the first input, a product written straight into its destination would
  // destroy elements that later sums still read. The second input is tried separately below,
  // because its elements are read in a different pattern.
  Mat4Concat(x, x, b);
  EXPECT_EQ(x, expect);
  Mat4 y = b;
  Mat4Concat(y, a, y);
  EXPECT_EQ(y, expect);
  Mat4 z = a;
  // The compound operator multiplies on the right, z = z * b, which is the opposite order to
  // Mat4Concat(z, z, b).
  z *= b;
  EXPECT_EQ(z, a * b);
}

TEST(MathProduct, ConcatScalesFirstThenTranslatesAsTheClassProductDoesReversed) {
  Mat4 s, t, concat;
  Mat4FromScaling(s, 2, 2, 2);
  Mat4FromTranslation(t, 1, 0, 0);
  Mat4Concat(concat, s, t);
  const Vec4 p = concat * Vec4(1, 0, 0, 1);
  // Scaling first takes x = 1 to 2 and the translation then gives 3. The other order would give (1
  // + 1) * 2 = 4, so this number alone tells the two conventions apart.
  EXPECT_EQ(p, Vec4(3, 0, 0, 1));
  EXPECT_EQ(Mat4::Translate(1, 0, 0) * Mat4::Scale(2, 2, 2), concat);
}

TEST(MathProduct, VectorTimesMatrixTreatsTheVectorAsARow) {
  // As a row vector, each result component is the dot product with one column. Columns 0 to 2 of a
  // translation are those of the identity, so x, y and z stay, and w becomes 1*5 + 2*6 + 3*7 + 1*1
  // = 39.
  EXPECT_EQ(Vec4(1, 2, 3, 1) * Mat4::Translate(5, 6, 7), Vec4(1, 2, 3, 39));
  EXPECT_EQ(Mat4::Translate(5, 6, 7) * Vec4(1, 2, 3, 1), Vec4(6, 8, 10, 1));  // as a column
  Vec4 v(1, 2, 3, 1);
  v *= Mat4::Translate(5, 6, 7);
  EXPECT_EQ(v, Vec4(1, 2, 3, 39));

  // Vec3 * Mat3: component c = sum_r v(r) M(r, c), i.e. the dot product with column c.
  const float raw[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  const Mat3 m(raw);
  // The columns in storage are (1, 2, 3), (4, 5, 6) and (7, 8, 9), which gives 1 + 2*3 = 7, 4 +
  // 2*6 = 16 and 7 + 2*9 = 25. The zero leaves the middle row out.
  EXPECT_EQ(Vec3(1, 0, 2) * m, Vec3(7, 16, 25));
  Vec3 w(1, 0, 2);
  w *= m;
  EXPECT_EQ(w, Vec3(7, 16, 25));
}

TEST(MathProduct, AppendTranslationEqualsProductWithTranslate) {
  std::mt19937 rng(3);
  const Mat4 m = RandomMat4(rng);
  Mat4 a = m;
  // Appending puts the translation on the right, so the offset passes through the 3x3 part of m
  // before it is added to column 3. It is not simply added to elements 12 to 14.
  a.AppendTranslation(Vec3(1.5f, -2.0f, 0.25f));
  ExpectMatNear(a, m * Mat4::Translate(1.5f, -2.0f, 0.25f), 1e-5f);
  for (int i = 0; i < 12; ++i) EXPECT_EQ(a.f[i], m.f[i]);  // only the last column changes
}

// ---------------------------------------------------------------------------------------------
// Rotations
// ---------------------------------------------------------------------------------------------
TEST(MathRotation, RotXQuarterTurnTakesYToMinusZ) {
  const Mat4 r = Mat4::RotX(kPi / 2);
  // Element 6 is row 2 of column 1. A minus sign here means the turn runs opposite to the usual
  // right-handed one for column vectors, which would take Y to plus Z.
  EXPECT_FLOAT_EQ(r.f[6], -1.0f);
  const Vec4 v = r * Vec4(0, 1, 0, 0);
  // The float nearest to pi / 2 is off by about 4.4e-8, so its cosine is not exactly 0 and the
  // zero components need a tolerance.
  EXPECT_NEAR(v.x, 0.0f, 1e-7f);
  EXPECT_NEAR(v.y, 0.0f, 1e-7f);
  EXPECT_NEAR(v.z, -1.0f, 1e-7f);
}

TEST(MathRotation, ElementLayoutsOfEachAxis) {
  struct Case {
    // The class functions are static, so they fit plain function pointers and one loop can check
    // all three axes through each of the three interfaces.
    Mat4 (*cls)(float);
    void (*fn)(Mat4&, float);
    Mat3 (*m3)(float);
    int c0, c1, sNeg, sPos;  // elements holding cos, cos, -sin, +sin
  };
  const Case cases[] = {{Mat4::RotX, Mat4FromRotX, Mat3::RotX, 5, 10, 6, 9},
                        {Mat4::RotY, Mat4FromRotY, Mat3::RotY, 0, 10, 8, 2},
                        {Mat4::RotZ, Mat4FromRotZ, Mat3::RotZ, 0, 5, 1, 4}};
  const float a = 0.3f;
  for (const Case& c : cases) {
    // Starting from the identity also checks the elements that the rotation must leave alone, not
    // only the four that it sets.
    Mat4 expect = Mat4::Identity();
    expect.f[c.c0] = std::cos(a);
    expect.f[c.c1] = std::cos(a);
    expect.f[c.sNeg] = -std::sin(a);
    expect.f[c.sPos] = std::sin(a);
    const Mat4 m = c.cls(a);
    ExpectMatNear(m, expect, 1e-7f);
    Mat4 viaFn;
    c.fn(viaFn, a);
    EXPECT_EQ(viaFn, m);
    const Mat3 m3 = c.m3(a);
    const Mat3 upper(m);
    for (int i = 0; i < 9; ++i) EXPECT_EQ(m3.f[i], upper.f[i]);
  }
}

// ---------------------------------------------------------------------------------------------
// Look-at
// ---------------------------------------------------------------------------------------------
TEST(MathLookAt, RightHandedFromPlusZIsIdentityRotationMovedBack) {
  const Mat4 v = Mat4::LookAt(Vec3(0, 0, 5), Vec3(0, 0, 0), Vec3(0, 1, 0), true);
  Mat4 expect = Mat4::Identity();
  // For an eye at z = 5 the translation is minus the eye position, because the rotation part is
  // the identity here.
  expect.f[14] = -5;
  EXPECT_EQ(v, expect);
}

TEST(MathLookAt, EyeGoesToOriginAndTargetOntoTheViewAxis) {
  const Vec3 eye(3, 2, -4), target(-1, 0.5f, 2);
  // These points are chosen off every axis and not one above the other, so dir is not parallel to
  // the Y axis and the up vector built from it has a usable length.
  const Vec3 dir = (target - eye).Normalised();
  const Vec3 up = Vec3(0, 1, 0) - dir * dir.y;  // perpendicular to the view direction
  const float dist = (target - eye).Length();
  for (bool rh : {true, false}) {
    SCOPED_TRACE(rh ? "right-handed" : "left-handed");
    // The up vector is passed at three times unit length; the orthonormality check below would
    // fail if that length leaked into the rotation.
    const Mat4 v = Mat4::LookAt(eye, target, up * 3.0f, rh);
    const Vec4 e = v * Vec4(eye, 1);
    EXPECT_NEAR(e.x, 0, 1e-5f);
    EXPECT_NEAR(e.y, 0, 1e-5f);
    EXPECT_NEAR(e.z, 0, 1e-5f);
    const Vec4 t = v * Vec4(target, 1);  // right-handed cameras look down -Z
    EXPECT_NEAR(t.x, 0, 1e-5f);
    EXPECT_NEAR(t.y, 0, 1e-5f);
    // The offset from eye to target is (-4, -1.5, 6), so dist is sqrt(54.25), about 7.37: the
    // target lands at z = -7.37 for the right-handed camera and at +7.37 for the left-handed one.
    EXPECT_NEAR(t.z, rh ? -dist : dist, 1e-5f);
    // A w of 0 makes this a direction, so the camera's translation does not enter.
    const Vec4 u = v * Vec4(up.Normalised(), 0);  // up stays up
    EXPECT_GT(u.y, 0.99f);
    const Mat3 r(v);  // the rotation part is orthonormal
    const Mat3 rrt = r * r.Transpose();
    // In nine-element storage the diagonal sits at indices 0, 4 and 8, which are the multiples of
    // 4.
    for (int i = 0; i < 9; ++i) EXPECT_NEAR(rrt.f[i], i % 4 == 0 ? 1.0f : 0.0f, 1e-5f);
    Mat4 free;
    if (rh)
      Mat4LookAtRH(free, eye, target, up * 3.0f);
    else
      Mat4LookAtLH(free, eye, target, up * 3.0f);
    EXPECT_EQ(free, v);
  }
}

// ---------------------------------------------------------------------------------------------
// Inverses
// ---------------------------------------------------------------------------------------------
TEST(MathInverse, AffineInverseUndoesTheTransformInPlaceOrNot) {
  std::mt19937 rng(5);
  for (int i = 0; i < 20; ++i) {
    const Mat4 m = RandomAffine(rng);
    Mat4 inv;
    ASSERT_TRUE(Mat4InverseAffine(inv, m));
    ExpectMatNear(inv * m, Mat4::Identity(), 1e-5f);
    // Row 3 is compared exactly, unlike the product above: the affine inverse has to set these
    // elements to constants, not reach them through rounded arithmetic.
    EXPECT_EQ(inv.f[3], 0.0f);
    EXPECT_EQ(inv.f[7], 0.0f);
    EXPECT_EQ(inv.f[11], 0.0f);
    EXPECT_EQ(inv.f[15], 1.0f);
    Mat4 inPlace = m;
    ASSERT_TRUE(Mat4InverseAffine(inPlace, inPlace));
    EXPECT_EQ(inPlace, inv);
    ExpectMatNear(m.Inverse(), inv, 1e-5f);  // the float form agrees
  }
}

// The affine inverse written out element by element, sums of the determinant's terms in order.
bool ReferenceInverseAffine(Mat4& out, const Mat4& in) {
  const float* m = in.f;
  // The cast widens the first factor, and multiplication runs left to right, so the whole of each
  // term is computed in double. The last three terms carry the minus sign of the determinant
  // expansion.
  const double p[6] = {double(m[0]) * m[5] * m[10], double(m[4]) * m[9] * m[2],
                       double(m[8]) * m[1] * m[6],  -double(m[8]) * m[5] * m[2],
                       -double(m[4]) * m[1] * m[10], -double(m[0]) * m[9] * m[6]};
  double pos = 0, neg = 0;
  // Positive and negative terms are summed apart, so that pos + neg is the determinant while pos -
  // neg is the sum of the magnitudes, the scale against which cancellation is judged.
  for (double v : p) (v >= 0 ? pos : neg) += v;
  const double det = pos + neg;
  // The zero test must come first: if all terms are 0 the ratio is 0 / 0, a NaN, which compares
  // false with the threshold and would let the matrix through. For the identity pos is 1 and neg
  // is 0, so the ratio is 1.
  if (det == 0 || std::fabs(det / (pos - neg)) < 1e-15) return false;
  const float k = float(1.0 / det);
  // The result is built in a local array, so a return of false leaves out alone, and out may be
  // the same matrix as in, which m still points into while the elements are computed.
  float o[16];
  // Transposed cofactors in float, scaled by k, which was rounded from double only once. The
  // callers compare with ==, so regrouping these expressions can change the last bit and break the
  // match.
  o[0] = (m[5] * m[10] - m[9] * m[6]) * k;
  o[1] = -(m[1] * m[10] - m[9] * m[2]) * k;
  o[2] = (m[1] * m[6] - m[5] * m[2]) * k;
  o[4] = -(m[4] * m[10] - m[8] * m[6]) * k;
  o[5] = (m[0] * m[10] - m[8] * m[2]) * k;
  o[6] = -(m[0] * m[6] - m[4] * m[2]) * k;
  o[8] = (m[4] * m[9] - m[8] * m[5]) * k;
  o[9] = -(m[0] * m[9] - m[8] * m[1]) * k;
  o[10] = (m[0] * m[5] - m[4] * m[1]) * k;
  // The inverse translation is minus the inverted 3x3 part times the old translation, so these
  // lines must follow the nine above. For a scale of 2 moved by 1 in x, o[0] is 0.5 and o[12] is
  // -0.5.
  o[12] = -(m[12] * o[0] + m[13] * o[4] + m[14] * o[8]);
  o[13] = -(m[12] * o[1] + m[13] * o[5] + m[14] * o[9]);
  o[14] = -(m[12] * o[2] + m[13] * o[6] + m[14] * o[10]);
  o[3] = o[7] = o[11] = 0;
  o[15] = 1;
  out = Mat4(o);
  return true;
}

TEST(MathInverse, AffineInverseMatchesTheFormulasExactly) {
  std::mt19937 rng(21);
  for (int i = 0; i < 500; ++i) {
    // General 3x3 parts too (any floats), not only rotations and scales.
    Mat4 m = i % 2 ? RandomAffine(rng) : RandomMat4(rng);
    // Overwriting row 3 turns a fully random matrix into an affine one, which is the form the
    // affine inverse takes for granted.
    m.f[3] = m.f[7] = m.f[11] = 0;
    m.f[15] = 1;
    Mat4 expect, got;
    ASSERT_TRUE(ReferenceInverseAffine(expect, m));
    ASSERT_TRUE(Mat4InverseAffine(got, m));
    ASSERT_EQ(got, expect) << "matrix " << i;
  }
}

TEST(MathInverse, TinyScaleIsInvertibleAndKeepsTheAffineRow) {
  // det = 1e-42 is far from cancellation, so the matrix is not singular, and 1/det overflows
  // float: the 3x3 part is infinite but elements 3, 7, 11 and 15 stay 0, 0, 0, 1.
  const Mat4 m = Mat4::Scale(1e-14f, 1e-14f, 1e-14f);
  Mat4 inv = Mat4::Identity();
  // The only nonzero term is positive, so the ratio of determinant to terms is 1. A threshold on
  // the determinant itself would refuse this matrix.
  ASSERT_TRUE(Mat4InverseAffine(inv, m));
  EXPECT_TRUE(std::isinf(inv.f[0]));
  EXPECT_EQ(inv.f[3], 0.0f);
  EXPECT_EQ(inv.f[7], 0.0f);
  EXPECT_EQ(inv.f[11], 0.0f);
  EXPECT_EQ(inv.f[15], 1.0f);
}

TEST(MathInverse, SingularInputLeavesTheOutputUntouched) {
  std::mt19937 rng(9);
  // A zero column.
  Mat4 zeroColumn = RandomAffine(rng);
  // Each of the six determinant terms takes one factor from column 1, so all of them are 0 and the
  // exact zero test catches this case.
  zeroColumn.f[4] = zeroColumn.f[5] = zeroColumn.f[6] = 0.0f;
  // Third column = first + second (exact in float: 20-bit mantissas). The determinant is 0 in
  // exact arithmetic, but the double-precision products round and leave a residue, which the
  // relative test must catch.
  Mat4 rank2 = Mat4::Identity();
  const float c0[3] = {-1047907, -560490, -778819};
  const float c1[3] = {958727, -909245, -614955};
  for (int r = 0; r < 3; ++r) {
    // Dividing by 2^20 changes only the exponent. The sums stay exact too: -1047907 + 958727 =
    // -89180, well within the 24 bits of a float mantissa.
    rank2.f[r] = c0[r] / 1048576;
    rank2.f[4 + r] = c1[r] / 1048576;
    rank2.f[8 + r] = rank2.f[r] + rank2.f[4 + r];
  }
  {
    const float* m = rank2.f;
    const double d0 = m[0], d1 = m[1], d2 = m[2], d4 = m[4], d5 = m[5], d6 = m[6];
    const double d8 = m[8], d9 = m[9], d10 = m[10];
    const double residue = d0 * d5 * d10 + d4 * d9 * d2 + d8 * d1 * d6 - d8 * d5 * d2 -
                           d4 * d1 * d10 - d0 * d9 * d6;
    // If the terms cancelled to exactly 0, the plain zero test would refuse the matrix and the
    // relative test would go unexercised.
    ASSERT_NE(residue, 0.0) << "fixture must not cancel exactly";
  }
  for (const Mat4& m : {zeroColumn, rank2}) {
    // Random contents make a stray write visible; an output that began as zeros or the identity
    // could hide one.
    Mat4 out = RandomMat4(rng);
    const Mat4 before = out;
    EXPECT_FALSE(Mat4InverseAffine(out, m));
    EXPECT_EQ(out, before);
    Mat4 self = m;
    EXPECT_FALSE(Mat4InverseAffine(self, self));
    EXPECT_EQ(self, m);  // inverting in place keeps the input
  }
  EXPECT_EQ(zeroColumn.Inverse(), Mat4::Identity());  // chosen stand-in for no inverse

  // A NaN term is not >= 0, so it joins the negative sum: the determinant is NaN, which is
  // neither 0 nor small, so the matrix does not count as singular, even though every other
  // term is 0. (Dropping the NaN term instead would leave det = 0 and call it singular.)
  Mat4 withNaN = Mat4::Identity();
  withNaN.f[0] = NAN;
  Mat4 out = Mat4::Identity();
  // The matrix counts as invertible although its inverse is useless, so a true result does not
  // promise finite elements; a caller who may have NaN input has to check for it separately.
  EXPECT_TRUE(Mat4InverseAffine(out, withNaN));
  EXPECT_TRUE(std::isnan(out.f[5]));
}

// The singular threshold sits at |det| = 1e-15 of the size of the terms. Integer matrices of
// determinant 1 with entries below 2^24 and terms below 2^53 are exact in both float and double,
// so |det| / (pos - neg) is exactly 1 / (sum of |terms|): one just above 1e-15, one just below.
TEST(MathInverse, SingularThresholdIsOnePartIn1e15OfTheTerms) {
  struct Case {
    float c0[3], c1[3], c2[3];
    double sumOfTerms;
    bool invertible;
  };
  // 1 / 986959417003571 is about 1.013e-15, just above the threshold, and 1 / 1040901164434951 is
  // about 0.961e-15, just below it. Changing any entry upsets the determinant of 1, which the
  // fixture checks below verify.
  const Case cases[] = {
      {{-222135, -6737, 4687}, {2654441, 80505, -56048}, {-435796, -13217, 9198},
       986959417003571.0, true},
      {{7324337, -197952, -4991}, {1420415, -38389, -968}, {-905404, 24470, 617},
       1040901164434951.0, false},
  };
  std::mt19937 rng(4);
  for (const Case& c : cases) {
    Mat4 m = Mat4::Identity();
    for (int r = 0; r < 3; ++r) {
      m.f[r] = c.c0[r];
      m.f[4 + r] = c.c1[r];
      m.f[8 + r] = c.c2[r];
    }
    // The translation takes no part in the determinant. It is nonzero so that elements 12 to 14 of
    // the inverse are compared with something other than 0.
    m.f[12] = 3;
    m.f[13] = -2;
    m.f[14] = 7;
    {
      const float* f = m.f;
      const double t[6] = {double(f[0]) * f[5] * f[10], double(f[4]) * f[9] * f[2],
                           double(f[8]) * f[1] * f[6],  double(f[8]) * f[5] * f[2],
                           double(f[4]) * f[1] * f[10], double(f[0]) * f[9] * f[6]};
      ASSERT_EQ(t[0] + t[1] + t[2] - t[3] - t[4] - t[5], 1.0) << "fixture determinant";
      double sum = 0;
      for (double v : t) sum += std::fabs(v);
      ASSERT_EQ(sum, c.sumOfTerms) << "fixture terms";
    }
    Mat4 out = RandomMat4(rng);
    const Mat4 before = out;
    Mat4 expect;
    // An ASSERT, because expect is filled in only when the reference returns true, and the
    // comparison at the end of the loop reads it in that case.
    ASSERT_EQ(ReferenceInverseAffine(expect, m), c.invertible);
    EXPECT_EQ(Mat4InverseAffine(out, m), c.invertible) << c.sumOfTerms;
    EXPECT_EQ(out, c.invertible ? expect : before) << c.sumOfTerms;
  }
}

TEST(MathInverse, FullInverseHandlesProjectiveMatricesAndRefusesSingularOnes) {
  Mat4 proj;
  Mat4PerspectiveRH(proj, 1.0f, 1.5f, 0.5f, 100.0f, false);
  // The perspective factor makes row 3 differ from 0, 0, 0, 1, so the affine inverse would not
  // apply and the general one is needed.
  const Mat4 m = proj * Mat4::Translate(1, 2, -3) * Mat4::RotY(0.4f);
  Mat4 inv;
  ASSERT_TRUE(Mat4InverseFull(inv, m));
  ExpectMatNear(m * inv, Mat4::Identity(), 1e-4f);
  Mat4 same = m;
  ASSERT_TRUE(Mat4InverseFull(same, same));
  EXPECT_EQ(same, inv);

  Mat4 singular = m;
  // Column 3 becomes exactly twice column 1, since doubling a float does not round, and two
  // proportional columns make the determinant 0.
  for (int r = 0; r < 4; ++r) singular(r, 3) = 2.0f * singular(r, 1);
  Mat4 out = Mat4::Identity();
  EXPECT_FALSE(Mat4InverseFull(out, singular));
  EXPECT_EQ(out, Mat4::Identity());
}

TEST(MathInverse, SolveLinearSystemSwapsInARowForTheLastUnknown) {
  // x + y + z = 6, 2y = 4 (no z), x = 1 (no y, no z): the last row has no z, the first does.
  float r0[4] = {6, 1, 1, 1};
  // Each row holds the right-hand side first and the coefficients after it: 4, 0, 2, 0 reads 4 =
  // 0x + 2y + 0z.
  float r1[4] = {4, 0, 2, 0};
  float r2[4] = {1, 1, 0, 0};
  float* rows[3] = {r0, r1, r2};
  float x[3];
  ASSERT_TRUE(SolveLinearSystem(x, rows, 3));
  EXPECT_FLOAT_EQ(x[0], 1.0f);
  EXPECT_FLOAT_EQ(x[1], 2.0f);
  EXPECT_FLOAT_EQ(x[2], 3.0f);

  // The equations read x = 1 and 2x = 2. They agree with each other, but the second unknown has
  // coefficient 0 in both, so it has no unique value and the solver must report failure.
  float s0[3] = {1, 1, 0};
  float s1[3] = {2, 2, 0};
  float* srows[2] = {s0, s1};
  EXPECT_FALSE(SolveLinearSystem(x, srows, 2));  // no equation holds the last unknown
}

// ---------------------------------------------------------------------------------------------
// Quaternions
// ---------------------------------------------------------------------------------------------
TEST(MathQuat, SlerpOutsideZeroToOneGivesIdentity) {
  const Quaternion q1(0, 0, 0.38268343f, 0.92387953f), q2(0.5f, 0.5f, 0.5f, 0.5f);
  for (float t : {1.5f, -0.01f, 1.0001f}) {
    // Filled with 9s to show that the identity is really written, not left over from before the
    // call.
    Quaternion out(9, 9, 9, 9);
    QuatSlerp(out, q1, q2, t);
    EXPECT_EQ(out, Quaternion(0, 0, 0, 1)) << "t = " << t;
  }
}

TEST(MathQuat, SlerpWithOppositeOrEqualKeysGivesTheFirst) {
  const Quaternion q1(0.1825742f, 0.3651484f, 0.5477226f, 0.7302967f);
  const Quaternion neg(-q1.x, -q1.y, -q1.z, -q1.w);
  for (const Quaternion& q2 : {neg, q1}) {
    Quaternion out;
    // Both keys stand for the same rotation as q1, so the angle between them is about 0. The plain
    // weights divide by its sine, which makes this the case where a careless formula returns NaN.
    QuatSlerp(out, q1, q2, 0.3f);
    ExpectQuatNear(out, q1, 1e-7f);
  }
  // When the dot product reaches 1 the angle is 0 and q1 comes back bit for bit.
  const Quaternion exact(0, 0.6f, 0, 0.8f);
  Quaternion out;
  QuatSlerp(out, exact, Quaternion(0, -0.6f, 0, -0.8f), 0.7f);
  EXPECT_EQ(out, exact);
}

TEST(MathQuat, SlerpFollowsTheShorterArcAndNormalises) {
  Quaternion id, z90;
  QuatIdentity(id);
  QuatFromAxisAngle(z90, Vec3(0, 0, 1), kPi / 2);
  struct Case {
    float t, angle;
  };
  // The expected angle is t times the quarter turn, so t = 0.25 gives kPi / 8. Both ends, 0 and 1,
  // belong to the accepted range, unlike the values just outside it tested above.
  for (const Case& c : {Case{0.0f, 0.0f}, Case{0.25f, kPi / 8}, Case{0.5f, kPi / 4},
                        Case{1.0f, kPi / 2}}) {
    Quaternion out, expect;
    QuatSlerp(out, id, z90, c.t);
    QuatFromAxisAngle(expect, Vec3(0, 0, 1), c.angle);
    ExpectQuatNear(out, expect, 1e-6f);
    // Towards -q2 the same rotation comes out, not the long way round.
    Quaternion viaNeg;
    QuatSlerp(viaNeg, id, Quaternion(-z90.x, -z90.y, -z90.z, -z90.w), c.t);
    // Exact equality is fair here: negating the key only flips the sign of the dot product, and
    // undoing that flip gives back the same numbers.
    EXPECT_EQ(viaNeg, out);
  }
  // Non-unit keys give a unit result.
  Quaternion out;
  // The keys are perpendicular, so at t = 0.5 both weights are about 0.707 and the raw sum is
  // about (0, 2.12, 0, 1.41), of length 2.55. Only a final normalisation brings that to 1.
  QuatSlerp(out, Quaternion(0, 0, 0, 2), Quaternion(0, 3, 0, 0), 0.5f);
  EXPECT_NEAR(QuatLength(out), 1.0f, 1e-6f);
}

TEST(MathQuat, SlerpMatchesTheWeightedFormulaToFloatRounding) {
  // Reference: weights sin((1 - t) a) / sin a and sin(t a) / sin a in double, then normalised.
  std::mt19937 rng(17);
  std::uniform_real_distribution<float> d(-1.0f, 1.0f), u(0.0f, 1.0f);
  for (int i = 0; i < 500; ++i) {
    Quaternion q1(d(rng), d(rng), d(rng), d(rng)), q2(d(rng), d(rng), d(rng), d(rng));
    QuatNormalise(q1);
    QuatNormalise(q2);
    const float t = u(rng);
    double dot = double(q1.x) * q2.x + double(q1.y) * q2.y + double(q1.z) * q2.z +
                 double(q1.w) * q2.w;
    // The sign goes into the second weight below, so keys more than a right angle apart as 4D
    // vectors are joined along the shorter arc.
    const double s = dot < 0 ? -1.0 : 1.0;
    // Rounding in the float keys can push the dot product slightly above 1, where acos returns
    // NaN. The reference has no branch for an angle of exactly 0 and counts on the random keys not
    // coinciding.
    dot = std::min(std::fabs(dot), 1.0);
    const double a = std::acos(dot);
    const double w1 = std::sin((1 - t) * a) / std::sin(a), w2 = s * std::sin(t * a) / std::sin(a);
    double r[4] = {q1.x * w1 + q2.x * w2, q1.y * w1 + q2.y * w2, q1.z * w1 + q2.z * w2,
                   q1.w * w1 + q2.w * w2};
    const double len = std::sqrt(r[0] * r[0] + r[1] * r[1] + r[2] * r[2] + r[3] * r[3]);
    Quaternion out;
    QuatSlerp(out, q1, q2, t);
    ExpectQuatNear(out, Quaternion(float(r[0] / len), float(r[1] / len), float(r[2] / len),
                                   float(r[3] / len)),
                   1e-6f);
  }
}

TEST(MathQuat, ToMat4MatchesTheAxisRotationsAndDoesNotNormalise) {
  const float a = 0.7f;
  struct Case {
    Vec3 axis;
    Mat4 (*rot)(float);
  };
  for (const Case& c : {Case{Vec3(1, 0, 0), Mat4::RotX}, Case{Vec3(0, 1, 0), Mat4::RotY},
                        Case{Vec3(0, 0, 1), Mat4::RotZ}}) {
    Quaternion q;
    QuatFromAxisAngle(q, c.axis, a);
    Mat4 m;
    QuatToMat4(m, q);
    ExpectMatNear(m, c.rot(a), 1e-6f);
  }
  Mat4 m;
  QuatToMat4(m, Quaternion(2, 0, 0, 0));  // length 2, used as it is
  // The diagonal element is 1 - 2 (x*x + z*z) = 1 - 2 * 4 = -7. With the quaternion normalised
  // first, x would be 1 and the element -1.
  EXPECT_EQ(m.f[5], -7.0f);
  EXPECT_EQ(m.f[10], -7.0f);
  EXPECT_EQ(m.f[0], 1.0f);
  QuatToMat4(m, Quaternion(0.1f, 0.2f, 0.3f, 0.4f));
  // Numerically 0.04 - 0.24 = -0.2, and 0.28 for element 4. The minus sign belongs on element 1,
  // matching -sin in RotZ; swapping the two would turn every rotation the other way.
  EXPECT_FLOAT_EQ(m.f[1], 2 * 0.1f * 0.2f - 2 * 0.3f * 0.4f);
  EXPECT_FLOAT_EQ(m.f[4], 2 * 0.1f * 0.2f + 2 * 0.3f * 0.4f);
  for (int i : {3, 7, 11, 12, 13, 14}) EXPECT_EQ(m.f[i], 0.0f);
  EXPECT_EQ(m.f[15], 1.0f);
}

TEST(MathQuat, NormaliseMultiplyAndAxisAngle) {
  Quaternion zero(0, 0, 0, 0);
  QuatNormalise(zero);
  // A zero quaternion has no direction, so it has to come back unchanged, not as the NaNs that a
  // division by its length would give.
  EXPECT_EQ(zero, Quaternion(0, 0, 0, 0));
  Quaternion q(0, 3, 0, 4);
  QuatNormalise(q);
  ExpectQuatNear(q, Quaternion(0, 0.6f, 0, 0.8f), 1e-7f);

  // Two turns about the same axis add up, and the product is normalised.
  Quaternion a, b, ab;
  QuatFromAxisAngle(a, Vec3(0, 1, 0), 0.3f);
  QuatFromAxisAngle(b, Vec3(0, 1, 0), 0.5f);
  QuatMultiply(ab, a, b);
  Vec3 axis;
  float angle;
  QuatToAxisAngle(ab, axis, angle);
  EXPECT_NEAR(angle, 0.8f, 1e-6f);
  EXPECT_NEAR(axis.y, 1.0f, 1e-5f);
  // a b applies b first: turning X about Z then about X differs from the reverse.
  Quaternion rz, rx, p1, p2;
  QuatFromAxisAngle(rz, Vec3(0, 0, 1), kPi / 2);
  QuatFromAxisAngle(rx, Vec3(1, 0, 0), kPi / 2);
  QuatMultiply(p1, rx, rz);
  QuatMultiply(p2, rz, rx);
  // The two products agree in x, z and w and have opposite signs in y, 0.5 against -0.5, so the
  // sum is about 1, well over the limit.
  EXPECT_GT(std::fabs(p1.x - p2.x) + std::fabs(p1.y - p2.y) + std::fabs(p1.z - p2.z), 0.5f);
  Quaternion alias = rx;
  QuatMultiply(alias, alias, rz);
  EXPECT_EQ(alias, p1);

  // The identity has a root below the threshold: the axis is (x, y, z) divided by 1.
  QuatToAxisAngle(Quaternion(0, 0, 0, 1), axis, angle);
  EXPECT_EQ(angle, 0.0f);
  // The axis for a zero turn has length 0, so a caller should look at the angle before treating
  // the axis as a unit vector.
  EXPECT_EQ(axis, Vec3(0, 0, 0));
}

// ---------------------------------------------------------------------------------------------
// Vectors
// ---------------------------------------------------------------------------------------------
TEST(MathVec3, CrossIsRightHandedAndNormaliseWorksInPlace) {
  EXPECT_EQ(Vec3(1, 0, 0).Cross(Vec3(0, 1, 0)), Vec3(0, 0, 1));
  Vec3 c;
  Vec3Cross(c, Vec3(0, 1, 0), Vec3(0, 0, 1));
  EXPECT_EQ(c, Vec3(1, 0, 0));
  Vec3 v(3, 0, 4);
  EXPECT_EQ(v.Length(), 5.0f);
  EXPECT_EQ(Vec3Length(v), 5.0f);
  // Normalise changes the vector and returns a reference to it, so calls can be chained;
  // Normalised, used in the look-at test, leaves its operand alone.
  EXPECT_EQ(&v.Normalise(), &v);
  EXPECT_EQ(v, Vec3(0.6f, 0, 0.8f));
  Vec3 n;
  Vec3Normalised(n, Vec3(0, -2, 0));
  EXPECT_EQ(n, Vec3(0, -1, 0));
  EXPECT_EQ(-Vec3(1, -2, 0), Vec3(-1, 2, -0.0f));
  EXPECT_EQ(Vec3Dot(Vec3(1, 2, 3), Vec3(4, 5, 6)), 32.0f);
  Vec3 l;
  Vec3Lerp(l, Vec3(0, 10, -2), Vec3(4, 20, 2), 0.25f);
  // Each component is a + 0.25 (b - a): 0 + 1, 10 + 2.5 and -2 + 1. All of them are exact in
  // binary, so == is fair.
  EXPECT_EQ(l, Vec3(1, 12.5f, -1));
  Vec3 m(1, 2, 3);
  m *= 2;
  EXPECT_EQ(m - Vec3(1, 1, 1), Vec3(1, 3, 5));
}

// ---------------------------------------------------------------------------------------------
// Projections
// ---------------------------------------------------------------------------------------------
float DepthOf(const Mat4& p, float viewZ) {
  const Vec4 c = p * Vec4(0, 0, viewZ, 1);
  // The perspective divide. For the perspective matrices w is the distance along the view axis, so
  // viewZ must not be 0; for the orthographic ones the divide changes nothing.
  return c.z / c.w;
}

TEST(MathProjection, PerspectiveDepthRangesAndElements) {
  const float n = 0.5f, f = 80.0f;
  Mat4 rh, lh;
  Mat4PerspectiveRH(rh, 1.2f, 2.0f, n, f, false);
  Mat4PerspectiveLH(lh, 1.2f, 2.0f, n, f, false);
  EXPECT_FLOAT_EQ(rh.f[10], (n + f) / (n - f));
  EXPECT_EQ(rh.f[11], -1.0f);
  // About -1.00629, with element 10 about -1.01258. At z = -0.5 the clip z is 0.50629 - 1.00629 =
  // -0.5 and w is 0.5, which gives the depth of -1 expected at the near plane.
  EXPECT_FLOAT_EQ(rh.f[14], 2 * n * f / (n - f));
  EXPECT_FLOAT_EQ(rh.f[5], 1.0f / std::tan(0.6f));
  EXPECT_FLOAT_EQ(rh.f[0], rh.f[5] / 2.0f);
  EXPECT_NEAR(DepthOf(rh, -n), -1.0f, 1e-5f);
  EXPECT_NEAR(DepthOf(rh, -f), 1.0f, 1e-5f);
  // The left-handed matrices map depth to 0..1 and the right-handed ones to -1..1, so swapping one
  // for the other changes the depth range as well as the direction of view.
  EXPECT_NEAR(DepthOf(lh, n), 0.0f, 1e-5f);
  EXPECT_NEAR(DepthOf(lh, f), 1.0f, 1e-5f);

  // Rotated: the aspect is inverted and the image turned a quarter about Z.
  Mat4 rot;
  Mat4PerspectiveRH(rot, 1.2f, 2.0f, n, f, true);
  Mat4 unturned;
  Mat4PerspectiveRH(unturned, 1.2f, 0.5f, n, f, false);
  Mat4 expect;
  // Concat applies its first argument first, so the quarter turn happens after projection, in clip
  // space. That is why the unturned matrix needs the inverted aspect, 1 / 2.0 = 0.5.
  Mat4Concat(expect, unturned, Mat4::RotZ(1.5707964f));
  EXPECT_EQ(rot, expect);
  const Vec4 up = rot * Vec4(0, 1, -1, 1);  // view-space up ends on the screen's x axis
  EXPECT_NEAR(up.y, 0.0f, 1e-6f);
  EXPECT_GT(std::fabs(up.x), 0.1f);
}

TEST(MathProjection, OrthographicDepthRangesAndSize) {
  Mat4 rh, lh;
  Mat4OrthoRH(rh, 8, 4, 1, 11, false);
  Mat4OrthoLH(lh, 8, 4, 1, 11, false);
  // Width 8 and height 4 are full sizes, so the point at half of each, (4, 2), lands exactly on
  // the corner of the clip square.
  const Vec4 corner = rh * Vec4(4, 2, -1, 1);
  EXPECT_FLOAT_EQ(corner.x, 1.0f);
  EXPECT_FLOAT_EQ(corner.y, 1.0f);
  EXPECT_NEAR(DepthOf(rh, -1), -1.0f, 1e-6f);
  EXPECT_NEAR(DepthOf(rh, -11), 1.0f, 1e-6f);
  EXPECT_NEAR(DepthOf(lh, 1), 0.0f, 1e-6f);
  EXPECT_NEAR(DepthOf(lh, 11), 1.0f, 1e-6f);
  Mat4 rot, expect;
  Mat4OrthoLH(rot, 8, 4, 1, 11, true);
  // Unlike the rotated perspective case, this turn is by minus a quarter, and width and height are
  // not exchanged: lh itself, with 8 by 4, is what gets turned.
  Mat4Concat(expect, lh, Mat4::RotZ(-1.5707964f));
  EXPECT_EQ(rot, expect);
}

// ---------------------------------------------------------------------------------------------
// Boxes and point arrays
// ---------------------------------------------------------------------------------------------
TEST(MathBox, CornersFollowTheIndexBitsAndTheStride) {
  struct Vertex {
    float uv[2];
    float pos[3];
    float pad;
  };
  const Vertex v[4] = {{{9, 9}, {100, 100, 100}, 0},  // skipped by first = 1
                       {{0, 0}, {1, -2, 3}, 0},
                       {{0, 0}, {-1, 5, 0}, 0},
                       {{0, 0}, {0.5f, 0, 7}, 0}};
  Vec3 box[8];
  // The base pointer addresses pos in element 0, and the function steps by the stride from there;
  // first = 1 then skips the decoy vertex, whose 100s would otherwise show up in every maximum.
  BoxCorners(box, 1, 3, reinterpret_cast<const char*>(v) + offsetof(Vertex, pos), sizeof(Vertex));
  // The minimum is taken per axis, so a corner need not be an input point: x comes from the second
  // of the three vertices, y from the first and z from the second.
  EXPECT_EQ(box[0], Vec3(-1, -2, 0));
  EXPECT_EQ(box[7], Vec3(1, 5, 7));
  EXPECT_EQ(box[4], Vec3(1, -2, 0));  // bit 4: maximum x
  EXPECT_EQ(box[2], Vec3(-1, 5, 0));  // bit 2: maximum y
  EXPECT_EQ(box[1], Vec3(-1, -2, 7));  // bit 1: maximum z
  BoxCorners(box, 0, 0, v, sizeof(Vertex));
  // With a count of 0 there is no minimum or maximum to take, and the box collapses to the origin.
  EXPECT_EQ(box[7], Vec3(0, 0, 0));
}

TEST(MathBox, VisibilityAgainstTheClipVolume) {
  Mat4 proj, view;
  Mat4PerspectiveRH(proj, 1.0f, 1.0f, 1.0f, 100.0f, false);
  Mat4LookAtRH(view, Vec3(0, 0, 0), Vec3(0, 0, -1), Vec3(0, 1, 0));
  // The view is applied first and the projection second. This camera sits at the origin looking
  // down -Z, so the boxes below are already in view space.
  const Mat4 vp = proj * view;
  struct Case {
    const char* name;
    Vec3 lo, hi;
    // clip tells whether a visible box reaches across the boundary; it is expected to be false
    // both for a box wholly inside and for one that is rejected.
    bool visible, clip;
  };
  const Case cases[] = {
      {"inside", Vec3(-1, -1, -12), Vec3(1, 1, -10), true, false},
      {"behind the camera", Vec3(-1, -1, 5), Vec3(1, 1, 8), false, false},
      {"far off to the side", Vec3(50, -1, -12), Vec3(52, 1, -10), false, false},
      {"crossing the left plane", Vec3(-10, -1, -12), Vec3(0, 1, -10), true, true},
      {"enclosing the whole view", Vec3(-500, -500, -500), Vec3(500, 500, 500), true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const float pts[6] = {c.lo.x, c.lo.y, c.lo.z, c.hi.x, c.hi.y, c.hi.z};
    Vec3 box[8];
    BoxCorners(box, 0, 2, pts, 3 * sizeof(float));
    // Preset to the opposite of the expected answer, so the check fails if BoxVisible returns
    // without writing the flag.
    bool clip = !c.clip;
    // At distance 10 the view reaches 10 * tan(0.5), about 5.46, to each side, so a box from x =
    // -10 to 0 crosses the left plane. The enclosing box has all eight corners outside the view,
    // so asking for a corner inside would wrongly hide it.
    EXPECT_EQ(BoxVisible(box, vp, &clip), c.visible);
    EXPECT_EQ(clip, c.clip);
    EXPECT_EQ(BoxVisible(box, vp, nullptr), c.visible);
  }
}

TEST(MathBox, TransformPointsWithStridesAndInPlace) {
  const float in[8] = {1, 2, 3, -1, 0, 0, 1, 99};  // points every 4 floats
  float out[6] = {};
  const Mat4 m = Mat4::Translate(10, 20, 30) * Mat4::Scale(2, 2, 2);
  TransformPoints(out, 3 * sizeof(float), in, 4 * sizeof(float), m, 2);
  // The points are (1, 2, 3) and (0, 0, 1), doubled and then moved: 2*1 + 10 = 12, and 2*1 + 30 =
  // 32 for the last z. The -1 and the 99 are filler between points and must not appear.
  const float expect[6] = {12, 24, 36, 10, 20, 32};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(out[i], expect[i]);
  // In place with equal strides each point overwrites itself, so its three coordinates must all be
  // read before the first is written.
  TransformPoints(out, 3 * sizeof(float), out, 3 * sizeof(float), Mat4::Translate(1, 1, 1), 2);
  EXPECT_EQ(out[0], 13.0f);
  EXPECT_EQ(out[5], 33.0f);
}

}  // namespace
