// Sparse square matrix of 8-byte reals stored as one singly linked list per
// row, sorted by column: the saddle densities between neighbouring peaks,
// where most pairs of peaks never touch.
//
// Entries are numbered 1, 2, ... in creation order and never unlinked or
// reused: a value is removed by storing 0 in its entry. col(0) holds the
// largest 32-bit integer, so that the end of a row (link 0) compares greater
// than every column. The entry storage grows with the entries made, up to
// nsparsemax; the rows grow on request (sparse_grow_rows).
#pragma once

#include <cstdint>
#include <limits>
#include <vector>

#include "util/farray.hpp"

namespace korvel {

inline constexpr std::int32_t nsparsemax = 10000000;

struct SparseMat {
  std::vector<double> val;         // 0..used (entry 0 unused)
  std::vector<std::int32_t> next;  // next entry of the same row, 0 at the end
  std::vector<std::int32_t> col;   // column of each entry; col[0] the sentinel
  Array1<std::int32_t> first;      // (rows): first entry of each row, 0 when empty
  Array1<double> maxval;           // (rows): largest value of each row (get_max)
  Array1<std::int32_t> maxloc;     // (rows): global peak id of that column (get_max)
  std::int32_t used = 0;           // entries made so far
  std::int32_t m = 0;              // rows
  bool allocated = false;
};

// Sets up an empty matrix of m rows (the matrix must not be set up already).
void sparse_initialize(std::int32_t m, SparseMat& mat);
// Adds empty rows up to m rows (m not below the current count).
void sparse_grow_rows(std::int32_t m, SparseMat& mat);
// Stores v at (i, j). A 0 at an absent position makes no entry; a 0 at an
// existing one keeps the entry with value 0. A new entry past nsparsemax
// prints "Maximum size reached" with the count and ends the run.
void set_value(std::int32_t i, std::int32_t j, double v, SparseMat& mat);
// The value at (i, j), 0 when row i has no entry for column j.
double get_value(std::int32_t i, std::int32_t j, const SparseMat& mat);
// Frees the matrix (it must be set up).
void sparse_kill(SparseMat& mat);

}  // namespace korvel
