/*
 * Stores the saddle matrix. sparse_initialize sets up entry 0 as the sentinel and the per-row
 * arrays, set_value links each new entry into its row in column order, and get_value walks that
 * same order. sparse_kill resets the matrix to its default state so that it can be set up again.
 */
#include "clumps/sparse_matrix.hpp"

#include "util/fformat.hpp"
#include "util/log.hpp"
#include "util/mpi_util.hpp"

namespace korvel {

namespace {

// Any process that misuses the lifecycle reports it and ends the run.
void lifecycle_fault(const char* what) {
  log_all(std::string("sparse matrix: ") + what);
  abort_run();
}

}  // namespace

void sparse_initialize(std::int32_t m, SparseMat& mat) {
  if (mat.allocated) lifecycle_fault("set up twice");
  mat.val.assign(1, 0.0);
  mat.next.assign(1, 0);
  mat.col.assign(1, std::numeric_limits<std::int32_t>::max());
  mat.first.resize(m);
  mat.maxval.resize(m);
  mat.maxloc.resize(m);
  mat.used = 0;
  mat.m = m;
  mat.allocated = true;
}

void sparse_grow_rows(std::int32_t m, SparseMat& mat) {
  if (m <= mat.m) return;
  auto grow = [&](auto& a) {
    std::remove_reference_t<decltype(a)> b(m);
    for (std::int32_t i = 1; i <= mat.m; ++i) b(i) = a(i);
    a = std::move(b);
  };
  grow(mat.first);
  grow(mat.maxval);
  grow(mat.maxloc);
  mat.m = m;
}

void set_value(std::int32_t i, std::int32_t j, double v, SparseMat& mat) {
  // Walk row i to the first entry whose column is not below j.
  std::int32_t prev = 0;
  std::int32_t e = mat.first(i);
  // The sentinel column of entry 0 stops the walk at the end of the row.
  while (mat.col[e] < j) {
    prev = e;
    e = mat.next[e];
  }
  if (mat.col[e] == j) {
    mat.val[e] = v;
    return;
  }
  if (v == 0.0) return;
  if (mat.used == nsparsemax) {
    log_all(free_line("Maximum size reached", mat.used));
    abort_run();
  }
  const std::int32_t k = ++mat.used;
  mat.val.push_back(v);
  mat.col.push_back(j);
  mat.next.push_back(e);
  // Example: in a row with columns 3 and 7, j = 5 stops the walk at 7 with prev at 3. The new
  // entry then links to 7, and 3 links to the new entry.
  if (prev == 0)
    mat.first(i) = k;
  else
    mat.next[prev] = k;
}

double get_value(std::int32_t i, std::int32_t j, const SparseMat& mat) {
  std::int32_t e = mat.first(i);
  while (mat.col[e] < j) e = mat.next[e];
  return mat.col[e] == j ? mat.val[e] : 0.0;
}

void sparse_kill(SparseMat& mat) {
  if (!mat.allocated) lifecycle_fault("freed while not set up");
  mat = SparseMat{};
}

}  // namespace korvel
