// The glm and Eigen side of bench_geometry (see GeometryReferences.h), compiled once per
// instruction set: NUV_REFERENCES_NAME names this build's table, NUV_REFERENCES_SET its
// instruction set.
#include "GeometryReferences.h"

#include <glm/glm.hpp>
#include <glm/gtc/quaternion.hpp>
#include <glm/gtc/type_ptr.hpp>
#include <glm/gtx/fast_square_root.hpp>
#include <glm/gtx/intersect.hpp>

#include <Eigen/Dense>
#include <Eigen/Geometry>

#include <cmath>

// The inputs and outputs of every loop are distinct arrays (__restrict): the compiler may
// vectorize across items as freely as it can.
namespace {

using Map4 = Eigen::Map<const Eigen::Matrix4f, Eigen::Aligned16>;

// Each matrix is 16 consecutive floats in column order, and the product is b times a, so with
// column vectors a's transform applies first and b's second. EigenPairs keeps the same operand
// order; swapping it in one of them would make the two results differ.
void GlmPairs(const float* __restrict a, const float* __restrict b, float* __restrict r, std::size_t n) {
  auto* ga = reinterpret_cast<const glm::mat4*>(a);
  auto* gb = reinterpret_cast<const glm::mat4*>(b);
  auto* gr = reinterpret_cast<glm::mat4*>(r);
  for (std::size_t i = 0; i < n; ++i) gr[i] = gb[i] * ga[i];
}

void EigenPairs(const float* __restrict a, const float* __restrict b, float* __restrict r, std::size_t n) {
  // The Aligned16 maps promise Eigen 16-byte boundaries. A matrix takes 64 bytes, so aligned bases
  // keep every item aligned. noalias() writes the product straight into r, which is right only
  // because r overlaps neither input.
  for (std::size_t i = 0; i < n; ++i)
    Eigen::Map<Eigen::Matrix4f, Eigen::Aligned16>(r + 16 * i).noalias() = Map4(b + 16 * i) * Map4(a + 16 * i);
}

// `out` is read as the starting matrix and then overwritten with the result: for n = 2 it ends as
// b1 * b0 * out. Each product needs the one before it, so the items cannot be computed side by
// side as in the pair loops. With n = 0 it keeps its value.
void GlmChain(const float* __restrict b, std::size_t n, float* __restrict out) {
  auto* gb = reinterpret_cast<const glm::mat4*>(b);
  glm::mat4 m = glm::make_mat4(out);
  for (std::size_t i = 0; i < n; ++i) m = gb[i] * m;
  *reinterpret_cast<glm::mat4*>(out) = m;
}

void EigenChain(const float* __restrict b, std::size_t n, float* __restrict out) {
  Eigen::Matrix4f m = Eigen::Map<const Eigen::Matrix4f>(out);
  // m stands on both sides, so there is no noalias() here: Eigen then evaluates the product into a
  // temporary before assigning it.
  for (std::size_t i = 0; i < n; ++i) m = Map4(b + 16 * i) * m;
  Eigen::Map<Eigen::Matrix4f> result(out);
  result = m;
}

void GlmTransformVec4(const float* __restrict m, const float* __restrict v, float* __restrict r, std::size_t n) {
  const glm::mat4 gm = glm::make_mat4(m);
  auto* gv = reinterpret_cast<const glm::vec4*>(v);
  auto* gr = reinterpret_cast<glm::vec4*>(r);
  for (std::size_t i = 0; i < n; ++i) gr[i] = gm * gv[i];
}

void EigenTransformVec4(const float* __restrict m, const float* __restrict v, float* __restrict r, std::size_t n) {
  const Eigen::Matrix4f em = Eigen::Map<const Eigen::Matrix4f>(m);
  // The n vectors are taken as one 4 x n matrix and multiplied in a single expression. Aligned64
  // requires both v and r to start on a 64-byte boundary.
  Eigen::Map<Eigen::Matrix<float, 4, Eigen::Dynamic>, Eigen::Aligned64>(r, 4, Eigen::Index(n)).noalias() =
      em * Eigen::Map<const Eigen::Matrix<float, 4, Eigen::Dynamic>, Eigen::Aligned64>(v, 4, Eigen::Index(n));
}

void GlmTransformPoint(const float* __restrict m, const float* __restrict p, float* __restrict r, std::size_t n) {
  const glm::mat4 gm = glm::make_mat4(m);
  auto* gp = reinterpret_cast<const glm::vec3*>(p);
  auto* gr = reinterpret_cast<glm::vec3*>(r);
  // The w of 1 brings in the matrix's translation. The resulting w is dropped without a division,
  // so the matrix must be affine.
  for (std::size_t i = 0; i < n; ++i) gr[i] = glm::vec3(gm * glm::vec4(gp[i], 1.0f));
}

void EigenTransformPoint(const float* __restrict m, const float* __restrict p, float* __restrict r, std::size_t n) {
  const Eigen::Matrix4f em = Eigen::Map<const Eigen::Matrix4f>(m);
  // The points are packed three floats each, so the affine transform is split into its 3 x 3 part
  // and a translation added to every column. The matrix's bottom row is never read.
  const Eigen::Matrix3f lin = em.topLeftCorner<3, 3>();
  const Eigen::Vector3f tr = em.col(3).head<3>();
  Eigen::Map<Eigen::Matrix3Xf>(r, 3, Eigen::Index(n)).noalias() =
      (lin * Eigen::Map<const Eigen::Matrix3Xf>(p, 3, Eigen::Index(n))).colwise() + tr;
}

void GlmNormalizeExact(float* __restrict p, std::size_t n) {
  auto* g = reinterpret_cast<glm::vec3*>(p);
  // Works in place. A zero vector has no direction and comes out as NaN, so the input must hold
  // none.
  for (std::size_t i = 0; i < n; ++i) g[i] = glm::normalize(g[i]);
}

void EigenNormalizeExact(float* __restrict p, std::size_t n) {
  Eigen::Map<Eigen::Matrix3Xf>(p, 3, Eigen::Index(n)).colwise().normalize();
}

void GlmNormalizeApproximate(float* __restrict p, std::size_t n) {
  auto* g = reinterpret_cast<glm::vec3*>(p);
  for (std::size_t i = 0; i < n; ++i) g[i] = glm::fastNormalize(g[i]);
}

void EigenNormalizeApproximate(float* __restrict p, float* __restrict scratch, std::size_t n) {
  auto points = Eigen::Map<Eigen::Matrix3Xf>(p, 3, Eigen::Index(n));
  auto factors = Eigen::Map<Eigen::Array<float, 1, Eigen::Dynamic>>(scratch, Eigen::Index(n));
  // The factors, one float a point, are stored in scratch before any point changes. Left as an
  // unevaluated expression, they would be read from coordinates already scaled.
  factors = points.colwise().squaredNorm().array().rsqrt();
  points.array().rowwise() *= factors;
}

void GlmInterpolate(const float* __restrict a, const float* __restrict b, float* __restrict r, std::size_t n, float t) {
  auto* ga = reinterpret_cast<const glm::vec4*>(a);
  auto* gb = reinterpret_cast<const glm::vec4*>(b);
  auto* gr = reinterpret_cast<glm::vec4*>(r);
  // One t serves all items and is not clamped to 0..1. With t = 0.25, components 2 and 6 give 3.
  for (std::size_t i = 0; i < n; ++i) gr[i] = glm::mix(ga[i], gb[i], t);
}

void EigenInterpolate(const float* __restrict a, const float* __restrict b, float* __restrict r, std::size_t n, float t) {
  // Components do not interact here, so the n vectors are handled as one flat array of 4n floats.
  const auto ea = Eigen::Map<const Eigen::ArrayXf, Eigen::Aligned64>(a, Eigen::Index(4 * n));
  const auto eb = Eigen::Map<const Eigen::ArrayXf, Eigen::Aligned64>(b, Eigen::Index(4 * n));
  Eigen::Map<Eigen::ArrayXf, Eigen::Aligned64>(r, Eigen::Index(4 * n)) = ea + t * (eb - ea);
}

// Neither reference normalizes its slerp and ours does: both normalize here, so that all
// three deliver the same unit quaternion.
void GlmSlerp(const float* __restrict a, const float* __restrict b, const float* __restrict ts, float* __restrict r, std::size_t n) {
  auto* ga = reinterpret_cast<const glm::quat*>(a);  // glm stores x, y, z, w as well
  auto* gb = reinterpret_cast<const glm::quat*>(b);
  auto* gr = reinterpret_cast<glm::quat*>(r);
  // Both libraries' slerp takes the shorter arc, negating one end when the dot product is
  // negative, since q and -q are the same rotation.
  for (std::size_t i = 0; i < n; ++i) gr[i] = glm::normalize(glm::slerp(ga[i], gb[i], ts[i]));
}

void EigenSlerp(const float* __restrict a, const float* __restrict b, const float* __restrict ts, float* __restrict r, std::size_t n) {
  auto* ea = reinterpret_cast<const Eigen::Quaternionf*>(a);  // x, y, z, w in memory
  auto* eb = reinterpret_cast<const Eigen::Quaternionf*>(b);
  auto* er = reinterpret_cast<Eigen::Quaternionf*>(r);
  for (std::size_t i = 0; i < n; ++i) er[i] = ea[i].slerp(ts[i], eb[i]).normalized();
}

// Returns the number of hits, not of rays, so up to 2n. Entries of h1 and h2 without a hit keep
// their old contents. Directions must have unit length.
int GlmRaySphere(const float* __restrict starts, const float* __restrict dirs, const float* __restrict centre, float radius, float* __restrict h1, float* __restrict h2,
                 std::size_t n) {
  auto* gs = reinterpret_cast<const glm::vec4*>(starts);
  auto* gd = reinterpret_cast<const glm::vec4*>(dirs);
  auto* gh = reinterpret_cast<glm::vec4*>(h1);
  auto* gh2 = reinterpret_cast<glm::vec4*>(h2);
  const glm::vec3 gc(centre[0], centre[1], centre[2]);
  int total = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const glm::vec3 s(gs[i]), d(gd[i]);
    float dist;
    if (glm::intersectRaySphere(s, d, gc, radius * radius, dist)) {
      gh[i] = glm::vec4(s + dist * d, 1);
      // glm reports the nearer hit only; a start outside the sphere has the far one as well,
      // mirrored about the point nearest the centre.
      const float along = glm::dot(gc - s, d);
      // Equality or a larger dist means a start inside the sphere or a ray that only touches it,
      // which has one hit. From the origin towards a centre 5 away with radius 2, along is 5 and
      // dist 3, so the far hit lies at 2 * 5 - 3 = 7.
      if (dist < along) {
        gh2[i] = glm::vec4(s + (2 * along - dist) * d, 1);
        ++total;
      }
      ++total;
    }
  }
  return total;
}

// Eigen has no ray test: the same geometric formula written with its vectors.
int EigenRaySphere(const float* __restrict starts, const float* __restrict dirs, const float* __restrict centre, float radius, float* __restrict h1, float* __restrict h2,
                   std::size_t n) {
  // The arithmetic runs on all four components: with w 1 in the starts and 0 in the directions, ec
  // - s has w 0 and the hits keep w 1.
  const Eigen::Vector4f ec(centre[0], centre[1], centre[2], 1);
  int total = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const Eigen::Map<const Eigen::Vector4f, Eigen::Aligned16> s(starts + 4 * i), d(dirs + 4 * i);
    const float p = d.dot(ec - s);
    const Eigen::Vector4f q = s + p * d;
    // k is the squared half chord. With radius 5 and the nearest point q 3 from the centre, k = 25
    // - 9 = 16 and rr = 4: p = 10 gives hits at 6 and 14, while p = 2 leaves only the one at 6,
    // stored in h1.
    const float k = radius * radius - (ec - q).head<3>().squaredNorm();
    if (k > 0) {
      const float rr = std::sqrt(k);
      Eigen::Map<Eigen::Vector4f, Eigen::Aligned16> out(h1 + 4 * i), out2(h2 + 4 * i);
      if (p - rr >= 0)
        out = s + (p - rr) * d, out2 = s + (p + rr) * d, total += 2;
      else if (p + rr >= 0)
        out = s + (p + rr) * d, total += 1;
    }
  }
  return total;
}

}  // namespace

// A const object at namespace scope has internal linkage by default; this declaration makes the
// table visible to other units.
extern const TGeometryReferences NUV_REFERENCES_NAME;
// The entries are matched by position. Several functions share a signature, so two of them swapped
// would still compile and be reported under each other's name.
const TGeometryReferences NUV_REFERENCES_NAME{
    NUV_REFERENCES_SET,   GlmPairs,          EigenPairs,          GlmChain,
    EigenChain,           GlmTransformVec4,  EigenTransformVec4,  GlmTransformPoint,
    EigenTransformPoint,  GlmNormalizeExact, EigenNormalizeExact, GlmNormalizeApproximate,
    EigenNormalizeApproximate, GlmInterpolate, EigenInterpolate,  GlmSlerp,
    EigenSlerp,           GlmRaySphere,      EigenRaySphere};
