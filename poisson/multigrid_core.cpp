// Relaxation, residual, restriction and prolongation on one level of the
// generic multigrid core (see multigrid_core.hpp for the row layout).
//
// Red-black Gauss-Seidel on the seven-point Laplacian, full-weighting (mean of
// the 8 children) restriction and trilinear prolongation: Brandt 1977;
// Trottenberg, Oosterlee & Schueller 2001, sect. 2.9 and 5.4. Cells away from
// the boundary of the solved region (scan flag 0) are swept from their own
// lists with the plain stencil and no mask reads; only the flagged cells pay
// for the level-set boundary rule.
#include "poisson/multigrid_core.hpp"

#include "amr/nbors_utils.hpp"

namespace korvel {

namespace {

constexpr int red_cells[4] = {1, 4, 6, 7};
constexpr int black_cells[4] = {2, 3, 5, 8};

// Where the six neighbours of child position ind of the own grids are:
// neighbour k of own grid j (0-based) is base[k][src[k][j]]; out[k] tells
// that it lies in another grid (src 0 then means missing).
struct Taps {
  const double* base[twondim];
  const std::int32_t* src[twondim];
  bool out[twondim];
};

Taps taps(const MgStencil& s, const double* x, int ind) {
  Taps t;
  for (int k = 0; k < twondim; ++k) {
    const int g = nbor_tables.ggg[k][ind - 1];
    t.base[k] = x + (nbor_tables.hhh[k][ind - 1] - 1) * s.stride;
    t.src[k] = g == 0 ? s.self.data() : s.nb.column(g);
    t.out[k] = g != 0;
  }
  return t;
}

inline double plain_sum(const Taps& t, std::int32_t j) {
  return t.base[0][t.src[0][j]] + t.base[1][t.src[1][j]] + t.base[2][t.src[2][j]] + t.base[3][t.src[3][j]] +
         t.base[4][t.src[4][j]] + t.base[5][t.src[5][j]];
}

// Boundary rule of a flagged cell with mask mc > 0: P sums the neighbours
// with mask > 0; a neighbour with mask mn <= 0 adds (mn / mc) x_c and a
// missing one -x_c / mc, both gathered in W (as multiples of x_c).
inline void edge_sums(const Taps& tx, const Taps& tm, std::int32_t j, double mc, double& P, double& W) {
  P = 0.0;
  W = 0.0;
  for (int k = 0; k < twondim; ++k) {
    const std::int32_t pos = tx.src[k][j];
    if (tx.out[k] && pos == 0) {
      W += -1.0 / mc;
      continue;
    }
    const double mn = tm.base[k][pos];
    if (mn > 0.0)
      P += tx.base[k][pos];
    else
      W += mn / mc;
  }
}

}  // namespace

void mg_set_scan_flags(MgStencil& s, const double* m) {
  for (int ind = 1; ind <= twotondim; ++ind) {
    auto& plain = s.plain[ind - 1];
    auto& edge = s.edge[ind - 1];
    plain.clear();
    edge.clear();
    const Taps tm = taps(s, m, ind);
    const double* mc = m + (ind - 1) * s.stride;
    for (std::int32_t i = 1; i <= s.n; ++i) {
      const std::int32_t j = i - 1;
      bool ok = mc[s.self(i)] == 1.0;
      for (int k = 0; k < twondim && ok; ++k) {
        const std::int32_t pos = tm.src[k][j];
        ok = !(tm.out[k] && pos == 0) && tm.base[k][pos] > 0.0;
      }
      (ok ? plain : edge).push_back(i);
    }
  }
}

long mg_flagged_cells(const MgStencil& s) {
  long n = 0;
  for (const auto& e : s.edge) n += static_cast<long>(e.size());
  return n;
}

void mg_gauss_seidel(const MgStencil& s, const MgFields& f, const MgOperator& op, bool red, bool safe) {
  const double dx2 = s.dx2;
  const double inv_diag = 1.0 / op.diag;
  for (int ind : red ? red_cells : black_cells) {
    const Taps tx = taps(s, f.x, ind);
    const long off = (ind - 1) * s.stride;
    double* x = f.x + off;
    const double* b = f.b + off;
    const std::int32_t* self = s.self.data();
    for (const std::int32_t i : s.plain[ind - 1]) {
      const std::int32_t j = i - 1;
      const std::int32_t pos = self[j];
      x[pos] = (plain_sum(tx, j) - b[pos] * dx2) * inv_diag;
    }
    if (s.edge[ind - 1].empty()) continue;
    const Taps tm = taps(s, f.m, ind);
    const double* m = f.m + off;
    for (const std::int32_t i : s.edge[ind - 1]) {
      const std::int32_t j = i - 1;
      const std::int32_t pos = self[j];
      const double mc = m[pos];
      if (mc <= 0.0 || (safe && mc < 1.0)) continue;
      double P, W;
      edge_sums(tx, tm, j, mc, P, W);
      x[pos] = (P - b[pos] * dx2) / (op.diag - W);
    }
  }
}

void mg_residual(const MgStencil& s, const MgFields& f, const MgOperator& op) {
  const double inv_dx2 = 1.0 / s.dx2;
  for (int ind = 1; ind <= twotondim; ++ind) {
    const Taps tx = taps(s, f.x, ind);
    const long off = (ind - 1) * s.stride;
    const double* x = f.x + off;
    const double* b = f.b + off;
    double* r = f.r + off;
    const std::int32_t* self = s.self.data();
    for (const std::int32_t i : s.plain[ind - 1]) {
      const std::int32_t j = i - 1;
      const std::int32_t pos = self[j];
      r[pos] = b[pos] - (plain_sum(tx, j) - op.diag * x[pos]) * inv_dx2;
    }
    if (s.edge[ind - 1].empty()) continue;
    const Taps tm = taps(s, f.m, ind);
    const double* m = f.m + off;
    for (const std::int32_t i : s.edge[ind - 1]) {
      const std::int32_t j = i - 1;
      const std::int32_t pos = self[j];
      const double mc = m[pos];
      if (mc <= 0.0) {
        r[pos] = 0.0;
        continue;
      }
      double P, W;
      edge_sums(tx, tm, j, mc, P, W);
      r[pos] = b[pos] - (P + W * x[pos] - op.diag * x[pos]) * inv_dx2;
    }
  }
}

double mg_residual_norm2(const MgStencil& s, const MgFields& f) {
  double sum = 0.0;
  for (int ind = 1; ind <= twotondim; ++ind) {
    const long off = (ind - 1) * s.stride;
    const double* r = f.r + off;
    const double* m = f.m + off;
    for (std::int32_t i = 1; i <= s.n; ++i) {
      const std::int32_t pos = s.self(i);
      if (m[pos] > 0.0) sum += r[pos] * r[pos];
    }
  }
  return sum;
}

void mg_restrict_mask(const MgStencil& s, const double* m, double* coarse_m) {
  for (int ind = 1; ind <= twotondim; ++ind) {
    const double* mi = m + (ind - 1) * s.stride;
    for (std::int32_t i = 1; i <= s.n; ++i) {
      const std::int32_t row = s.father_row(i);
      if (row > 0) coarse_m[row] += (mi[s.self(i)] + 1.0) / 16.0;
    }
  }
}

void mg_restrict_residual(const MgStencil& s, const double* r, const double* m, const double* coarse_m,
                          double* coarse_b) {
  for (int ind = 1; ind <= twotondim; ++ind) {
    const long off = (ind - 1) * s.stride;
    const double* ri = r + off;
    const double* mi = m + off;
    for (std::int32_t i = 1; i <= s.n; ++i) {
      const std::int32_t row = s.father_row(i);
      const std::int32_t pos = s.self(i);
      if (row > 0 && mi[pos] > 0.0 && coarse_m[row] > 0.0) coarse_b[row] += ri[pos] / 8.0;
    }
  }
}

namespace {

// Trilinear prolongation from the 27 cells around a father to child ind:
// per axis 3/4 of the father's row and 1/4 of the neighbour row on the
// child's side; terms in the order of the weights 1, 3, 3, 9, 3, 9, 9, 27 /64.
struct ProlongTable {
  int slot[twotondim][twotondim];  // [ind-1][j] cube slot (1..27)
  double w[twotondim];             // [j]
};

constexpr ProlongTable make_prolong_table() {
  ProlongTable t{};
  for (int ind = 1; ind <= twotondim; ++ind) {
    for (int j = 0; j < twotondim; ++j) {
      int slot = 1;
      double w = 1.0;
      int stride = 1;
      for (int ax = 0; ax < 3; ++ax) {
        const int side = ((ind - 1) >> ax) & 1 ? 1 : -1;
        const bool own_row = (j >> ax) & 1;  // bit set: the father's row on this axis
        slot += (own_row ? 1 : 1 + side) * stride;
        w *= own_row ? 0.75 : 0.25;
        stride *= 3;
      }
      t.slot[ind - 1][j] = slot;
      t.w[j] = w;
    }
  }
  return t;
}

constexpr ProlongTable prolong_table = make_prolong_table();
static_assert(prolong_table.slot[0][0] == 1 && prolong_table.slot[0][7] == 14 && prolong_table.slot[1][0] == 3 &&
              prolong_table.slot[7][0] == 27 && prolong_table.slot[4][3] == 23);

}  // namespace

void mg_prolong_add(const MgStencil& s, double* x, const double* m, const double* coarse_x) {
  for (int ind = 1; ind <= twotondim; ++ind) {
    const long off = (ind - 1) * s.stride;
    double* xi = x + off;
    const double* mi = m + off;
    const int* slot = prolong_table.slot[ind - 1];
    for (std::int32_t i = 1; i <= s.n; ++i) {
      const std::int32_t pos = s.self(i);
      if (!(mi[pos] > 0.0)) continue;
      const std::int32_t* cube = &s.cube_row(1, i);
      double corr = 0.0;
      for (int j = 0; j < twotondim; ++j) {
        const std::int32_t row = cube[slot[j] - 1];
        if (row > 0) corr += prolong_table.w[j] * coarse_x[row];
      }
      xi[pos] += corr;
    }
  }
}

}  // namespace korvel
