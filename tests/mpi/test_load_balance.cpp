// ranks: 2 3 4 5 6
// Cost-weighted load balancing of a refined mesh: after every balance each
// cell's owner follows the new decomposition, no grid or field value is lost
// or duplicated, the domain bounds are those of an independent model of the
// cost cuts, the cost per domain is within one cell of the average (Hilbert
// keys) or each bisection wall within its tolerance, and a refining run
// balanced at every step keeps the mesh of the flag model.
#include <gtest/gtest.h>
#include <mpi.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "control/records.hpp"
#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "amr/bisection.hpp"
#include "amr/build_comm.hpp"
#include "amr/cell_fields.hpp"
#include "amr/cmp_cpumap.hpp"
#include "amr/defrag.hpp"
#include "amr/hilbert.hpp"
#include "amr/init_amr.hpp"
#include "amr/load_balance.hpp"
#include "amr/refine_utils.hpp"
#include "amr/vectors.hpp"
#include "amr/virtual_boundaries.hpp"
#include "hydro/hydro_parameters.hpp"
#include "util/log.hpp"
#include "util/mpi_util.hpp"
#include "support/mesh_build.hpp"
#include "support/tree_check.hpp"
#include "tests/support/fresh_state.hpp"

using namespace korvel;

using namespace meshtest;

namespace {

constexpr int kLevelmin = 3;
constexpr int kLevelmax = 6;
// Radii per level in coarse-cell units; radii of levels l and l+1 differ by
// more than 1.87 cells of level l+1, so the refined regions are properly
// nested (about 1600 grids in all).
constexpr double kRadius[kLevelmax + 1] = {0, 0, 0, 0.4, 0.27, 0.2, 0};
constexpr double kPoison = -1e30;

using Key = std::array<long, 4>;  // level and integer cell coordinates of a grid

// A registered two-column field holding an analytic function of the cell centre.
Array2<double> probe;
double field_value(const Centre& x, int col) { return x[0] + 10 * x[1] + 100 * x[2] + 1000 * col; }

struct Case {
  const char* ordering;
  int overload;
  bool cost_weighting;
  int nsub3;  // nsubcycle(3): the steps of level 4 per step of level 3
};

std::string case_name(const ::testing::TestParamInfo<Case>& info) {
  const Case& c = info.param;
  return std::string(c.ordering) + "_overload" + std::to_string(c.overload) +
         (c.cost_weighting ? "" : "_unweighted") + (c.nsub3 != 2 ? "_nsub" + std::to_string(c.nsub3) : "");
}

void setup(const Case& c, int levelmin = kLevelmin, int nlevelmax = kLevelmax, int ngridmax = 10000) {
  meshtest::fresh_state();
  auto& p = amr_parameters;
  p.levelmin = levelmin;
  p.nlevelmax = nlevelmax;
  p.ngridmax = ngridmax;
  set_ordering(c.ordering);
  p.overload = c.overload;
  p.cost_weighting = c.cost_weighting;
  p.nsubcycle(3) = c.nsub3;
  init_amr();
  probe.resize(ncell(), 2);
  register_cell_field({.name = "probe", .data = &probe, .ncol = 2});
}







bool in_sphere(int level, const Centre& cell, const Centre& c) {
  return level >= kLevelmin && level < kLevelmax && periodic_dist(cell, c) < kRadius[level];
}


// Refines towards the union of the old and new spheres, then derefines to
// the new one, so that nesting holds at every pass.
void move_sphere(int cycle) {
  const Centre old_c = sphere_centre_at(cycle - 1), new_c = sphere_centre_at(cycle);
  for (int l = kLevelmin; l < kLevelmax; ++l) {
    set_flags(l, [&](const Centre& x) { return in_sphere(l, x, new_c) || (cycle > 0 && in_sphere(l, x, old_c)); });
    refine_level(l);
  }
  for (int l = kLevelmax - 1; l >= kLevelmin; --l) {
    set_flags(l, [&](const Centre& x) { return in_sphere(l, x, new_c); });
    refine_level(l);
    for (int k = l + 2; k <= kLevelmax; ++k) build_comm(k);
  }
}

// Grids expected for a sphere at c: level l+1 grids sit in the level-l cells
// that are flagged and whose ancestors are all refined.
std::set<Key> model(const Centre& c) {
  std::vector<std::set<Key>> grids(kLevelmax + 2);
  grids[1].insert({1, 0, 0, 0});
  for (int l = 1; l < kLevelmax; ++l) {
    const long n = 1L << l;
    for (const auto& g : grids[l]) {
      for (int ind = 0; ind < 8; ++ind) {
        const Key cell = {l + 1, 2 * g[1] + (ind & 1), 2 * g[2] + ((ind >> 1) & 1), 2 * g[3] + ((ind >> 2) & 1)};
        const Centre x = {(cell[1] + 0.5) / n, (cell[2] + 0.5) / n, (cell[3] + 0.5) / n};
        if (l < kLevelmin || in_sphere(l, x, c)) grids[l + 1].insert(cell);
      }
    }
  }
  std::set<Key> all;
  for (const auto& s : grids) all.insert(s.begin(), s.end());
  return all;
}

std::vector<double> allgather(const std::vector<double>& mine) {
  int n = static_cast<int>(mine.size()), ncpu;
  MPI_Comm_size(MPI_COMM_WORLD, &ncpu);
  std::vector<int> counts(ncpu), displs(ncpu);
  MPI_Allgather(&n, 1, MPI_INT, counts.data(), 1, MPI_INT, MPI_COMM_WORLD);
  int total = 0;
  for (int p = 0; p < ncpu; ++p) {
    displs[p] = total;
    total += counts[p];
  }
  std::vector<double> all(total);
  MPI_Allgatherv(mine.data(), n, MPI_DOUBLE, all.data(), counts.data(), displs.data(), MPI_DOUBLE, MPI_COMM_WORLD);
  return all;
}

Key grid_key(std::int32_t g, int l) {
  const double s = std::ldexp(1.0, l - 1);  // a level-l grid sits at the centre of a level-(l-1) cell
  const auto& a = amr_commons;
  return {l, std::lround(a.xg(g, 1) * s - 0.5), std::lround(a.xg(g, 2) * s - 0.5), std::lround(a.xg(g, 3) * s - 0.5)};
}

std::set<Key> own_grids() {
  const auto& a = amr_commons;
  std::set<Key> s;
  for (int l = 1; l <= amr_parameters.nlevelmax; ++l)
    for (std::int32_t g = a.headl(a.myid, l); g != 0; g = a.next(g)) s.insert(grid_key(g, l));
  return s;
}

// Own grids of all processes; a grid owned twice fails.
std::set<Key> gather_grids() {
  std::vector<double> mine;
  for (const Key& k : own_grids()) mine.insert(mine.end(), k.begin(), k.end());
  const std::vector<double> all = allgather(mine);
  std::set<Key> s;
  for (std::size_t i = 0; i < all.size(); i += 4) {
    const bool fresh = s.insert({long(all[i]), long(all[i + 1]), long(all[i + 2]), long(all[i + 3])}).second;
    EXPECT_TRUE(fresh) << "grid owned twice on level " << all[i];
  }
  return s;
}

// Weight of a level's steps per coarse step, from the settings.
std::int64_t steps_of_level(int l) {
  const auto& p = amr_parameters;
  if (l < p.levelmin) return 0;
  std::int64_t n = 1;
  if (p.cost_weighting)
    for (int k = p.levelmin; k < l; ++k) n *= p.nsubcycle(k);
  return n;
}

// A leaf cell owned here: level and centre (user units).
struct Leaf {
  int level;
  VecPos x;
};

template <class F>
void for_own_leaves(F&& visit) {
  const auto& a = amr_commons;
  for (int l = 1; l <= amr_parameters.nlevelmax; ++l)
    for_held_grids(l, [&](int, std::int32_t g) {
      for (int ind = 1; ind <= 8; ++ind) {
        const std::int32_t c = cell_index(ind, g);
        if (a.cpu_map(c) != a.myid || a.son(c) != 0) continue;
        const Centre x = child_centre(g, ind, l);
        Leaf leaf{l, {}};
        for (int d = 1; d <= 3; ++d) leaf.x(1, d) = x[d - 1] * a.scale;
        visit(leaf);
      }
    });
}

// Every leaf cell of the mesh: (domain under the current bounds, upper key
// of its cell, cost).
struct CostCell {
  int domain;
  double key;
  double cost;
};

std::vector<CostCell> gather_costs() {
  std::vector<double> mine;
  for_own_leaves([&](const Leaf& leaf) {
    VecDbl omin{}, omax{};
    VecInt dom{};
    cmp_minmaxorder(leaf.x, omin, omax, std::ldexp(1.0, -leaf.level) * amr_commons.scale, 1);
    cmp_dommap(leaf.x, dom, 1);
    mine.push_back(dom(1));
    mine.push_back(omax(1));
    mine.push_back(double(80 * steps_of_level(leaf.level)));
  });
  const std::vector<double> all = allgather(mine);
  std::vector<CostCell> cells;
  for (std::size_t i = 0; i < all.size(); i += 3) cells.push_back({int(all[i]), all[i + 1], all[i + 2]});
  return cells;
}

// Targets of the cuts: incost(d), the cumulative cost of d average domains.
std::vector<double> targets(double total, int nd) {
  std::vector<double> t(nd + 1, 0.0);
  for (int d = 1; d <= nd; ++d) t[d] = t[d - 1] + total / nd;
  return t;
}

// Model of the new bounds from all leaf cells: domain by domain in key
// order, each target takes the upper key of the cell that carries the
// running cost past it; then the box's ends and non-decreasing order.
std::vector<double> model_bounds(const std::vector<CostCell>& cells) {
  const auto& a = amr_commons;
  const int nd = a.ndomain;
  std::vector<std::vector<CostCell>> dom(nd + 1);
  std::vector<double> incost_old(nd + 1, 0.0);
  for (const auto& c : cells) dom[c.domain].push_back(c);
  for (int d = 1; d <= nd; ++d) {
    double s = 0;
    for (const auto& c : dom[d]) s += c.cost;
    incost_old[d] = incost_old[d - 1] + s;
  }
  const std::vector<double> target = targets(incost_old[nd], nd);
  std::vector<double> bound(nd + 1, 0.0);
  for (int d = 1; d <= nd; ++d) {
    std::sort(dom[d].begin(), dom[d].end(), [](const CostCell& x, const CostCell& y) { return x.key < y.key; });
    double c = incost_old[d - 1];
    int j = 0;
    while (j <= nd && c > target[j]) ++j;
    for (const auto& cell : dom[d]) {
      c += cell.cost;
      for (; j <= nd && c > target[j]; ++j) bound[j] = cell.key;
    }
  }
  bound[0] = a.order_all_min;
  bound[nd] = a.order_all_max;
  for (int d = 1; d < nd; ++d) bound[d] = std::max(bound[d], bound[d - 1]);
  return bound;
}

void fill_probe() {
  const auto& a = amr_commons;
  for (int l = 1; l <= amr_parameters.nlevelmax; ++l)
    for_held_grids(l, [&](int icpu, std::int32_t g) {
      for (int ind = 1; ind <= 8; ++ind)
        for (int col = 1; col <= 2; ++col)
          probe(cell_index(ind, g), col) = icpu == a.myid ? field_value(child_centre(g, ind, l), col) : kPoison;
    });
}

// The probe holds its analytic value on the own cells (only_own) or on
// every held cell.
void check_probe(bool only_own, const char* when) {
  const auto& a = amr_commons;
  long bad = 0;
  for (int l = 1; l <= amr_parameters.nlevelmax; ++l)
    for_held_grids(l, [&](int icpu, std::int32_t g) {
      if (only_own && icpu != a.myid) return;
      for (int ind = 1; ind <= 8; ++ind)
        for (int col = 1; col <= 2; ++col)
          if (probe(cell_index(ind, g), col) != field_value(child_centre(g, ind, l), col)) ++bad;
    });
  EXPECT_EQ(bad, 0) << when << (only_own ? ": own cells" : ": held cells") << " without their value";
}

// Cost of every domain under the current bounds.
std::vector<double> domain_costs() {
  const auto& a = amr_commons;
  std::vector<double> mine(a.ndomain + 1, 0.0), all(a.ndomain + 1, 0.0);
  for_own_leaves([&](const Leaf& leaf) {
    VecInt dom{};
    cmp_dommap(leaf.x, dom, 1);
    mine[dom(1)] += double(80 * steps_of_level(leaf.level));
  });
  MPI_Allreduce(mine.data(), all.data(), a.ndomain + 1, MPI_DOUBLE, MPI_SUM, MPI_COMM_WORLD);
  return all;
}

// Checks of one balance of a key ordering against the leaf cells listed
// before it. Exact model bounds when the cells of each process sort by
// domain (overload 1, or Hilbert keys, whose cell ranges never interleave).
void check_key_cuts(const std::vector<CostCell>& before, const Case& c) {
  const auto& a = amr_commons;
  const int nd = a.ndomain;
  ASSERT_EQ(a.bound_key(0), a.order_all_min);
  ASSERT_EQ(a.bound_key(nd), a.order_all_max);
  for (int d = 1; d <= nd; ++d) ASSERT_LE(a.bound_key(d - 1), a.bound_key(d)) << "bound " << d;

  const bool hilbert = std::string(c.ordering) == "hilbert";
  if (c.overload == 1 || hilbert) {
    const std::vector<double> expect = model_bounds(before);
    for (int d = 0; d <= nd; ++d) EXPECT_EQ(a.bound_key(d), expect[d]) << "bound " << d;
  }

  double total = 0, maxc = 0;
  for (const auto& cell : before) {
    total += cell.cost;
    maxc = std::max(maxc, cell.cost);
  }
  const std::vector<double> cost = domain_costs();
  const std::vector<double> target = targets(total, nd);
  double below = 0;
  for (int d = 1; d <= nd; ++d) {
    below += cost[d];
    // The cell that crosses a target stays below the bound, so every cut
    // holds at least its target...
    if ((c.overload == 1 || hilbert) && d < nd) {
      EXPECT_GT(below, target[d]) << "domain " << d;
    }
    // ... and with Hilbert keys at most one cell more: every domain is
    // within one cell's cost of the average.
    if (hilbert) {
      EXPECT_LE(std::fabs(cost[d] - total / nd), maxc) << "domain " << d;
    }
  }
  EXPECT_EQ(below, total);
}

// Split errors of the bisection tree by the leaf cells each process owns:
// at every node |aL - aR| / (aL + aR) with aL, aR the mean counts of the
// processes on either side.
std::vector<double> bisection_errors() {
  const auto& a = amr_commons;
  const auto& b = bisection;
  std::vector<double> mine(a.ncpu + 1, 0.0), count(a.ncpu + 1, 0.0);
  for_own_leaves([&](const Leaf&) { mine[a.myid] += 1; });
  MPI_Allreduce(mine.data(), count.data(), a.ncpu + 1, MPI_DOUBLE, MPI_SUM, MPI_COMM_WORLD);
  // Processes lo..hi of a node; returns their cells.
  std::vector<double> errors;
  auto walk = [&](auto&& self, int node, int lo, int hi) -> double {
    if (b.bisec_next(node, 1) == 0) {
      EXPECT_EQ(lo, hi);
      EXPECT_EQ(b.bisec_indx(node), lo);
      return count[lo];
    }
    const int nleft = (hi - lo + 1) / 2;
    const double left = self(self, b.bisec_next(node, 1), lo, lo + nleft - 1);
    const double right = self(self, b.bisec_next(node, 2), lo + nleft, hi);
    const double al = left / nleft, ar = right / (hi - lo + 1 - nleft);
    errors.push_back(std::fabs(al - ar) / (al + ar));
    return left + right;
  };
  walk(walk, 1, 1, a.ncpu);
  return errors;
}

// Whether a check failed on any process: all stop together, so that no
// process waits in an exchange the others left.
bool failed_anywhere() { return allreduce_or(::testing::Test::HasFailure()); }

// Counts of own grids that changed owner, over all processes.
long moved_grids(const std::set<Key>& before) {
  long n = 0;
  for (const Key& k : own_grids())
    if (!before.count(k)) ++n;
  long total = 0;
  MPI_Allreduce(&n, &total, 1, MPI_LONG, MPI_SUM, MPI_COMM_WORLD);
  return total;
}

// One balance with every check; returns the grids that changed owner.
long balance_and_check(const Case& c, const char* when) {
  const auto& a = amr_commons;
  const bool bisec = std::string(c.ordering) == "bisection";
  fill_probe();
  const std::set<Key> grids = gather_grids();
  const std::set<Key> mine = own_grids();
  std::vector<std::int32_t> numbtot(amr_parameters.nlevelmax + 1);
  for (int l = 1; l <= amr_parameters.nlevelmax; ++l) numbtot[l] = a.numbtot(1, l);
  const std::vector<CostCell> before = bisec ? std::vector<CostCell>{} : gather_costs();

  load_balance();

  EXPECT_FALSE(a.balance);
  EXPECT_FALSE(a.shrink);
  check_tree({.ghost_cell_owners = true, .active_lists = true});
  if (failed_anywhere()) return 0;
  EXPECT_EQ(gather_grids(), grids) << when;
  for (int l = 1; l <= amr_parameters.nlevelmax; ++l) EXPECT_EQ(a.numbtot(1, l), numbtot[l]) << when;
  // Own cells hold their values before any refresh: the balance moved them.
  check_probe(true, when);
  for (int l = 1; l <= amr_parameters.nlevelmax; ++l) make_virtual_fine_fields(l);
  check_probe(false, when);
  if (bisec) {
    // The test mesh is fine enough for every wall to meet the tolerance.
    for (double e : bisection_errors()) EXPECT_LT(e, amr_parameters.bisec_tol) << when;
  } else {
    check_key_cuts(before, c);
  }
  return moved_grids(mine);
}

// Every grid this process holds: list, level and position.
std::set<std::array<long, 5>> held_grids() {
  std::set<std::array<long, 5>> s;
  for (int l = 1; l <= amr_parameters.nlevelmax; ++l)
    for_held_grids(l, [&](int icpu, std::int32_t g) {
      const Key k = grid_key(g, l);
      s.insert({icpu, k[0], k[1], k[2], k[3]});
    });
  return s;
}

// A new store refined at once to the sphere of the given cycle under the
// current decomposition.
void build_fresh(const Case& c, int cycle) {
  const Array1<double> bounds = amr_commons.bound_key;
  const BisectionState tree = bisection;
  setup(c);
  auto& a = amr_commons;
  if (std::string(c.ordering) == "bisection") {
    bisection = tree;
  } else {
    a.bound_key = bounds;
  }
  VecPos x{};
  VecInt owner{};
  x(1, 1) = x(1, 2) = x(1, 3) = 0.5 * a.scale;
  cmp_cpumap(x, owner, 1);
  a.cpu_map(1) = owner(1);
  refine_uniform(kLevelmin);
  for (int l = kLevelmin; l < kLevelmax; ++l) {
    set_flags(l, [&](const Centre& y) { return in_sphere(l, y, sphere_centre_at(cycle)); });
    refine_level(l);
  }
}

// Owners under the next decomposition go to the coarse cells and the cells
// of the grids held here only: every other cell of the store reads 0, also
// where a defragmentation has just moved grids away or used the map as
// scratch.
void check_new_owners_only_in_held_grids(const char* when) {
  const auto& a = amr_commons;
  const std::int32_t ngridmax = amr_parameters.ngridmax;
  std::vector<char> held(static_cast<std::size_t>(ngridmax) + 1, 0);
  for (int l = 1; l <= amr_parameters.nlevelmax; ++l)
    for_held_grids(l, [&](int, std::int32_t g) { held[static_cast<std::size_t>(g)] = 1; });
  long stray = 0, owned = 0, nheld = 0;
  for (std::int32_t g = 1; g <= ngridmax; ++g) {
    nheld += held[static_cast<std::size_t>(g)];
    for (int ind = 1; ind <= 8; ++ind) {
      const std::int32_t v = a.cpu_map2(cell_index(ind, g));
      if (held[static_cast<std::size_t>(g)])
        owned += v >= 1 && v <= a.ncpu ? 1 : 0;
      else
        stray += v != 0 ? 1 : 0;
    }
  }
  EXPECT_EQ(stray, 0) << when << ": cells of grids not held here with an owner";
  EXPECT_EQ(owned, 8 * nheld) << when << ": held cells without an owner";
}

class Balance : public ::testing::TestWithParam<Case> {};

}  // namespace

// A sphere refined three levels below levelmin moves through the domains;
// the mesh is balanced after every refinement step, and defragmented after
// every other.
TEST_P(Balance, MovingSphereBalancedEveryStep) {
  const Case c = GetParam();
  setup(c);
  auto& a = amr_commons;
  refine_uniform(kLevelmin);
  long moved = 0;
  for (int cycle = 0; cycle < 5; ++cycle) {
    move_sphere(cycle);
    EXPECT_EQ(gather_grids(), model(sphere_centre_at(cycle))) << "cycle " << cycle;
    const std::string when = "cycle " + std::to_string(cycle);
    moved += balance_and_check(c, when.c_str());
    if (failed_anywhere()) return;
    if (cycle % 2 == 1) {
      defrag();
      check_tree({.ghost_cell_owners = true, .active_lists = true});
      check_probe(false, "after defragmentation");
      // (The bisection tree is left to the balance that owns it.)
      if (std::string(c.ordering) != "bisection") {
        cmp_new_cpu_map();
        check_new_owners_only_in_held_grids(when.c_str());
      }
      if (failed_anywhere()) return;
    }
  }
  EXPECT_GT(moved, 0) << "no balance moved anything";

  // The grids no longer needed are gone: this process holds exactly the own
  // and ghost grids that refining a new store under the new decomposition
  // gives it.
  const auto held = held_grids();
  const auto niter_cost = amr_commons.niter_cost;  // of the last balance; the fresh store starts anew
  build_fresh(c, 4);
  EXPECT_EQ(held_grids(), held);
  if (std::string(c.ordering) != "bisection") {
    for (int l = kLevelmin; l <= kLevelmax; ++l) EXPECT_EQ(niter_cost(l), steps_of_level(l)) << "level " << l;
  }

  // Balancing a balanced mesh (here the new store) cuts at the same keys and
  // moves nothing: the cuts depend only on the costs in key order.
  if (std::string(c.ordering) == "hilbert") {
    Array1<double> bounds = a.bound_key;
    EXPECT_EQ(balance_and_check(c, "second balance"), 0);
    for (int d = 0; d <= a.ndomain; ++d) EXPECT_EQ(a.bound_key(d), bounds(d));
  }
}

INSTANTIATE_TEST_SUITE_P(Orderings, Balance,
                         ::testing::Values(Case{"hilbert", 1, true, 2}, Case{"hilbert", 2, true, 2},
                                           Case{"planar", 1, true, 2}, Case{"planar", 2, true, 2},
                                           Case{"angular", 1, true, 2}, Case{"angular", 2, true, 2},
                                           Case{"hilbert", 1, false, 2}, Case{"hilbert", 1, true, 3},
                                           Case{"bisection", 1, true, 2}),
                         case_name);

// Equal costs, N leaf cells of one level with N a multiple of ndomain: the
// inner bound d is the upper key of cell d*N/ndomain + 1 in key order.
TEST(BalanceCuts, EqualCostsCutAfterEveryShare) {
  for (const char* ordering : {"hilbert", "planar"}) {
    for (int overload : {1, 2}) {
      const Case c{ordering, overload, true, 2};
      setup(c, 3, 4);
      auto& a = amr_commons;
      refine_uniform(3);
      std::vector<double> keys;
      for (const auto& cell : gather_costs()) keys.push_back(cell.key);
      std::sort(keys.begin(), keys.end());
      const long n = static_cast<long>(keys.size());
      ASSERT_EQ(n, 512);  // level 3 covers the box: 8^3 leaf cells
      balance_and_check(c, ordering);
      if (n % a.ndomain != 0) continue;
      for (int d = 1; d < a.ndomain; ++d)
        EXPECT_EQ(a.bound_key(d), keys[d * n / a.ndomain]) << ordering << " overload " << overload << " bound " << d;
    }
  }
}

// Single cells that cost more than a domain's share (deep sub-cycling, many
// domains): the cuts still come out non-decreasing, several targets fall
// on one cell and leave empty domains, and every cell keeps an owner.
TEST(BalanceCuts, CellsHeavierThanADomain) {
  const Case c{"hilbert", 9, true, 100000};
  setup(c, 2, 4);
  auto& a = amr_commons;
  amr_parameters.nsubcycle(2) = 1;
  refine_uniform(2);
  // Level-3 grids in a block of 3x3x3 level-2 cells and one level-4 grid in
  // a cell of the central one: 8 cells that weigh 10^5 times the others.
  const Centre target{0.375, 0.625, 0.375};
  set_flags(2, [&](const Centre& x) {
    bool near = true;
    for (int d = 0; d < 3; ++d) near = near && std::fabs(x[d] - target[d]) < 0.3;
    return near;
  });
  refine_level(2);
  set_flags(3, [&](const Centre& x) { return periodic_dist(x, {0.3125, 0.6875, 0.3125}) < 0.01; });
  refine_level(3);
  ASSERT_EQ(a.numbtot(1, 3), 27);
  ASSERT_EQ(a.numbtot(1, 4), 1);
  balance_and_check(c, "heavy cells");
  int empty = 0;
  for (int d = 1; d < a.ndomain; ++d) empty += a.bound_key(d) == a.bound_key(d - 1);
  EXPECT_GT(empty, 0) << "no cell crossed two targets";
  // A second balance starts from empty domains.
  balance_and_check(c, "heavy cells again");
}

// Deep sub-cycling: every process warns, and the weights saturate instead
// of overflowing.
TEST(BalanceCuts, DeepLevelsWarnAndSaturate) {
  const Case c{"planar", 1, true, 2};
  setup(c, 1, 60, 200);
  refine_uniform(1);
  ::testing::internal::CaptureStdout();
  load_balance();
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find(" Warning load_balance: niter_cost may need to become a kind=8 integer\n"), std::string::npos);
  EXPECT_EQ(out.find("Load balancing AMR grid...") != std::string::npos, amr_commons.myid == 1);
  const std::int64_t cap = std::int64_t(1) << 53;
  EXPECT_EQ(amr_commons.niter_cost(54), cap);
  EXPECT_EQ(amr_commons.niter_cost(60), cap);
  EXPECT_EQ(amr_commons.niter_cost(53), cap / 2);
  check_tree({.ghost_cell_owners = true, .active_lists = true});
}
