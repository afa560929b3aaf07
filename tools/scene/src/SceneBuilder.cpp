// Scene building from code: math helpers, shapes, motions, bone batches and the model.
//
// Sections: [MATH] [MESH] [SHAPES] [MOTION] [BUILDER] [MODEL]
#include "scene/SceneBuilder.h"

#include "math/QORTMath.h"
#include "scene/SceneModel.h"
#include "scene/SceneWriter.h"
#include "scene/VertexData.h"

#include <algorithm>
#include <cmath>

namespace MoxScene {

namespace {
constexpr double kPi = kMathPiDouble;
}

// --------------------------------------------------------------------------------- [MATH]

double Dot(const V3& a, const V3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
// Right-handed: X cross Y gives Z. The frames built by CameraLook and LightLook, and the winding
// test in Grid, depend on this operand order.
V3 Cross(const V3& a, const V3& b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
double Length(const V3& a) { return std::sqrt(Dot(a, a)); }
// A vector of length 1e-12 or less becomes zero instead of being divided by almost nothing, so
// callers get a zero vector, not NaN, for a missing direction.
V3 Normalize(const V3& a) {
  const double l = Length(a);
  return l > 1e-12 ? a * (1.0 / l) : V3{0, 0, 0};
}
// t is not clamped: 0 gives a, 1 gives b, and values outside that range extrapolate along the same
// line.
V3 Lerp(const V3& a, const V3& b, double t) { return a + (b - a) * t; }

// Each column of the product is this rotation applied to a column of b, so b acts first and the
// left operand last.
Rot Rot::operator*(const Rot& b) const {
  Rot r;
  for (int i = 0; i < 3; ++i) r.c[i] = (*this) * b.c[i];
  return r;
}

// The angle is in radians and turns counterclockwise seen from the tip of the axis: a quarter turn
// about Z gives the columns (0, 1, 0), (-1, 0, 0), (0, 0, 1). The axis may have any length above
// Normalize's limit; a zero axis would leave cos(a) on the diagonal, which is a rotation only when
// a is 0.
Rot AxisAngle(const V3& axisIn, double a) {
  const V3 k = Normalize(axisIn);
  const double c = std::cos(a), s = std::sin(a), t = 1.0 - c;
  Rot r;
  // Rodrigues: R = cI + s[k]x + t kk^T, written by columns.
  r.c[0] = {c + t * k.x * k.x, t * k.x * k.y + s * k.z, t * k.x * k.z - s * k.y};
  r.c[1] = {t * k.x * k.y - s * k.z, c + t * k.y * k.y, t * k.y * k.z + s * k.x};
  r.c[2] = {t * k.x * k.z + s * k.y, t * k.y * k.z - s * k.x, c + t * k.z * k.z};
  return r;
}

// The rightmost factor acts first, so a point is turned about X, then Y, then Z, with the axes
// staying fixed. Swapping factors gives a different rotation whenever two or more angles matter.
Rot RotXYZ(double rx, double ry, double rz) {
  return AxisAngle({0, 0, 1}, rz) * AxisAngle({0, 1, 0}, ry) * AxisAngle({1, 0, 0}, rx);
}

// Builds the rotation that CameraView later reads back: it takes the target as position minus
// column 1 and up as minus column 2. Looking along -Z with up +Y gives Y = (0, 0, 1), Z = (0, -1,
// 0) and X = (1, 0, 0). The position is not part of the result; eye only serves to find the
// direction.
Rot CameraLook(const V3& eye, const V3& target, const V3& upHint) {
  const V3 f = Normalize(target - eye);
  V3 right = Cross(f, upHint);
  // Looking straight along the hint leaves no sideways direction, so world Z stands in for the
  // hint, for example when looking straight down with up given as Y.
  if (Length(right) < 1e-9) right = Cross(f, V3{0, 0, 1});
  right = Normalize(right);
  // The hint need not be perpendicular to the view: up is derived again from right and forward,
  // which makes the three axes orthogonal.
  const V3 up = Cross(right, f);
  // The camera looks along -Y of its node with -Z up: Y = -forward, Z = -up, X = Y x Z.
  Rot r;
  r.c[1] = -f;
  r.c[2] = -up;
  r.c[0] = Cross(r.c[1], r.c[2]);
  return r;
}

// Matches LightPose, which returns minus column 1 as the direction. A direction of (0, -1, 0)
// gives the identity: y = (0, 1, 0), x = (1, 0, 0), z = (0, 0, 1). The direction must not be zero,
// since all three columns are derived from it.
Rot LightLook(const V3& direction) {
  // A light shines along -Y of its node; X and Z complete a right-handed frame.
  const V3 y = -Normalize(direction);
  V3 x = Cross(y, V3{0, 0, 1});
  // A light along world Z makes the first cross product vanish; X then serves as the helper axis.
  // The roll about the beam is arbitrary either way.
  if (Length(x) < 1e-9) x = Cross(y, V3{1, 0, 0});
  x = Normalize(x);
  Rot r;
  r.c[0] = x;
  r.c[1] = y;
  r.c[2] = Cross(x, y);
  return r;
}

// Expects orthonormal columns without scale, because the formulas read the diagonal as that of a
// pure rotation. For a quarter turn about Z the trace is 1, s is 2.828 and w = z = 0.707, so the
// stored key is (0, 0, -0.707, 0.707); RotationColumns turns that back into first column (0, 1,
// 0).
void StoredQuaternion(const Rot& r, float out[4]) {
  // Standard quaternion of the column-vector rotation r (element (row, col) = r.c[col][row]).
  const double m00 = r.c[0].x, m11 = r.c[1].y, m22 = r.c[2].z;
  const double m10 = r.c[0].y, m01 = r.c[1].x, m20 = r.c[0].z, m02 = r.c[2].x, m21 = r.c[1].z, m12 = r.c[2].y;
  double x, y, z, w;
  const double trace = m00 + m11 + m22;
  // Each branch takes the square root for a component known to be large and divides by it for the
  // other three. For a true rotation s is then at least 2, so no branch divides by a value near
  // zero. A half turn about X has trace -1, goes to the second branch with s = 4 and gets x = 1.
  if (trace > 0) {
    const double s = std::sqrt(trace + 1.0) * 2.0;
    w = 0.25 * s; x = (m21 - m12) / s; y = (m02 - m20) / s; z = (m10 - m01) / s;
  } else if (m00 > m11 && m00 > m22) {
    const double s = std::sqrt(1.0 + m00 - m11 - m22) * 2.0;
    w = (m21 - m12) / s; x = 0.25 * s; y = (m01 + m10) / s; z = (m02 + m20) / s;
  } else if (m11 > m22) {
    const double s = std::sqrt(1.0 + m11 - m00 - m22) * 2.0;
    w = (m02 - m20) / s; x = (m01 + m10) / s; y = 0.25 * s; z = (m12 + m21) / s;
  } else {
    const double s = std::sqrt(1.0 + m22 - m00 - m11) * 2.0;
    w = (m10 - m01) / s; x = (m02 + m20) / s; y = (m12 + m21) / s; z = 0.25 * s;
  }
  // Rounding in the matrix leaves the length slightly off 1. Dividing it out matters because the
  // scene uses an unblended key as it is, without normalising it.
  const double n = std::sqrt(x * x + y * y + z * z + w * w);
  // The scene turns a key (x, y, z, w) into the transpose of the usual matrix, which is the
  // rotation of the conjugate: store the conjugate so that the scene rebuilds r itself.
  out[0] = static_cast<float>(-x / n);
  out[1] = static_cast<float>(-y / n);
  out[2] = static_cast<float>(-z / n);
  out[3] = static_cast<float>(w / n);
}

// Applying the product equals applying b first and then this transform, the order NodeWorld needs
// to put a parent to the left of its child.
Affine Affine::operator*(const Affine& b) const {
  Affine r;
  for (int i = 0; i < 3; ++i) r.c[i] = Vector(b.c[i]);
  r.t = Point(b.t);
  return r;
}

// Scaling the columns, not the rows, puts the scale before the rotation, along the node's own
// axes. This is the order of Pose::Apply and of the scene's LocalMatrix, so builder and scene
// agree on where a node lies.
Affine ToAffine(const Pose& pose) {
  Affine a;
  a.c[0] = pose.rotation.c[0] * pose.scale.x;
  a.c[1] = pose.rotation.c[1] * pose.scale.y;
  a.c[2] = pose.rotation.c[2] * pose.scale.z;
  a.t = pose.position;
  return a;
}

V3 Pose::Apply(const V3& p) const {
  return position + rotation * V3{p.x * scale.x, p.y * scale.y, p.z * scale.z};
}

// --------------------------------------------------------------------------------- [MESH]

uint32_t Mesh::AddVertex(const Vertex& v) {
  vertices.push_back(v);
  return static_cast<uint32_t>(vertices.size() - 1);
}

void Mesh::AddTriangle(uint32_t a, uint32_t b, uint32_t c) {
  indices.push_back(a);
  indices.push_back(b);
  indices.push_back(c);
}

// Copies the other mesh through the pose to the end of this one. Bones, weights, colours and
// texture coordinates are carried over unchanged, so a part may be bound to its bone before it is
// appended. No component of the pose's scale may be 0, since its reciprocal is used for the
// normals.
void Mesh::Append(const Mesh& other, const Pose& pose) {
  const uint32_t base = static_cast<uint32_t>(vertices.size());
  const V3 inv{1.0 / pose.scale.x, 1.0 / pose.scale.y, 1.0 / pose.scale.z};
  for (Vertex v : other.vertices) {
    v.position = pose.Apply(v.position);
    // Normals take the inverse scale so that they stay perpendicular to the stretched surface,
    // while tangents and binormals lie in the surface and take the scale itself. Under scale (2,
    // 1, 1) the normal direction (1, 1, 0) becomes (0.5, 1, 0) before normalising.
    v.normal = Normalize(pose.rotation * V3{v.normal.x * inv.x, v.normal.y * inv.y, v.normal.z * inv.z});
    v.tangent = Normalize(pose.rotation * V3{v.tangent.x * pose.scale.x, v.tangent.y * pose.scale.y, v.tangent.z * pose.scale.z});
    v.binormal = Normalize(pose.rotation * V3{v.binormal.x * pose.scale.x, v.binormal.y * pose.scale.y, v.binormal.z * pose.scale.z});
    vertices.push_back(v);
  }
  // The other mesh counts its vertices from 0, so its indices move up by the number already here:
  // with 24 vertices present, its index 3 becomes 27.
  for (uint32_t i : other.indices) indices.push_back(base + i);
  withTangents = withTangents || other.withTangents;
  withColours = withColours || other.withColours;
}

// Gives full weight on one bone to the vertices that have none yet. A vertex whose first slot is
// taken keeps its binding, so parts with their own bones can be bound first and the remainder
// afterwards with one call.
void Mesh::BindAll(int bone) {
  for (Vertex& v : vertices) {
    if (v.bones[0] >= 0) continue;
    v.bones[0] = bone;
    v.weights[0] = 1.0f;
  }
}

// Sums each triangle's texture directions at its corners, then makes them perpendicular to the
// vertex normal. Positions, unit normals and texture coordinates must be final before the call;
// triangles added later are not taken into account.
void Mesh::ComputeTangents() {
  std::vector<V3> tan(vertices.size()), bin(vertices.size());
  for (size_t i = 0; i + 2 < indices.size(); i += 3) {
    const Vertex& a = vertices[indices[i]];
    const Vertex& b = vertices[indices[i + 1]];
    const Vertex& c = vertices[indices[i + 2]];
    const V3 e1 = b.position - a.position, e2 = c.position - a.position;
    const double du1 = b.u - a.u, dv1 = b.v - a.v, du2 = c.u - a.u, dv2 = c.v - a.v;
    const double det = du1 * dv2 - du2 * dv1;
    // A triangle with no area in texture space has no defined u or v direction; dividing by its
    // determinant would spoil the sums of the vertices it shares with others.
    if (std::fabs(det) < 1e-12) continue;
    const double r = 1.0 / det;
    // Solves e1 = du1 t + dv1 bt and e2 = du2 t + dv2 bt for the directions in which u and v grow.
    // With e1 = (1, 0, 0) at du1 = 1 and e2 = (0, 1, 0) at dv2 = 1, the other differences being 0,
    // det is 1, t is e1 and bt is e2.
    const V3 t = (e1 * dv2 - e2 * dv1) * r, bt = (e2 * du1 - e1 * du2) * r;
    for (int k = 0; k < 3; ++k) {
      tan[indices[i + k]] = tan[indices[i + k]] + t;
      bin[indices[i + k]] = bin[indices[i + k]] + bt;
    }
  }
  for (size_t i = 0; i < vertices.size(); ++i) {
    Vertex& v = vertices[i];
    // Removes the part of the summed tangent that runs along the normal, leaving it in the surface
    // plane.
    V3 t = tan[i] - v.normal * Dot(v.normal, tan[i]);
    // Vertices with no usable triangle, or whose contributions cancel, still get a perpendicular
    // tangent. The helper axis is Y unless the normal is itself close to Y, where the cross
    // product would nearly vanish.
    if (Length(t) < 1e-9) t = Cross(v.normal, std::fabs(v.normal.y) < 0.9 ? V3{0, 1, 0} : V3{1, 0, 0});
    v.tangent = Normalize(t);
    V3 b = Cross(v.normal, v.tangent);
    if (Dot(b, bin[i]) < 0) b = -b;  // keep the texture's handedness
    v.binormal = Normalize(b);
  }
  withTangents = true;
}

// ------------------------------------------------------------------------------- [SHAPES]

namespace {

// A (cols + 1) x (rows + 1) grid of vertices made by `at`, triangulated so that every triangle
// faces the way its vertex normals point. Degenerate triangles (poles) are left out.
void Grid(Mesh& mesh, int cols, int rows, const Pose& pose, const std::function<Vertex(double s, double t)>& at) {
  // The patch is built and its winding settled in local coordinates; only Append applies the pose
  // and shifts the indices, so the target mesh may already hold other shapes. Both cols and rows
  // must be at least 1, as they divide the grid parameters.
  Mesh part;
  for (int j = 0; j <= rows; ++j)
    for (int i = 0; i <= cols; ++i) part.AddVertex(at(static_cast<double>(i) / cols, static_cast<double>(j) / rows));
  // Vertices lie row by row with cols + 1 in each: with 4 columns, column 2 of row 1 is vertex 7.
  auto id = [cols](int i, int j) { return static_cast<uint32_t>(j * (cols + 1) + i); };
  auto tri = [&part](uint32_t a, uint32_t b, uint32_t c) {
    const V3 pa = part.vertices[a].position, pb = part.vertices[b].position, pc = part.vertices[c].position;
    const V3 n = Cross(pb - pa, pc - pa);
    // Where a row shrinks to a point, one triangle of each cell has two corners in the same place.
    // A tolerance is used instead of a test for 0 because cos(pi/2) is not exactly 0 in doubles,
    // so the corners at a sphere's pole differ very slightly.
    if (Length(n) < 1e-12) return;
    const V3 avg = part.vertices[a].normal + part.vertices[b].normal + part.vertices[c].normal;
    // The sum of the three normals decides the side, which lets the shapes run their parameters in
    // either direction without caring about winding.
    if (Dot(n, avg) >= 0) part.AddTriangle(a, b, c);
    else part.AddTriangle(a, c, b);
  };
  for (int j = 0; j < rows; ++j)
    for (int i = 0; i < cols; ++i) {
      // Both triangles share the diagonal from (i, j) to (i + 1, j + 1), so a cell has no gap even
      // when its four corners are not in one plane.
      tri(id(i, j), id(i + 1, j), id(i + 1, j + 1));
      tri(id(i, j), id(i + 1, j + 1), id(i, j + 1));
    }
  mesh.Append(part, pose);
}

Vertex MakeVertex(const V3& p, const V3& n, double u, double v) {
  Vertex out;
  out.position = p;
  out.normal = Normalize(n);
  out.u = u;
  out.v = v;
  return out;
}

}  // namespace

// Every face is a separate 1 x 1 grid, giving 24 vertices and 12 triangles when all sides have
// size; corners are not shared, so the edges stay sharp. Texture coordinates run from 0 to uvScale
// on each face whatever its size.
void AddBox(Mesh& mesh, const V3& size, const Pose& pose, double uvScale) {
  const V3 h = size * 0.5;
  // Each face: normal axis, and the two in-plane axes (u, v).
  const struct { V3 n, u, v; } faces[6] = {
      {{1, 0, 0}, {0, 0, -1}, {0, 1, 0}}, {{-1, 0, 0}, {0, 0, 1}, {0, 1, 0}},
      {{0, 1, 0}, {1, 0, 0}, {0, 0, -1}}, {{0, -1, 0}, {1, 0, 0}, {0, 0, 1}},
      {{0, 0, 1}, {1, 0, 0}, {0, 1, 0}},  {{0, 0, -1}, {-1, 0, 0}, {0, 1, 0}},
  };
  for (const auto& f : faces) {
    Grid(mesh, 1, 1, pose, [&](double s, double t) {
      // A corner of the cube from -1 to 1, then scaled by the half size. For size (2, 4, 6) on the
      // +X face, s = 1 and t = 0 give (1, -1, -1), which becomes (1, -2, -3).
      const V3 unit = f.n + f.u * (2 * s - 1) + f.v * (2 * t - 1);
      return MakeVertex({unit.x * h.x, unit.y * h.y, unit.z * h.z}, f.n, s * uvScale, t * uvScale);
    });
  }
}

// Centred on the origin with its axis along X. The columns at s = 0 and s = 1 lie on the same line
// but are separate vertices, so u can run to 1 at the seam instead of jumping back across the last
// segment.
void AddCylinderX(Mesh& mesh, double radius, double length, int segments, const Pose& pose, bool caps) {
  Grid(mesh, segments, 1, pose, [&](double s, double t) {
    const double a = s * 2 * kPi;
    const V3 n{0, std::cos(a), std::sin(a)};
    return MakeVertex(V3{(t - 0.5) * length, 0, 0} + n * radius, n, s, t);
  });
  if (!caps) return;
  // The caps have vertices of their own, since their normals point along X while those of the side
  // point outward. The radius shrinks from the rim at t = 0 to the centre at t = 1, so Grid keeps
  // one triangle per segment.
  for (int side = -1; side <= 1; side += 2) {
    Grid(mesh, segments, 1, pose, [&](double s, double t) {
      const double a = s * 2 * kPi, r = radius * (1.0 - t);
      return MakeVertex({side * length * 0.5, r * std::cos(a), r * std::sin(a)}, {static_cast<double>(side), 0, 0},
                        0.5 + 0.5 * std::cos(a) * (1.0 - t), 0.5 + 0.5 * std::sin(a) * (1.0 - t));
    });
  }
}

// Runs from y = 0 with radius r0 to y = length with radius r1, open at both ends, so it hangs from
// its base and is not centred. length must not be 0.
void AddTubeY(Mesh& mesh, double r0, double r1, double length, int segments, const Pose& pose) {
  // Tilts the normals to suit the taper: r0 = 2, r1 = 1 and length 1 give a slope of 1, so they
  // point 45 degrees upward. With equal radii the slope is 0 and they are horizontal.
  const double slope = (r0 - r1) / length;
  Grid(mesh, segments, 2, pose, [&](double s, double t) {
    const double a = s * 2 * kPi, r = r0 + (r1 - r0) * t;
    return MakeVertex({r * std::cos(a), t * length, r * std::sin(a)}, {std::cos(a), slope, std::sin(a)}, s, t);
  });
}

// b is the latitude from -90 to 90 degrees, so rows go from the lower pole to the upper one along
// Y. On a sphere about the origin the unit position is also the normal.
void AddSphere(Mesh& mesh, double radius, int slices, int stacks, const Pose& pose) {
  Grid(mesh, slices, stacks, pose, [&](double s, double t) {
    const double a = s * 2 * kPi, b = (t - 0.5) * kPi;
    const V3 n{std::cos(b) * std::cos(a), std::sin(b), std::cos(b) * std::sin(a)};
    return MakeVertex(n * radius, n, s, t);
  });
}

// The ring lies in the YZ plane around the X axis. b = 0 is the outer rim, at ringRadius +
// tubeRadius from the axis, and b = pi/2 faces +X. The texture repeats uRepeat times round the
// ring and once round the tube.
void AddTorusX(Mesh& mesh, double ringRadius, double tubeRadius, int ringSegments, int tubeSegments,
               const Pose& pose, double uRepeat) {
  Grid(mesh, ringSegments, tubeSegments, pose, [&](double s, double t) {
    const double a = s * 2 * kPi, b = t * 2 * kPi;
    const V3 d{0, std::cos(a), std::sin(a)};
    const V3 n = d * std::cos(b) + V3{1, 0, 0} * std::sin(b);
    return MakeVertex(d * ringRadius + n * tubeRadius, n, s * uRepeat, t);
  });
}

// Texture coordinates follow position, not cell number, so the pattern keeps its size when the
// cell count changes. With sizeX 10 and uPeriod 2, u runs from -2.5 to 2.5, five repeats centred
// on the middle. Neither period may be 0.
void AddPlaneXZ(Mesh& mesh, double sizeX, double sizeZ, int cellsX, int cellsZ, double uPeriod, double vPeriod,
                const Pose& pose) {
  Grid(mesh, cellsX, cellsZ, pose, [&](double s, double t) {
    const double x = (s - 0.5) * sizeX, z = (t - 0.5) * sizeZ;
    return MakeVertex({x, 0, z}, {0, 1, 0}, x / uPeriod, z / vPeriod);
  });
}

// ------------------------------------------------------------------------------- [MOTION]

Motion Motion::Fixed(const Pose& pose) {
  Motion m;
  m.positions.push_back(pose.position);
  m.rotations.push_back(pose.rotation);
  m.scales.push_back(pose.scale);
  return m;
}

// Evaluates the pose at evenly spaced times with both ends included: 5 frames give t = 0, 0.25,
// 0.5, 0.75 and 1, and a single frame gives t = 0. Unless every channel turns out constant, frames
// must equal the builder's frame count, because Build accepts one key or one per frame.
Motion Motion::Sample(int frames, const std::function<Pose(double t)>& pose) {
  Motion m;
  const int n = std::max(1, frames);
  for (int f = 0; f < n; ++f) {
    const Pose p = pose(n > 1 ? static_cast<double>(f) / (n - 1) : 0.0);
    m.positions.push_back(p.position);
    m.rotations.push_back(p.rotation);
    m.scales.push_back(p.scale);
  }
  // Equality is exact, so a channel shrinks to one key only if it truly never changes; tiny
  // differences keep all its keys. Each channel is judged alone, so a moving node may still have a
  // single rotation key.
  auto samePos = [](const V3& a, const V3& b) { return a.x == b.x && a.y == b.y && a.z == b.z; };
  auto sameRot = [&](const Rot& a, const Rot& b) {
    return samePos(a.c[0], b.c[0]) && samePos(a.c[1], b.c[1]) && samePos(a.c[2], b.c[2]);
  };
  if (std::all_of(m.positions.begin(), m.positions.end(), [&](const V3& v) { return samePos(v, m.positions[0]); }))
    m.positions.resize(1);
  if (std::all_of(m.rotations.begin(), m.rotations.end(), [&](const Rot& r) { return sameRot(r, m.rotations[0]); }))
    m.rotations.resize(1);
  if (std::all_of(m.scales.begin(), m.scales.end(), [&](const V3& v) { return samePos(v, m.scales[0]); }))
    m.scales.resize(1);
  return m;
}

// ------------------------------------------------------------------------------ [BUILDER]

SceneBuilder::SceneBuilder(int frames) : frames_(std::max(1, frames)) {}

int SceneBuilder::AddTexture(const std::string& fileName) {
  textures_.push_back(fileName);
  return static_cast<int>(textures_.size() - 1);
}

// Texture numbers in the description are not looked at until Build, so a material may name a
// texture that is added after it.
int SceneBuilder::AddMaterial(const MaterialDesc& desc) {
  materials_.push_back(desc);
  return static_cast<int>(materials_.size() - 1);
}

// The explicit copy is a temporary and therefore selects the moving overload below; passing mesh
// itself would call this function again without end.
int SceneBuilder::AddMesh(const Mesh& mesh) { return AddMesh(Mesh(mesh)); }

int SceneBuilder::AddMesh(Mesh&& mesh) {
  MeshRec rec;
  rec.mesh = std::move(mesh);
  meshes_.push_back(std::move(rec));
  return static_cast<int>(meshes_.size() - 1);
}

namespace {

// A set of bones as a sorted list without repeats: a triangle's few bones and a batch's dozen
// are added to and copied once per triangle, which a tree of nodes makes a heap allocation.
void AddBone(std::vector<int>& set, int bone) {
  // The list must already be sorted; inserting at the lower bound keeps it so, and an equal entry
  // found there means the bone is present.
  const auto at = std::lower_bound(set.begin(), set.end(), bone);
  if (at == set.end() || *at != bone) set.insert(at, bone);
}

}  // namespace

// Returns the mesh number, or -1 with nothing added when the limit is outside 1 to 255 or one
// triangle alone needs more bones than the limit. Batch-local bone numbers are later stored as
// bytes, hence the upper bound. Bones are node handles here; Build turns them into scene node
// indices.
int SceneBuilder::AddSkinnedMesh(const Mesh& mesh, int maxBonesPerBatch) {
  if (maxBonesPerBatch < 1 || maxBonesPerBatch > 255) return -1;
  auto bonesOf = [&mesh](uint32_t v, std::vector<int>& out) {
    for (int k = 0; k < kMaxInfluences; ++k)
      if (mesh.vertices[v].bones[k] >= 0 && mesh.vertices[v].weights[k] > 0.0f) AddBone(out, mesh.vertices[v].bones[k]);
  };
  // Split the triangles, in order, into runs whose bones fit one batch.
  std::vector<BoneBatchInfo> batches;
  std::vector<int> current, need, merged;
  for (size_t i = 0; i + 2 < mesh.indices.size(); i += 3) {
    need.clear();
    for (int k = 0; k < 3; ++k) bonesOf(mesh.indices[i + k], need);
    if (static_cast<int>(need.size()) > maxBonesPerBatch) return -1;
    merged = current;
    for (int bone : need) AddBone(merged, bone);
    // Triangles are taken in order and never moved to an earlier batch. With a limit of 2 and
    // triangles needing bones 1, 2 and 3 in turn, the first two share a batch with firstFace 0,
    // and the third would make three bones, so it opens a batch with firstFace 2.
    if (batches.empty() || static_cast<int>(merged.size()) > maxBonesPerBatch) {
      batches.push_back(BoneBatchInfo{static_cast<int>(i / 3), {}});
      merged = need;
    }
    // After the swap current is the open batch's bone set, and merged holds old storage that the
    // next round overwrites, which saves an allocation per triangle.
    current.swap(merged);
    batches.back().bones.assign(current.begin(), current.end());
  }
  // Copy the vertices per batch with bone indices local to the batch's list.
  MeshRec rec;
  rec.skinned = true;
  rec.maxBones = maxBonesPerBatch;
  rec.mesh.withTangents = mesh.withTangents;
  rec.mesh.withColours = mesh.withColours;
  // At least one copy of each vertex used, one index per index.
  rec.mesh.vertices.reserve(mesh.vertices.size());
  rec.mesh.indices.reserve(mesh.indices.size());
  // Each batch's copy of a vertex, -1 where it has none yet: set back after each batch for
  // the vertices it used, rather than made anew for every batch.
  std::vector<int64_t> remap(mesh.vertices.size(), -1);
  for (size_t b = 0; b < batches.size(); ++b) {
    const size_t first = static_cast<size_t>(batches[b].firstFace) * 3;
    const size_t end = b + 1 < batches.size() ? static_cast<size_t>(batches[b + 1].firstFace) * 3 : mesh.indices.size();
    // Copies made for an earlier batch carry that batch's bone numbers, so they must not be reused
    // here. A vertex on the border between two batches is therefore stored twice, and the 65536
    // limit in FillMesh applies to the count after this split.
    for (size_t i = first; i < end; ++i) remap[mesh.indices[i]] = -1;
    for (size_t i = first; i < end; ++i) {
      const uint32_t old = mesh.indices[i];
      if (remap[old] < 0) {
        Vertex v = mesh.vertices[old];
        Vertex local = v;
        int slot = 0;
        // Unused slots get bone 0 with weight 0: a valid index that adds nothing, in place of the
        // -1 used while building.
        for (int k = 0; k < kMaxInfluences; ++k) {
          local.bones[k] = 0;
          local.weights[k] = 0.0f;
        }
        for (int k = 0; k < kMaxInfluences; ++k) {
          // Must be the same test as in bonesOf. Every influence that passes is then present in
          // the batch's list, so the search below cannot miss. Kept influences close up to the
          // front slots, with their weights unchanged.
          if (v.bones[k] < 0 || v.weights[k] <= 0.0f) continue;
          const auto& list = batches[b].bones;
          // The local number is the bone's position in the sorted list: in a batch with bones 4, 9
          // and 12, bone 9 becomes 1.
          local.bones[slot] = static_cast<int>(std::find(list.begin(), list.end(), v.bones[k]) - list.begin());
          local.weights[slot] = v.weights[k];
          ++slot;
        }
        remap[old] = rec.mesh.AddVertex(local);
      }
      rec.mesh.indices.push_back(static_cast<uint32_t>(remap[old]));
    }
  }
  rec.batches = std::move(batches);
  meshes_.push_back(std::move(rec));
  return static_cast<int>(meshes_.size() - 1);
}

// An unknown mesh number yields a shared empty list, so callers can loop over the result without
// checking first.
const std::vector<BoneBatchInfo>& SceneBuilder::BoneBatches(int mesh) const {
  static const std::vector<BoneBatchInfo> kNone;
  return mesh >= 0 && mesh < static_cast<int>(meshes_.size()) ? meshes_[mesh].batches : kNone;
}

// The returned handle is the order of adding, which stays fixed. It differs from the node's place
// in the finished model, which NodeIndex works out.
int SceneBuilder::AddNodeRec(NodeRec rec) {
  nodes_.push_back(std::move(rec));
  return static_cast<int>(nodes_.size() - 1);
}

int SceneBuilder::AddMeshNode(const std::string& name, int mesh, int material, int parent, const Motion& motion) {
  return AddNodeRec({name, Kind::Mesh, mesh, material, parent, motion});
}

// Each light gets its own record and node, added together, so the nth light node belongs to light
// n. LightPose relies on this when it looks for light n at numMeshNodes + n; AddCamera keeps the
// same pairing for cameras.
int SceneBuilder::AddLight(const std::string& name, const LightDesc& desc, int parent, const Motion& motion) {
  lights_.push_back(desc);
  return AddNodeRec({name, Kind::Light, static_cast<int>(lights_.size() - 1), -1, parent, motion});
}

int SceneBuilder::AddCamera(const std::string& name, const CameraDesc& desc, int parent, const Motion& motion) {
  cameras_.push_back(desc);
  return AddNodeRec({name, Kind::Camera, static_cast<int>(cameras_.size() - 1), -1, parent, motion});
}

int SceneBuilder::AddNode(const std::string& name, int parent, const Motion& motion) {
  return AddNodeRec({name, Kind::Plain, -1, -1, parent, motion});
}

// Counts the nodes of earlier kinds, then those of the same kind added before. Adding plain, mesh,
// camera, mesh as handles 0 to 3 gives indices 3, 0, 2, 1. Adding a node can shift the index of
// others, so an index is final only once all nodes are in; keep handles until then.
int SceneBuilder::NodeIndex(int handle) const {
  if (handle < 0 || handle >= static_cast<int>(nodes_.size())) return -1;
  // Nodes go by kind (mesh, light, camera, plain), each kind in the order it was added.
  int index = 0;
  const Kind kind = nodes_[handle].kind;
  for (const NodeRec& n : nodes_)
    if (n.kind < kind) ++index;
  for (int i = 0; i < handle; ++i)
    if (nodes_[i].kind == kind) ++index;
  return index;
}

// Works from the builder's own records, so it can be used before Build. The ancestor's transform
// is left out, making the result relative to that node; if it is not among the parents, the walk
// goes on to the root.
Affine SceneBuilder::NodeWorld(int handle, int frame, int ancestor) const {
  Affine world;
  // Walk up the parents (a chain longer than the node count is a cycle: stop there).
  for (size_t guard = 0; handle >= 0 && handle < static_cast<int>(nodes_.size()) && handle != ancestor &&
                         guard <= nodes_.size(); ++guard) {
    const Motion& m = nodes_[handle].motion;
    // A single key holds for all frames, and a frame past the end takes the last key. There is no
    // blending between frames.
    auto key = [frame](const auto& keys) { return keys[keys.size() == 1 ? 0 : std::min<size_t>(frame, keys.size() - 1)]; };
    Pose local;
    if (!m.positions.empty()) local.position = key(m.positions);
    if (!m.rotations.empty()) local.rotation = key(m.rotations);
    if (!m.scales.empty()) local.scale = key(m.scales);
    // Going upward, each parent goes on the left, so that the child's transform is applied first.
    world = ToAffine(local) * world;
    handle = nodes_[handle].parent;
  }
  return world;
}

// -------------------------------------------------------------------------------- [MODEL]

namespace {

// Always returns false, so a caller can set the message and leave in one statement. error may be
// null.
bool Fail(std::string* error, const std::string& why) {
  if (error) *error = why;
  return false;
}

// Writes each item at a fixed stride of per floats. Floats that put does not write stay 0, as with
// the last four of every scale key.
template <typename T, typename F>
std::vector<float> Flatten(const std::vector<T>& items, int per, F put) {
  std::vector<float> out(items.size() * per, 0.0f);
  for (size_t i = 0; i < items.size(); ++i) put(items[i], out.data() + i * per);
  return out;
}

bool FillMesh(SceneMesh& m, const Mesh& mesh, bool skinned, std::string* error) {
  const int32_t nv = static_cast<int32_t>(mesh.vertices.size());
  if (nv == 0 || mesh.indices.empty()) return Fail(error, "a mesh has no triangles");
  // Indices are stored in 16 bits below, so the highest usable vertex number is 65535.
  if (nv > 65536) return Fail(error, "a mesh has more than 65536 vertices");
  m.numVertices = nv;
  m.numFaces = static_cast<int32_t>(mesh.indices.size() / 3);
  auto put3 = [](const V3& v, float* o) { o[0] = float(v.x); o[1] = float(v.y); o[2] = float(v.z); };
  std::vector<float> pos(nv * 3), nrm(nv * 3), uv(nv * 2), tan(nv * 3), bin(nv * 3), wts(nv * 4);
  std::vector<uint8_t> bones(nv * 4);
  std::vector<uint32_t> rgba(nv);
  for (int32_t i = 0; i < nv; ++i) {
    const Vertex& v = mesh.vertices[i];
    put3(v.position, &pos[i * 3]);
    put3(v.normal, &nrm[i * 3]);
    put3(v.tangent, &tan[i * 3]);
    put3(v.binormal, &bin[i * 3]);
    uv[i * 2] = static_cast<float>(v.u);
    uv[i * 2 + 1] = static_cast<float>(v.v);
    for (int k = 0; k < kMaxInfluences; ++k) {
      // An unbound slot holds a negative bone, which would wrap round to a large byte; it is
      // stored as 0 instead.
      bones[i * 4 + k] = static_cast<uint8_t>(std::max(0, v.bones[k]));
      wts[i * 4 + k] = v.weights[k];
    }
    uint32_t word = 0;
    // Clamping first keeps a channel from spilling into its neighbour, and adding 0.5 rounds to
    // nearest. Colour (1, 0.5, 0, 1) gives the bytes 255, 128, 0, 255 and the word 0xFF8000FF.
    for (int k = 0; k < 4; ++k)
      word = word << 8 | static_cast<uint32_t>(std::clamp(v.colour[k], 0.0f, 1.0f) * 255.0f + 0.5f);
    rgba[i] = word;  // R in bits 24-31, A in bits 0-7
  }
  std::vector<uint16_t> idx(mesh.indices.size());
  for (size_t i = 0; i < idx.size(); ++i) idx[i] = static_cast<uint16_t>(mesh.indices[i]);
  m.numUVSets = 1;
  m.uvSets = SceneNewRecords<VertexStream>(1);
  // Once bad is set the remaining calls are skipped by the short circuit, which also keeps
  // uvSets[0] from being touched when its allocation failed.
  bool bad = m.uvSets == nullptr;
  bad = bad || SceneSetStream(m.positions, VertexDataType::Float, 3, pos.data(), nv) != 0;
  bad = bad || SceneSetStream(m.normals, VertexDataType::Float, 3, nrm.data(), nv) != 0;
  bad = bad || SceneSetStream(m.uvSets[0], VertexDataType::Float, 2, uv.data(), nv) != 0;
  if (mesh.withTangents) {
    bad = bad || SceneSetStream(m.tangents, VertexDataType::Float, 3, tan.data(), nv) != 0;
    bad = bad || SceneSetStream(m.binormals, VertexDataType::Float, 3, bin.data(), nv) != 0;
  }
  if (mesh.withColours) bad = bad || SceneSetStream(m.colours, VertexDataType::RGBA, 1, rgba.data(), nv) != 0;
  if (skinned) {
    bad = bad || SceneSetStream(m.boneIndices, VertexDataType::UnsignedByte, 4, bones.data(), nv) != 0;
    bad = bad || SceneSetStream(m.boneWeights, VertexDataType::Float, 4, wts.data(), nv) != 0;
  }
  bad = bad || SceneSetStream(m.faces, VertexDataType::UnsignedShort, 1, idx.data(),
                              static_cast<int32_t>(idx.size())) != 0;
  if (bad) return Fail(error, "out of memory for a mesh");
  return true;
}

}  // namespace

// Checks the references between records while filling the model, so parts could be added to the
// builder in any order. The builder itself is not changed. When a later check fails, the model
// keeps whatever was filled in up to then.
bool SceneBuilder::Build(SceneModel& model, std::string* error) const {
  SceneCounts counts;
  counts.cameras = static_cast<int32_t>(cameras_.size());
  counts.lights = static_cast<int32_t>(lights_.size());
  counts.meshes = static_cast<int32_t>(meshes_.size());
  counts.nodes = static_cast<int32_t>(nodes_.size());
  counts.meshNodes = static_cast<int32_t>(std::count_if(nodes_.begin(), nodes_.end(),
                                                         [](const NodeRec& n) { return n.kind == Kind::Mesh; }));
  counts.textures = static_cast<int32_t>(textures_.size());
  counts.materials = static_cast<int32_t>(materials_.size());
  counts.frames = frames_;
  if (SceneAllocateRecords(model, counts) != 0) return Fail(error, "out of memory for the scene's records");
  model.ambientColour = Vec3(float(ambient_.x), float(ambient_.y), float(ambient_.z));

  // -1 stands for no texture and is accepted.
  auto texOk = [this](int t) { return t >= -1 && t < static_cast<int>(textures_.size()); };
  for (size_t i = 0; i < textures_.size(); ++i) model.textures[i].fileName = SceneNewString(textures_[i].c_str());
  for (size_t i = 0; i < materials_.size(); ++i) {
    const MaterialDesc& s = materials_[i];
    if (!texOk(s.diffuseTexture) || !texOk(s.specularLevelTexture) || !texOk(s.glossinessTexture) ||
        !texOk(s.bumpTexture) || !texOk(s.reflectionTexture))
      return Fail(error, "material " + s.name + " names a texture that does not exist");
    SceneMaterial& m = model.materials[i];
    m.name = SceneNewString(s.name.c_str());
    m.ambientColour = Vec3(float(s.ambient.x), float(s.ambient.y), float(s.ambient.z));
    m.diffuseColour = Vec3(float(s.diffuse.x), float(s.diffuse.y), float(s.diffuse.z));
    m.specularColour = Vec3(float(s.specular.x), float(s.specular.y), float(s.specular.z));
    m.shininess = static_cast<float>(s.shininess);
    m.materialScalar = static_cast<float>(s.opacity);
    m.diffuseTexture = s.diffuseTexture;
    m.specularLevelTexture = s.specularLevelTexture;
    m.glossinessTexture = s.glossinessTexture;
    m.bumpTexture = s.bumpTexture;
    m.reflectionTexture = s.reflectionTexture;
  }
  for (size_t i = 0; i < lights_.size(); ++i) {
    const LightDesc& s = lights_[i];
    SceneLight& l = model.lights[i];
    l.targetIndex = -1;
    l.colour = Vec3(float(s.colour.x), float(s.colour.y), float(s.colour.z));
    l.type = static_cast<int32_t>(s.kind);
    l.attenuationConstant = float(s.attenuationConstant);
    l.attenuationLinear = float(s.attenuationLinear);
    l.attenuationQuadratic = float(s.attenuationQuadratic);
    l.falloffAngle = float(s.falloffAngle);
    l.falloffExponent = float(s.falloffExponent);
  }
  for (size_t i = 0; i < cameras_.size(); ++i) {
    const CameraDesc& s = cameras_[i];
    SceneCamera& c = model.cameras[i];
    // With no target node, CameraViewToTarget leaves the caller's target as it was; the view
    // direction comes from the node's rotation, such as one made by CameraLook.
    c.targetIndex = -1;
    c.fov = float(s.fov);
    c.near = float(s.nearPlane);
    c.far = float(s.farPlane);
    if (!s.fovPerFrame.empty()) {
      // FieldOfView indexes this array with the frame number and has no count to check against, so
      // a shorter array would be read past its end.
      if (static_cast<int>(s.fovPerFrame.size()) != frames_) return Fail(error, "a camera's field of view needs one value per frame");
      c.fovAnimation = SceneNewFloats(s.fovPerFrame.data(), s.fovPerFrame.size());
    }
  }
  for (size_t i = 0; i < meshes_.size(); ++i) {
    const MeshRec& r = meshes_[i];
    SceneMesh& m = model.meshes[i];
    if (!FillMesh(m, r.mesh, r.skinned, error)) return false;
    if (r.skinned) {
      const int nb = static_cast<int>(r.batches.size());
      // One row of maxBones entries per batch, padded with 0; boneCounts tells how many are real.
      // With maxBones 4, bone 2 of batch 1 is entry 6.
      std::vector<int32_t> bones(static_cast<size_t>(nb) * r.maxBones, 0), boneCounts(nb), faceOffsets(nb);
      for (int b = 0; b < nb; ++b) {
        boneCounts[b] = static_cast<int32_t>(r.batches[b].bones.size());
        faceOffsets[b] = r.batches[b].firstFace;
        for (size_t k = 0; k < r.batches[b].bones.size(); ++k) {
          // Handles become scene indices only now, when the full set of nodes is known. The order
          // within the batch is kept, since the vertices refer to bones by that position.
          const int index = NodeIndex(r.batches[b].bones[k]);
          if (index < 0) return Fail(error, "a skinned mesh names a bone that is not a node");
          bones[b * r.maxBones + k] = index;
        }
      }
      m.boneBatches.bones = SceneNewInts(bones.data(), bones.size());
      m.boneBatches.boneCounts = SceneNewInts(boneCounts.data(), boneCounts.size());
      m.boneBatches.faceOffsets = SceneNewInts(faceOffsets.data(), faceOffsets.size());
      m.boneBatches.maxBonesPerBatch = r.maxBones;
      m.boneBatches.numBatches = nb;
    }
    ToggleInterleaved(m, 4);
    if (m.interleaved == nullptr) return Fail(error, "a mesh could not be interleaved");
  }
  for (size_t h = 0; h < nodes_.size(); ++h) {
    const NodeRec& r = nodes_[h];
    // Handles run in order of adding while the model groups nodes by kind, so records are not
    // filled from first to last.
    SceneNode& n = model.nodes[NodeIndex(static_cast<int>(h))];
    n.name = SceneNewString(r.name.c_str());
    n.objectIndex = r.object;
    n.materialIndex = r.kind == Kind::Mesh ? r.material : -1;
    if (r.parent != kNoNode && NodeIndex(r.parent) < 0) return Fail(error, "node " + r.name + " has an unknown parent");
    if (r.parent == static_cast<int>(h)) return Fail(error, "node " + r.name + " is its own parent");
    // Parents are handles too and need the same conversion; a parent may have been added after its
    // child.
    n.parentIndex = r.parent == kNoNode ? -1 : NodeIndex(r.parent);
    if (r.kind == Kind::Mesh && (r.object < 0 || r.object >= counts.meshes))
      return Fail(error, "node " + r.name + " places a mesh that does not exist");
    if (r.kind == Kind::Mesh && (r.material < -1 || r.material >= counts.materials))
      return Fail(error, "node " + r.name + " names a material that does not exist");
    const Motion& mo = r.motion;
    // The scene finds an animated key at frame number times key size without checking a count, so
    // a channel needs a key for every frame or a single fixed one. An empty channel is refused as
    // well.
    auto countOk = [this](size_t n) { return n == 1 || n == static_cast<size_t>(frames_); };
    if (!countOk(mo.positions.size()) || !countOk(mo.rotations.size()) || !countOk(mo.scales.size()))
      return Fail(error, "node " + r.name + " has a channel with neither one key nor one per frame");
    const std::vector<float> pos = Flatten(mo.positions, 3, [](const V3& v, float* o) {
      o[0] = float(v.x); o[1] = float(v.y); o[2] = float(v.z); });
    const std::vector<float> rot = Flatten(mo.rotations, 4, [](const Rot& r, float* o) { StoredQuaternion(r, o); });
    // Scale keys are 7 floats apart, the stride with which ScaleMatrix and LocalMatrix read them.
    // Only the first three are set here, and the scene's matrix code reads no others.
    const std::vector<float> scl = Flatten(mo.scales, 7, [](const V3& v, float* o) {
      o[0] = float(v.x); o[1] = float(v.y); o[2] = float(v.z); });
    if (SceneSetKeys(n, SceneChannel::Position, pos.data(), static_cast<int32_t>(mo.positions.size())) != 0 ||
        SceneSetKeys(n, SceneChannel::Rotation, rot.data(), static_cast<int32_t>(mo.rotations.size())) != 0 ||
        SceneSetKeys(n, SceneChannel::Scale, scl.data(), static_cast<int32_t>(mo.scales.size())) != 0)
      return Fail(error, "out of memory for the keys of " + r.name);
  }
  // Must come last: it computes the frame 0 world matrix of every node from the keys and parent
  // links set above, and keeps them for later queries. It also leaves the model at frame 0.
  if (model.BuildAnimationState() != 0) return Fail(error, "out of memory for the animation state");
  return true;
}

}  // namespace MoxScene
