// Particle kinds from the values of a slot and the run's switches, and the
// sweep that leaves frozen kinds out of the kick and drift.
#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "amr/physics_parameters.hpp"
#include "particles/particle_kinds.hpp"
#include "particles/particle_lists.hpp"
#include "particles/pm_commons.hpp"
#include "particles/pm_parameters.hpp"
#include "particles/static_particles.hpp"

using namespace korvel;

namespace {

enum class Kind { Free, DarkMatter, Star, Cloud, Debris };

std::string kind_name(Kind k) {
  switch (k) {
    case Kind::Free: return "free";
    case Kind::DarkMatter: return "dark matter";
    case Kind::Star: return "star";
    case Kind::Cloud: return "cloud";
    case Kind::Debris: return "debris";
  }
  return "";
}

struct Slot {
  const char* what;
  bool star, sink;  // run switches; either one gives the slots a birth time
  std::int32_t levelp, idp;
  double tp;
  Kind kind;
};

// Identities: stars > 0 with a birth time; debris <= 0 (minus the stars
// formed with it) with a birth time; clouds minus their sink's number with
// their sink's birth time; dark matter without a birth time, its identity
// from the initial conditions (GADGET identities may be 0 or, above 2^31,
// negative as 4-byte integers).
const Slot kSlots[] = {
    {"a free slot", false, false, 0, 0, 0.0, Kind::Free},
    {"a free slot of a star run", true, false, 0, 0, 0.0, Kind::Free},
    {"dark matter without birth times", false, false, 4, 17, 0.0, Kind::DarkMatter},
    {"dark matter of identity 0", false, false, 4, 0, 0.0, Kind::DarkMatter},
    {"dark matter of negative identity", true, false, 4, -5, 0.0, Kind::DarkMatter},
    {"dark matter of a star run", true, false, 4, 17, 0.0, Kind::DarkMatter},
    {"dark matter of a sink run", false, true, 4, 17, 0.0, Kind::DarkMatter},
    {"a star", true, false, 5, 17, 0.25, Kind::Star},
    {"a star born at negative conformal time", true, false, 5, 17, -3.5, Kind::Star},
    {"a star of a run with sinks", true, true, 5, 17, 0.25, Kind::Star},
    {"a star restarted with sinks and no star formation", false, true, 5, 17, 0.25, Kind::Star},
    {"debris", true, false, 6, -3, 0.25, Kind::Debris},
    {"debris of identity 0", true, false, 6, 0, 0.25, Kind::Debris},
    {"debris born at negative conformal time", true, false, 6, -1, -3.5, Kind::Debris},
    {"a cloud", false, true, 3, -2, 0.25, Kind::Cloud},
    {"a cloud of a sink born at time 0", false, true, 3, -1, 0.0, Kind::Cloud},
    {"a cloud of a run with stars", true, true, 3, -4, -1.5, Kind::Cloud},
};

void fill_slot(const Slot& s) {
  physics_parameters.star = s.star;
  amr_parameters.sink = s.sink;
  pm_parameters.npartmax = 1;
  allocate_particles();
  auto& q = pm_commons;
  ASSERT_EQ(q.tp.empty(), !s.star && !s.sink);
  q.levelp(1) = s.levelp;
  q.idp(1) = s.idp;
  if (!q.tp.empty()) q.tp(1) = s.tp;
}

}  // namespace

TEST(ParticleKinds, EveryHeldParticleIsOfExactlyOneKind) {
  for (const Slot& s : kSlots) {
    SCOPED_TRACE(s.what);
    fill_slot(s);
    EXPECT_EQ(is_free(1), s.kind == Kind::Free);
    if (s.kind == Kind::Free) continue;
    const bool got[] = {is_dark_matter(1), is_star(1), is_cloud(1), is_debris(1)};
    const Kind kinds[] = {Kind::DarkMatter, Kind::Star, Kind::Cloud, Kind::Debris};
    for (int k = 0; k < 4; ++k) EXPECT_EQ(got[k], kinds[k] == s.kind) << kind_name(kinds[k]);
    EXPECT_EQ(birth_time(1), s.star || s.sink ? s.tp : 0.0);
  }
}

// Three particles of each kind in two grids of level 1; the kernel sees the
// ones that move. With star formation on, static_dm freezes dark matter and
// static_stars every particle born in the run; without it every particle
// counts as dark matter.
TEST(ParticleKinds, StaticSwitchesFreezeTheirKinds) {
  struct Case {
    bool star, sink, static_dm, static_stars;
    std::set<std::int32_t> moving;
  };
  // Slots 1-3 dark matter, 4-6 stars, 7-9 debris or (with sinks) clouds.
  const std::set<std::int32_t> all = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  const Case cases[] = {
      {true, false, false, false, all},
      {true, false, true, false, {4, 5, 6, 7, 8, 9}},
      {true, false, false, true, {1, 2, 3}},
      {true, false, true, true, {}},
      {true, true, true, false, {4, 5, 6, 7, 8, 9}},
      {true, true, false, true, {1, 2, 3}},
      {false, false, false, true, all},
      {false, false, true, false, {}},
      {false, true, false, true, all},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "star " << c.star << " sink " << c.sink << " static_dm " << c.static_dm
                                    << " static_stars " << c.static_stars);
    physics_parameters.star = c.star;
    amr_parameters.sink = c.sink;
    amr_parameters.static_dm = c.static_dm;
    amr_parameters.static_stars = c.static_stars;
    pm_parameters.npartmax = 12;
    allocate_particles();
    allocate_particle_lists(2);
    build_free_list();
    auto& a = amr_commons;
    a.myid = a.ncpu = 1;
    a.headl.resize(1, 1);
    a.numbl.resize(1, 1);
    a.next.resize(2);
    a.headl(1, 1) = 1;
    a.numbl(1, 1) = 2;
    a.next(1) = 2;
    a.next(2) = 0;
    VecInt ind{}, grid{};
    VecLog ok{};
    remove_free(ind, 9);
    auto& q = pm_commons;
    for (int j = 1; j <= 9; ++j) {
      grid(j) = j % 2 + 1;
      ok(j) = true;
      const std::int32_t i = ind(j);
      ASSERT_EQ(i, j);
      q.levelp(i) = 1;
      q.idp(i) = j <= 6 ? 100 + j : -j / 7;
      if (!q.tp.empty()) q.tp(i) = j <= 3 ? 0.0 : 0.5;
    }
    add_list(ind, grid, ok, 9);
    std::set<std::int32_t> seen;
    sweep_moving_particles(1, [&](const VecInt& ig, const VecInt& ip, const VecInt& igp, int ng, int np) {
      for (int j = 1; j <= np; ++j) {
        seen.insert(ip(j));
        EXPECT_LE(igp(j), ng);
        EXPECT_EQ(grid(ip(j)), ig(igp(j))) << "slot " << ip(j) << " filed under another grid";
      }
    });
    EXPECT_EQ(seen, c.moving);
  }
}
