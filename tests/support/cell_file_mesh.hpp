// A hand-made mesh store for the tests of per-cell files (gravity file,
// relativistic restart file): two processes' level lists (the test is
// process 1, so list 2 holds ghost copies) and one boundary region, in
// deliberately unsorted order, with no other mesh state.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "amr/boundary_parameters.hpp"

namespace celltest {

inline constexpr int kNgridmax = 20;
inline constexpr int kNcoarse = 8;
inline constexpr int kNlevelmax = 3;

// Cell of child ind of grid g in a store of kNcoarse coarse cells and
// kNgridmax grids, written out here rather than taken from the code.
inline int cell_of(int ind, int g) { return kNcoarse + (ind - 1) * kNgridmax + g; }

// lists[level-1][list-1], lists 1, 2 = processes, 3 = boundary region 1.
inline const std::vector<std::vector<std::vector<int>>> kLists = {
    {{3, 1, 7}, {2}, {5, 4}},
    {{}, {6, 9}, {}},
    {{10}, {}, {11}},
};

inline void link_list(const std::vector<int>& grids, std::int32_t& head, std::int32_t& tail, std::int32_t& numb) {
  auto& a = korvel::amr_commons;
  numb = static_cast<std::int32_t>(grids.size());
  head = grids.empty() ? 0 : grids.front();
  tail = grids.empty() ? 0 : grids.back();
  for (std::size_t i = 0; i < grids.size(); ++i) {
    a.prev(grids[i]) = i > 0 ? grids[i - 1] : 0;
    a.next(grids[i]) = i + 1 < grids.size() ? grids[i + 1] : 0;
  }
}

// The lists of levels 1..nlevelmax (at most kNlevelmax), with the boundary
// region or without, in a run with gravity.
inline void build_mesh(int nlevelmax = kNlevelmax, bool with_boundary = true) {
  using namespace korvel;
  auto& a = amr_commons;
  auto& p = amr_parameters;
  p.ngridmax = kNgridmax;
  p.nlevelmax = nlevelmax;
  p.nx = p.ny = p.nz = 2;
  p.poisson = true;
  a.ncoarse = kNcoarse;
  a.ncpu = 2;
  a.myid = 1;
  boundary_parameters.nboundary = with_boundary ? 1 : 0;
  a.next.resize(kNgridmax);
  a.prev.resize(kNgridmax);
  a.headl.resize(a.ncpu, nlevelmax);
  a.taill.resize(a.ncpu, nlevelmax);
  a.numbl.resize(a.ncpu, nlevelmax);
  a.headb.resize(MAXBOUND, nlevelmax);
  a.tailb.resize(MAXBOUND, nlevelmax);
  a.numbb.resize(MAXBOUND, nlevelmax);
  for (int l = 1; l <= nlevelmax; ++l) {
    for (int c = 1; c <= a.ncpu; ++c) link_list(kLists[l - 1][c - 1], a.headl(c, l), a.taill(c, l), a.numbl(c, l));
    if (with_boundary) link_list(kLists[l - 1][2], a.headb(1, l), a.tailb(1, l), a.numbb(1, l));
  }
}

inline std::vector<unsigned char> bytes_of(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

}  // namespace celltest
