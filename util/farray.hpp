// Owning, contiguous, column-major arrays with a lower bound per dimension
// (1 by default): the first index varies fastest, as in the files and
// message buffers the program writes. Bounds are checked when
// KORVEL_CHECK_BOUNDS is defined and cost nothing otherwise.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <stdexcept>
#include <type_traits>
#include <vector>

namespace korvel {

namespace detail {
[[noreturn]] void array_bounds_fault(const char* what, long index, long lo, long hi);
// Prints "Error allocating <bytes> bytes" and ends the whole run (abort, code 1).
[[noreturn]] void allocation_fault(unsigned long bytes);
// std::vector::assign that turns a refused request into allocation_fault.
template <class V, class T>
void guarded_assign(V& v, long n, const T& x) {
  try {
    v.assign(static_cast<std::size_t>(n), x);
  } catch (const std::bad_alloc&) {
    allocation_fault(static_cast<unsigned long>(n) * sizeof(T));
  } catch (const std::length_error&) {
    allocation_fault(static_cast<unsigned long>(n) * sizeof(T));
  }
}
}

#ifdef KORVEL_CHECK_BOUNDS
#define KORVEL_ACHECK(i, lo, n)                                                     \
  do {                                                                              \
    if ((i) < (lo) || (i) >= (lo) + static_cast<long>(n))                           \
      ::korvel::detail::array_bounds_fault(__func__, (i), (lo), (lo) + static_cast<long>(n) - 1); \
  } while (0)
#else
#define KORVEL_ACHECK(i, lo, n) ((void)0)
#endif

template <class T>
class Array1 {
 public:
  Array1() = default;
  explicit Array1(long n, long lo = 1) { resize(n, lo); }
  // A real second argument is a fill value mistaken for a lower bound.
  template <class U>
    requires std::is_floating_point_v<U>
  Array1(long, U) = delete;
  Array1(long n, long lo, const T& value) { resize(n, lo); fill(value); }
  void resize(long n, long lo = 1) {
    lo_ = lo;
    n_ = n > 0 ? n : 0;
    detail::guarded_assign(v_, n_, T{});
  }
  // Elements lo..hi inclusive.
  void resize_bounds(long lo, long hi) { resize(hi - lo + 1, lo); }
  void clear() { v_.clear(); v_.shrink_to_fit(); n_ = 0; }
  T& operator()(long i) { KORVEL_ACHECK(i, lo_, n_); return v_[static_cast<std::size_t>(i - lo_)]; }
  const T& operator()(long i) const { KORVEL_ACHECK(i, lo_, n_); return v_[static_cast<std::size_t>(i - lo_)]; }
  void fill(const T& x) { std::fill(v_.begin(), v_.end(), x); }
  long size() const { return n_; }
  long lbound() const { return lo_; }
  long ubound() const { return lo_ + n_ - 1; }
  bool empty() const { return n_ == 0; }
  T* data() { return v_.data(); }
  const T* data() const { return v_.data(); }
  auto begin() { return v_.begin(); }
  auto end() { return v_.end(); }
  auto begin() const { return v_.begin(); }
  auto end() const { return v_.end(); }

 private:
  std::vector<T> v_;
  long lo_ = 1, n_ = 0;
};

template <class T>
class Array2 {
 public:
  Array2() = default;
  Array2(long n1, long n2, long lo1 = 1, long lo2 = 1) { resize(n1, n2, lo1, lo2); }
  void resize(long n1, long n2, long lo1 = 1, long lo2 = 1) {
    n1_ = n1 > 0 ? n1 : 0;
    n2_ = n2 > 0 ? n2 : 0;
    lo1_ = lo1;
    lo2_ = lo2;
    detail::guarded_assign(v_, n1_ * n2_, T{});
  }
  void clear() { v_.clear(); v_.shrink_to_fit(); n1_ = n2_ = 0; }
  T& operator()(long i, long j) {
    KORVEL_ACHECK(i, lo1_, n1_);
    KORVEL_ACHECK(j, lo2_, n2_);
    return v_[static_cast<std::size_t>((i - lo1_) + n1_ * (j - lo2_))];
  }
  const T& operator()(long i, long j) const {
    KORVEL_ACHECK(i, lo1_, n1_);
    KORVEL_ACHECK(j, lo2_, n2_);
    return v_[static_cast<std::size_t>((i - lo1_) + n1_ * (j - lo2_))];
  }
  // Start of column j: n1 contiguous elements.
  T* column(long j) { KORVEL_ACHECK(j, lo2_, n2_); return v_.data() + n1_ * (j - lo2_); }
  const T* column(long j) const { KORVEL_ACHECK(j, lo2_, n2_); return v_.data() + n1_ * (j - lo2_); }
  void fill(const T& x) { std::fill(v_.begin(), v_.end(), x); }
  long size() const { return n1_ * n2_; }
  long size(int dim) const { return dim == 1 ? n1_ : n2_; }
  long lbound(int dim) const { return dim == 1 ? lo1_ : lo2_; }
  long ubound(int dim) const { return dim == 1 ? lo1_ + n1_ - 1 : lo2_ + n2_ - 1; }
  bool empty() const { return v_.empty(); }
  T* data() { return v_.data(); }
  const T* data() const { return v_.data(); }

 private:
  std::vector<T> v_;
  long lo1_ = 1, lo2_ = 1, n1_ = 0, n2_ = 0;
};

template <class T>
class Array3 {
 public:
  Array3() = default;
  Array3(long n1, long n2, long n3, long lo1 = 1, long lo2 = 1, long lo3 = 1) {
    resize(n1, n2, n3, lo1, lo2, lo3);
  }
  void resize(long n1, long n2, long n3, long lo1 = 1, long lo2 = 1, long lo3 = 1) {
    n1_ = n1 > 0 ? n1 : 0;
    n2_ = n2 > 0 ? n2 : 0;
    n3_ = n3 > 0 ? n3 : 0;
    lo1_ = lo1;
    lo2_ = lo2;
    lo3_ = lo3;
    detail::guarded_assign(v_, n1_ * n2_ * n3_, T{});
  }
  void clear() { v_.clear(); v_.shrink_to_fit(); n1_ = n2_ = n3_ = 0; }
  T& operator()(long i, long j, long k) { return v_[index(i, j, k)]; }
  const T& operator()(long i, long j, long k) const { return v_[index(i, j, k)]; }
  void fill(const T& x) { std::fill(v_.begin(), v_.end(), x); }
  long size() const { return n1_ * n2_ * n3_; }
  long size(int dim) const { return dim == 1 ? n1_ : dim == 2 ? n2_ : n3_; }
  long lbound(int dim) const { return dim == 1 ? lo1_ : dim == 2 ? lo2_ : lo3_; }
  long ubound(int dim) const { return lbound(dim) + size(dim) - 1; }
  bool empty() const { return v_.empty(); }
  T* data() { return v_.data(); }
  const T* data() const { return v_.data(); }

 private:
  std::size_t index(long i, long j, long k) const {
    KORVEL_ACHECK(i, lo1_, n1_);
    KORVEL_ACHECK(j, lo2_, n2_);
    KORVEL_ACHECK(k, lo3_, n3_);
    return static_cast<std::size_t>((i - lo1_) + n1_ * ((j - lo2_) + n2_ * (k - lo3_)));
  }
  std::vector<T> v_;
  long lo1_ = 1, lo2_ = 1, lo3_ = 1, n1_ = 0, n2_ = 0, n3_ = 0;
};

}  // namespace korvel

namespace korvel {

// Fixed-size, 1-based, column-major arrays on the stack, for the sweeps over
// blocks of nvector grids, cells or particles.
template <class T, int N>
struct FArray1 {
  T v[N];
  T& operator()(int i) { KORVEL_ACHECK(i, 1, N); return v[i - 1]; }
  const T& operator()(int i) const { KORVEL_ACHECK(i, 1, N); return v[i - 1]; }
  T* data() { return v; }
  const T* data() const { return v; }
};

template <class T, int N1, int N2>
struct FArray2 {
  T v[N1 * N2];
  T& operator()(int i, int j) {
    KORVEL_ACHECK(i, 1, N1);
    KORVEL_ACHECK(j, 1, N2);
    return v[(i - 1) + N1 * (j - 1)];
  }
  const T& operator()(int i, int j) const {
    KORVEL_ACHECK(i, 1, N1);
    KORVEL_ACHECK(j, 1, N2);
    return v[(i - 1) + N1 * (j - 1)];
  }
  T* column(int j) { return v + N1 * (j - 1); }
  const T* column(int j) const { return v + N1 * (j - 1); }
};

}  // namespace korvel
