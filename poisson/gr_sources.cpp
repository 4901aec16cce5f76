// Sources of the relativistic equations built from potentials solved earlier
// in the same level step, by second-order centred differences on the level's
// cells: the traceless tensor
//   A_ij = d_i V_j + d_j V_i - (1/2) delta_ij div V + 2 d_i d_j U
// of the conformally flat approximation (Isenberg 1978/2008; Wilson & Mathews
// 1989; for the weak-field metric in an expanding background, Adamek et al.
// 2016), its contraction A_ij A^ij, the divergence of the weighted tensor that
// sources the shift vector, and -(1/4) div of V or of the shift vector.
// Mixed second derivatives use the four diagonal neighbours,
// (U(+,+) + U(-,-) - U(+,-) - U(-,+)) / (4 dx^2).
#include "poisson/gr_sources.hpp"

#include <cmath>
#include <optional>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "amr/grid_blocks.hpp"
#include "poisson/gr_commons.hpp"
#include "poisson/gr_potentials.hpp"
#include "poisson/gr_stencil.hpp"
#include "poisson/poisson_commons.hpp"
#include "util/fformat.hpp"
#include "util/log.hpp"
#include "util/mpi_util.hpp"

namespace korvel {

namespace {

// Tensor components, in storage order.
enum Comp { XX, XY, XZ, YY, YZ, ZZ };
// Potentials the tensor is built from.
constexpr int VX = grpot::vx, VY = grpot::vy, VZ = grpot::vz, U = grpot::u;

// The nine stencil pairs: pairs 1-3 the face neighbours along x, y, z (end 2
// on the + side), pairs 4-9 the edge neighbours of the mixed derivatives.
struct Pair {
  int o1[3], o2[3];
  double sign;  // of the mixed-derivative term
};
constexpr Pair pairs[9] = {
    {{-1, 0, 0}, {1, 0, 0}, 0.0},  {{0, -1, 0}, {0, 1, 0}, 0.0},  {{0, 0, -1}, {0, 0, 1}, 0.0},
    {{-1, -1, 0}, {1, 1, 0}, 1.0}, {{1, -1, 0}, {-1, 1, 0}, -1.0}, {{-1, 0, -1}, {1, 0, 1}, 1.0},
    {{1, 0, -1}, {-1, 0, 1}, -1.0}, {{0, -1, -1}, {0, 1, 1}, 1.0}, {{0, 1, -1}, {0, -1, 1}, -1.0}};

// What each difference adds to the components, in the order the sums are
// formed: potentials V_x, V_y, V_z, U, then pairs by number.
struct Term {
  int pot, pair, comp;
  double coef;
};
constexpr Term terms[] = {
    {VX, 1, XX, 1.5}, {VX, 1, YY, -0.5}, {VX, 1, ZZ, -0.5}, {VX, 2, XY, 1.0}, {VX, 3, XZ, 1.0},
    {VY, 1, XY, 1.0}, {VY, 2, XX, -0.5}, {VY, 2, YY, 1.5},  {VY, 2, ZZ, -0.5}, {VY, 3, YZ, 1.0},
    {VZ, 1, XZ, 1.0}, {VZ, 2, YZ, 1.0},  {VZ, 3, XX, -0.5}, {VZ, 3, YY, -0.5}, {VZ, 3, ZZ, 1.5},
    {U, 1, XX, 2.0},  {U, 2, YY, 2.0},   {U, 3, ZZ, 2.0},   {U, 4, XY, 2.0},   {U, 5, XY, 2.0},
    {U, 6, XZ, 2.0},  {U, 7, XZ, 2.0},   {U, 8, YZ, 2.0},   {U, 9, YZ, 2.0}};

using BlockComps = double[6][nvector + 1];

// Adds the tensor terms of child position ind of the block into comp (all six
// components, or only component `only` when only >= 0). end(pot, i, point)
// gives the potential at a stencil end; the cell's own value is read from
// the level.
template <class End>
void tensor_terms(const GrBlock& b, int ind, int only, double dx, End&& end, BlockComps& comp) {
  const auto& gp = gr_commons.gr_pot;
  // dx is a power of two: multiplying by these reciprocals is exact division.
  const double inv_2dx = 1.0 / (2.0 * dx), inv_dx2 = 1.0 / (dx * dx), inv_4dx2 = 1.0 / (4.0 * dx * dx);
  for (const Term& t : terms) {
    if (only >= 0 && t.comp != only) continue;
    const Pair& pr = pairs[t.pair - 1];
    const GrPoint p1 = gr_point(ind, pr.o1[0], pr.o1[1], pr.o1[2]);
    const GrPoint p2 = gr_point(ind, pr.o2[0], pr.o2[1], pr.o2[2]);
    for (int i = 1; i <= b.ng; ++i) {
      const double q1 = end(t.pot, i, p1), q2 = end(t.pot, i, p2);
      double d;
      if (t.pot != U)
        d = (q2 - q1) * inv_2dx;
      else if (t.pair <= 3)
        d = (q1 - 2.0 * gp(iskip(ind) + b.grids(i), U) + q2) * inv_dx2;
      else
        d = pr.sign * (q1 + q2) * inv_4dx2;
      comp[t.comp][i] += t.coef * d;
    }
  }
}

// Every level loop of this file: nothing when the level is empty, the
// verbose line, then the own grids in blocks.
template <class Kernel>
void level_loop(int ilevel, const char* name, Kernel&& kernel) {
  const auto& a = amr_commons;
  if (a.numbtot(1, ilevel) == 0) return;
  if (amr_parameters.verbose)
    log(fformat(std::string("('   Entering ") + name + " for level ',I2)", ilevel));
  for_grid_blocks(a.active(ilevel), [&](const VecInt& grids, int ng) { kernel(grids, ng); });
}

// At levelmin the level covers the periodic box and every stencil end exists;
// a missing one means a broken mesh, for which no coarser value exists.
[[noreturn]] void missing_at_levelmin(const char* what) {
  log_all(fformat("(A)", std::string("Neighbouring grids missing at levelmin in ") + what));
  abort_run();
}

double a2c_factor() {
  const double a = amr_commons.aexp;
  return a * a * gr_ctilde();
}

}  // namespace

void comp_fine_gr_aij_aij(const VecInt& ind_grid, int ngrid, int ilevel, int icount) {
  auto& gm = gr_commons.gr_mat;
  const auto& gp = gr_commons.gr_pot;
  const double dx = std::ldexp(1.0, -ilevel);
  const double ca2 = a2c_factor();  // c a^2
  const bool above = ilevel > amr_parameters.levelmin;

  // 1. Neighbour grids.
  std::optional<GrBlock> local;
  const GrBlock& b =
      gr_block_of(ind_grid, ngrid, ilevel, "Neighbouring grids incorrectly labelled in aij_fine_gr", local);

  // 2. The father's value prolonged, for cells whose stencil leaves the level.
  VecChild fallback{};
  if (above) interpol_gr_mat(b.fathers, fallback, ngrid, ilevel, icount, grpot::mat_a);

  // 3. A_ij A^ij from the tensor's six components, or the prolonged value.
  const bool whole = b.whole();
  for (int ind = 1; ind <= twotondim; ++ind) {
    BlockComps comp{};
    bool flag[nvector + 1] = {};
    if (whole)
      tensor_terms(b, ind, -1, dx, [&](int pot, int i, GrPoint pt) { return gp(b.cell(i, pt), pot); }, comp);
    else
      tensor_terms(b, ind, -1, dx,
                   [&](int pot, int i, GrPoint pt) {
                     const std::int32_t c = b.cell(i, pt);
                     if (c == 0) {
                       flag[i] = true;
                       return 0.0;
                     }
                     return gp(c, pot);
                   },
                   comp);
    for (int i = 1; i <= ngrid; ++i) {
      const std::int32_t c = iskip(ind) + ind_grid(i);
      if (flag[i]) {
        if (!above) missing_at_levelmin("aij_fine_gr");
        gm(c, grpot::mat_a) = fallback(i, ind);
        continue;
      }
      const double xx = comp[XX][i], xy = comp[XY][i], xz = comp[XZ][i];
      const double yy = comp[YY][i], yz = comp[YZ][i], zz = comp[ZZ][i];
      gm(c, grpot::mat_a) = ((xx * xx + yy * yy) + zz * zz + 2.0 * ((xy * xy + xz * xz) + yz * yz)) / (ca2 * ca2);
    }
  }
}

void source_fine_gr_aij_aij(int ilevel, int icount) {
  level_loop(ilevel, "source_fine_gr_aij_aij",
             [&](const VecInt& grids, int ng) { comp_fine_gr_aij_aij(grids, ng, ilevel, icount); });
}

// One component of F_ij = 2 A_ij (1 + xi / J) / J^6 into f column 2. Stencil
// ends that leave the level take the potentials of the father level
// prolonged to them, so every cell gets its value: a cell left with a stale
// value would corrupt the divergence of its complete neighbours.
void gr_aij_components(const VecInt& ind_grid, int ngrid, int ilevel, int icount, int ivect) {
  auto& f = poisson_commons.f;
  const auto& gp = gr_commons.gr_pot;
  const double dx = std::ldexp(1.0, -ilevel);
  const double ac = amr_commons.aexp * gr_ctilde();
  const double ac2 = ac * ac, twoac2 = gr_twoac2();
  const bool above = ilevel > amr_parameters.levelmin;

  std::optional<GrBlock> local;
  const GrBlock& b =
      gr_block_of(ind_grid, ngrid, ilevel, "Neighbouring grids incorrectly labelled in aij_fine_gr", local);
  GrFallback fb[4] = {{b, icount, VX}, {b, icount, VY}, {b, icount, VZ}, {b, icount, U}};

  const bool whole = b.whole();
  for (int ind = 1; ind <= twotondim; ++ind) {
    BlockComps comp{};
    if (whole)
      tensor_terms(b, ind, ivect - 1, dx, [&](int pot, int i, GrPoint pt) { return gp(b.cell(i, pt), pot); }, comp);
    else
      tensor_terms(b, ind, ivect - 1, dx,
                   [&](int pot, int i, GrPoint pt) {
                     const std::int32_t c = b.cell(i, pt);
                     if (c != 0) return gp(c, pot);
                     if (!above) missing_at_levelmin("aij_fine_gr");
                     return fb[pot - 1].at(i, pt);
                   },
                   comp);
    for (int i = 1; i <= ngrid; ++i) {
      const std::int32_t c = iskip(ind) + ind_grid(i);
      const double j = 1.0 - gp(c, grpot::psi) / twoac2;
      const double xi = gp(c, grpot::xi) / ac2;
      const double j3 = j * j * j;
      f(c, 2) = ((xi / j) + 1.0) * (2.0 * comp[ivect - 1][i]) / (j3 * j3);
    }
  }
}

void comp_gr_aij(int ilevel, int icount, int ivect) {
  level_loop(ilevel, "comp_gr_aij",
             [&](const VecInt& grids, int ng) { gr_aij_components(grids, ng, ilevel, icount, ivect); });
}

// The contribution of component ivect (f column 2) to the divergence
// d_j F_ij / (a^2 c) in gr_mat columns 2-4 (row i of the tensor in column
// i + 1). Above levelmin the first component starts from the father's
// sources prolonged to every cell, which cells lacking a face neighbour keep.
void source_from_gr_mat_vector(const VecInt& ind_grid, int ngrid, int ilevel, int icount, int ivect) {
  const auto& f = poisson_commons.f;
  auto& gm = gr_commons.gr_mat;
  const double dx = std::ldexp(1.0, -ilevel);
  const double a2c = a2c_factor();
  const bool above = ilevel > amr_parameters.levelmin;
  // Target column of the derivative along x, y, z (0: none).
  constexpr int S = grpot::mat_shift_x;
  static constexpr int target[6][3] = {{S, 0, 0},     {S + 1, S, 0}, {S + 2, 0, S},
                                       {0, S + 1, 0}, {0, S + 2, S + 1}, {0, 0, S + 2}};
  const int* tg = target[ivect - 1];

  std::optional<GrBlock> local;
  const GrBlock& b =
      gr_block_of(ind_grid, ngrid, ilevel, "Neighbouring grids incorrectly labelled in source_fine_gr_vector", local);

  if (ivect == 1 && above) {
    for (int col = grpot::mat_shift_x; col <= grpot::mat_shift_x + 2; ++col) {
      VecChild v;
      interpol_gr_mat(b.fathers, v, ngrid, ilevel, icount, col);
      for (int ind = 1; ind <= twotondim; ++ind)
        for (int i = 1; i <= ngrid; ++i) gm(iskip(ind) + ind_grid(i), col) = v(i, ind);
    }
  }

  for (int ind = 1; ind <= twotondim; ++ind) {
    bool flag[nvector + 1] = {};
    double g[3][nvector + 1] = {};
    for (int d = 0; d < 3; ++d) {
      const auto [pm, pp] = gr_axis_pair(ind, d);
      for (int i = 1; i <= ngrid; ++i) {
        const std::int32_t cm = b.cell(i, pm), cp = b.cell(i, pp);
        if (cm == 0 || cp == 0) flag[i] = true;
        const double fm = cm != 0 ? f(cm, 2) : 0.0, fp = cp != 0 ? f(cp, 2) : 0.0;
        if (tg[d] != 0) g[d][i] = (fp - fm) / (2.0 * dx) / a2c;
      }
    }
    for (int d = 0; d < 3; ++d) {
      if (tg[d] == 0) continue;
      for (int i = 1; i <= ngrid; ++i) {
        if (flag[i]) continue;
        const std::int32_t c = iskip(ind) + ind_grid(i);
        gm(c, tg[d]) = d == 0 ? g[d][i] : gm(c, tg[d]) + g[d][i];
      }
    }
    if (!above)
      for (int i = 1; i <= ngrid; ++i)
        if (flag[i]) missing_at_levelmin("source_fine_gr_vector");
  }
}

void source_fine_gr_vector(int ilevel, int icount, int ivect) {
  level_loop(ilevel, "source_fine_gr_vector",
             [&](const VecInt& grids, int ng) { source_from_gr_mat_vector(grids, ng, ilevel, icount, ivect); });
}

// -(1/4) div of V (igr 4) or B (igr 10) into f column 2; a face neighbour
// whose grid is missing takes the father level's potential prolonged to it.
void source_from_gr_pot_scalar(const VecInt& ind_grid, int ngrid, int ilevel, int icount, int igr) {
  if (!grpot::is_divergence(igr)) {
    log_all(fformat("(A)", "igr out of range in source_from_gr_pot_scalar. Please check."));
    abort_run();
  }
  auto& f = poisson_commons.f;
  const auto& gp = gr_commons.gr_pot;
  const double dx = std::ldexp(1.0, -ilevel);
  const bool above = ilevel > amr_parameters.levelmin;
  const int first = igr == grpot::u ? grpot::vx : grpot::bx;

  std::optional<GrBlock> local;
  const GrBlock& b =
      gr_block_of(ind_grid, ngrid, ilevel, "Neighbouring grids incorrectly labelled in source_fine_gr_scalar", local);
  GrFallback fb[3] = {{b, icount, first}, {b, icount, first + 1}, {b, icount, first + 2}};

  const bool whole = b.whole();
  for (int ind = 1; ind <= twotondim; ++ind) {
    double s[nvector + 1] = {};
    for (int d = 0; d < 3; ++d) {
      const auto [pm, pp] = gr_axis_pair(ind, d);
      if (whole) {
        for (int i = 1; i <= ngrid; ++i) {
          const double qm = gp(b.cell(i, pm), first + d), qp = gp(b.cell(i, pp), first + d);
          s[i] += (qp - qm) / (2.0 * dx);
        }
        continue;
      }
      for (int i = 1; i <= ngrid; ++i) {
        if (!above && (b.cell(i, pm) == 0 || b.cell(i, pp) == 0)) missing_at_levelmin("source_fine_gr_scalar");
        const double qm = gr_value(b, fb[d], gp, first + d, i, pm);
        const double qp = gr_value(b, fb[d], gp, first + d, i, pp);
        s[i] += (qp - qm) / (2.0 * dx);
      }
    }
    for (int i = 1; i <= ngrid; ++i) f(iskip(ind) + ind_grid(i), 2) = -(0.25 * s[i]);
  }
}

void source_fine_gr_scalar(int ilevel, int icount, int igr) {
  level_loop(ilevel, "source_fine_gr_scalar",
             [&](const VecInt& grids, int ng) { source_from_gr_pot_scalar(grids, ng, ilevel, icount, igr); });
}

}  // namespace korvel
