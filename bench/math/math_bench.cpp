// Math benchmarks: each of our per-frame operations next to the same operation of glm, in one
// run so that machine load hits both alike. Inputs cycle through a table of varied values and
// every result is kept in a variable outside the loop and passed through DoNotOptimize and
// ClobberMemory, the same way on both sides, so no work can be folded away.
//
// Pairs (ours / glm):
//   Mat4Product      Mat4 * Mat4                     glm::mat4 * glm::mat4
//   Mat4Concat       Mat4Concat(out, a, b)           b * a
//   InverseAffine    Mat4InverseAffine               glm::affineInverse
//   QuatSlerp        QuatSlerp                       glm::slerp
//   QuatToMat4       QuatToMat4                      glm::mat4_cast
//   LookAt           Mat4::LookAt(..., true)         glm::lookAtRH
// Run: build/bin/math_bench [--benchmark_repetitions=5 --benchmark_report_aggregates_only=true]
#include "math/QORTMath.h"

#include <benchmark/benchmark.h>

#include <glm/glm.hpp>
#include <glm/gtc/matrix_inverse.hpp>
#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/quaternion.hpp>

#include <cstring>
#include <random>
#include <vector>

namespace {

constexpr size_t kCount = 256;  // power of two: the index wraps with a mask

struct Inputs {
  std::vector<Mat4> mats, affine;
  std::vector<glm::mat4> gmats, gaffine;
  std::vector<Quaternion> quats;
  std::vector<glm::quat> gquats;
  std::vector<float> ts;
  std::vector<Vec3> eyes, targets;
  std::vector<glm::vec3> geyes, gtargets;

  Inputs() {
    std::mt19937 rng(1234);
    std::uniform_real_distribution<float> d(-3.0f, 3.0f), s(0.5f, 2.0f), t(0.0f, 1.0f);
    for (size_t i = 0; i < kCount; ++i) {
      Mat4 m;
      for (float& v : m.f) v = d(rng);
      mats.push_back(m);
      // A general placement: rotations about all three axes (every 3x3 element non-zero),
      // a non-uniform scale and a move.
      const Mat4 a = Mat4::Translate(d(rng), d(rng), d(rng)) * Mat4::RotX(d(rng)) *
                     Mat4::RotY(d(rng)) * Mat4::RotZ(d(rng)) * Mat4::Scale(s(rng), s(rng), s(rng));
      affine.push_back(a);
      glm::mat4 gm, ga;
      std::memcpy(&gm[0][0], m.f, sizeof m.f);  // both column-major
      std::memcpy(&ga[0][0], a.f, sizeof a.f);
      gmats.push_back(gm);
      gaffine.push_back(ga);

      Quaternion q(d(rng), d(rng), d(rng), d(rng));
      QuatNormalise(q);
      quats.push_back(q);
      gquats.push_back(glm::quat(q.w, q.x, q.y, q.z));  // glm takes w first
      ts.push_back(t(rng));

      const Vec3 e(d(rng), d(rng), d(rng) + 8.0f), g(d(rng), d(rng), d(rng));
      eyes.push_back(e);
      targets.push_back(g);
      geyes.push_back(glm::vec3(e.x, e.y, e.z));
      gtargets.push_back(glm::vec3(g.x, g.y, g.z));
    }
  }
};

const Inputs& In() {
  static const Inputs in;
  return in;
}

// ---- Mat4 product -------------------------------------------------------------------------
void Ours_Mat4Product(benchmark::State& st) {
  const Inputs& in = In();
  size_t i = 0;
  Mat4 r;
  for (auto _ : st) {
    r = in.mats[i & (kCount - 1)] * in.mats[(i + 1) & (kCount - 1)];
    benchmark::DoNotOptimize(r);
    benchmark::ClobberMemory();
    ++i;
  }
}
void Glm_Mat4Product(benchmark::State& st) {
  const Inputs& in = In();
  size_t i = 0;
  glm::mat4 r;
  for (auto _ : st) {
    r = in.gmats[i & (kCount - 1)] * in.gmats[(i + 1) & (kCount - 1)];
    benchmark::DoNotOptimize(r);
    benchmark::ClobberMemory();
    ++i;
  }
}

// ---- Mat4Concat (A then B = B * A) -------------------------------------------------------
void Ours_Mat4Concat(benchmark::State& st) {
  const Inputs& in = In();
  size_t i = 0;
  Mat4 r;
  for (auto _ : st) {
    Mat4Concat(r, in.mats[i & (kCount - 1)], in.mats[(i + 1) & (kCount - 1)]);
    benchmark::DoNotOptimize(r);
    benchmark::ClobberMemory();
    ++i;
  }
}
void Glm_Mat4Concat(benchmark::State& st) {
  const Inputs& in = In();
  size_t i = 0;
  glm::mat4 r;
  for (auto _ : st) {
    r = in.gmats[(i + 1) & (kCount - 1)] * in.gmats[i & (kCount - 1)];
    benchmark::DoNotOptimize(r);
    benchmark::ClobberMemory();
    ++i;
  }
}

// ---- Affine inverse ------------------------------------------------------------------------
void Ours_InverseAffine(benchmark::State& st) {
  const Inputs& in = In();
  size_t i = 0;
  Mat4 r;
  for (auto _ : st) {
    bool ok = Mat4InverseAffine(r, in.affine[i & (kCount - 1)]);
    benchmark::DoNotOptimize(ok);
    benchmark::DoNotOptimize(r);
    benchmark::ClobberMemory();
    ++i;
  }
}
void Glm_InverseAffine(benchmark::State& st) {
  const Inputs& in = In();
  size_t i = 0;
  glm::mat4 r;
  for (auto _ : st) {
    r = glm::affineInverse(in.gaffine[i & (kCount - 1)]);
    benchmark::DoNotOptimize(r);
    benchmark::ClobberMemory();
    ++i;
  }
}

// ---- Slerp ---------------------------------------------------------------------------------
void Ours_QuatSlerp(benchmark::State& st) {
  const Inputs& in = In();
  size_t i = 0;
  Quaternion r;
  for (auto _ : st) {
    QuatSlerp(r, in.quats[i & (kCount - 1)], in.quats[(i + 1) & (kCount - 1)],
              in.ts[i & (kCount - 1)]);
    benchmark::DoNotOptimize(r);
    benchmark::ClobberMemory();
    ++i;
  }
}
void Glm_QuatSlerp(benchmark::State& st) {
  const Inputs& in = In();
  size_t i = 0;
  glm::quat r;
  for (auto _ : st) {
    r = glm::slerp(in.gquats[i & (kCount - 1)], in.gquats[(i + 1) & (kCount - 1)],
                   in.ts[i & (kCount - 1)]);
    benchmark::DoNotOptimize(r);
    benchmark::ClobberMemory();
    ++i;
  }
}

// ---- Quaternion to matrix -------------------------------------------------------------------
void Ours_QuatToMat4(benchmark::State& st) {
  const Inputs& in = In();
  size_t i = 0;
  Mat4 r;
  for (auto _ : st) {
    QuatToMat4(r, in.quats[i & (kCount - 1)]);
    benchmark::DoNotOptimize(r);
    benchmark::ClobberMemory();
    ++i;
  }
}
void Glm_QuatToMat4(benchmark::State& st) {
  const Inputs& in = In();
  size_t i = 0;
  glm::mat4 r;
  for (auto _ : st) {
    r = glm::mat4_cast(in.gquats[i & (kCount - 1)]);
    benchmark::DoNotOptimize(r);
    benchmark::ClobberMemory();
    ++i;
  }
}

// ---- Look-at --------------------------------------------------------------------------------
void Ours_LookAt(benchmark::State& st) {
  const Inputs& in = In();
  const Vec3 up(0, 1, 0);
  size_t i = 0;
  Mat4 r;
  for (auto _ : st) {
    r = Mat4::LookAt(in.eyes[i & (kCount - 1)], in.targets[i & (kCount - 1)], up, true);
    benchmark::DoNotOptimize(r);
    benchmark::ClobberMemory();
    ++i;
  }
}
void Glm_LookAt(benchmark::State& st) {
  const Inputs& in = In();
  const glm::vec3 up(0, 1, 0);
  size_t i = 0;
  glm::mat4 r;
  for (auto _ : st) {
    r = glm::lookAtRH(in.geyes[i & (kCount - 1)], in.gtargets[i & (kCount - 1)], up);
    benchmark::DoNotOptimize(r);
    benchmark::ClobberMemory();
    ++i;
  }
}

}  // namespace

// Each pair is registered together so that both halves run under the same load.
BENCHMARK(Ours_Mat4Product);
BENCHMARK(Glm_Mat4Product);
BENCHMARK(Ours_Mat4Concat);
BENCHMARK(Glm_Mat4Concat);
BENCHMARK(Ours_InverseAffine);
BENCHMARK(Glm_InverseAffine);
BENCHMARK(Ours_QuatSlerp);
BENCHMARK(Glm_QuatSlerp);
BENCHMARK(Ours_QuatToMat4);
BENCHMARK(Glm_QuatToMat4);
BENCHMARK(Ours_LookAt);
BENCHMARK(Glm_LookAt);

BENCHMARK_MAIN();
