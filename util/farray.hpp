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
// Prints "Error allocating <bytes> bytes", followed by " for <purpose>" inside
// the scope of an AllocationPurpose, and ends the whole run (abort, code 1).
[[noreturn]] void allocation_fault(unsigned long bytes);
// What the arrays allocated now are for (nullptr: not named). Set only by
// AllocationPurpose, which restores it when its scope ends.
inline const char* allocation_purpose = nullptr;

// Zeroed memory of n bytes. Large blocks are anonymous mappings: the kernel
// supplies zero pages on first touch, so an array sized for the capacity
// (ngridmax) only becomes resident where it is used. nullptr when refused.
void* zeroed_alloc(std::size_t bytes);
void zeroed_free(void* p, std::size_t bytes);

// Contiguous storage of n elements. Plain data lives in zeroed_alloc memory
// and starts as T{} (all bits zero) without a store to every element; other
// types use a std::vector.
template <class T, bool Plain = std::is_trivially_copyable_v<T> && std::is_trivially_default_constructible_v<T>>
class Storage {
 public:
  // n elements equal to T{}; a refused request ends the run.
  void assign_zero(long n) {
    try {
      v_.assign(static_cast<std::size_t>(n), T{});
    } catch (const std::bad_alloc&) {
      allocation_fault(static_cast<unsigned long>(n) * sizeof(T));
    } catch (const std::length_error&) {
      allocation_fault(static_cast<unsigned long>(n) * sizeof(T));
    }
  }
  // n elements, the first min(n, old size) kept, no shrinking of the memory.
  void reshape(long n) { v_.resize(static_cast<std::size_t>(n)); }
  void release() { v_.clear(); v_.shrink_to_fit(); }
  T* data() { return v_.data(); }
  const T* data() const { return v_.data(); }

 private:
  std::vector<T> v_;
};

template <class T>
class Storage<T, true> {
 public:
  Storage() = default;
  Storage(const Storage& o) { copy_from(o); }
  Storage(Storage&& o) noexcept : p_(o.p_), n_(o.n_), cap_(o.cap_) { o.p_ = nullptr; o.n_ = o.cap_ = 0; }
  Storage& operator=(const Storage& o) {
    if (this != &o) copy_from(o);
    return *this;
  }
  Storage& operator=(Storage&& o) noexcept {
    if (this != &o) {
      release();
      p_ = o.p_;
      n_ = o.n_;
      cap_ = o.cap_;
      o.p_ = nullptr;
      o.n_ = o.cap_ = 0;
    }
    return *this;
  }
  ~Storage() { release(); }

  // A request that fits the memory held reuses it (cleared), as arrays
  // resized at every step expect; a larger one takes fresh zero pages.
  void assign_zero(long n) {
    const auto m = static_cast<std::size_t>(n);
    if (m <= cap_ && m > 0) {
      std::fill(p_, p_ + m, T{});
      n_ = m;
      return;
    }
    release();
    grab(m);
  }
  void reshape(long n) {
    const auto m = static_cast<std::size_t>(n);
    if (m > cap_) {
      T* old = p_;
      const std::size_t oldn = n_, oldcap = cap_;
      p_ = nullptr;
      n_ = cap_ = 0;
      grab(m);
      if (oldn > 0) std::copy(old, old + oldn, p_);
      zeroed_free(old, oldcap * sizeof(T));
    }
    n_ = m;
  }
  void release() {
    zeroed_free(p_, cap_ * sizeof(T));
    p_ = nullptr;
    n_ = cap_ = 0;
  }
  T* data() { return p_; }
  const T* data() const { return p_; }

 private:
  void grab(std::size_t n) {
    if (n == 0) return;
    if (n > std::size_t(-1) / sizeof(T)) allocation_fault(static_cast<unsigned long>(-1));
    p_ = static_cast<T*>(zeroed_alloc(n * sizeof(T)));
    if (p_ == nullptr) allocation_fault(static_cast<unsigned long>(n * sizeof(T)));
    n_ = cap_ = n;
  }
  void copy_from(const Storage& o) {
    release();
    grab(o.n_);
    if (o.n_ > 0) std::copy(o.p_, o.p_ + o.n_, p_);
  }
  T* p_ = nullptr;
  std::size_t n_ = 0, cap_ = 0;
};
}

// Names what the arrays allocated in a scope are for, so that a refused
// request says what it was for: { AllocationPurpose what("light cone buffers"); ... }
class AllocationPurpose {
 public:
  explicit AllocationPurpose(const char* what) : prev_(detail::allocation_purpose) { detail::allocation_purpose = what; }
  ~AllocationPurpose() { detail::allocation_purpose = prev_; }
  AllocationPurpose(const AllocationPurpose&) = delete;
  AllocationPurpose& operator=(const AllocationPurpose&) = delete;

 private:
  const char* prev_;
};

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
  // n elements equal to T{} (zero pages for large arrays of plain data).
  void resize(long n, long lo = 1) {
    lo_ = lo;
    n_ = n > 0 ? n : 0;
    v_.assign_zero(n_);
  }
  // Elements lo..hi inclusive.
  void resize_bounds(long lo, long hi) { resize(hi - lo + 1, lo); }
  // n elements whose values are unspecified: the memory is kept and only
  // grows, for buffers refilled before every use.
  void reshape(long n) {
    n_ = n > 0 ? n : 0;
    v_.reshape(n_);
  }
  void clear() { v_.release(); n_ = 0; }
  T& operator()(long i) { KORVEL_ACHECK(i, lo_, n_); return v_.data()[i - lo_]; }
  const T& operator()(long i) const { KORVEL_ACHECK(i, lo_, n_); return v_.data()[i - lo_]; }
  void fill(const T& x) { std::fill(begin(), end(), x); }
  long size() const { return n_; }
  long lbound() const { return lo_; }
  long ubound() const { return lo_ + n_ - 1; }
  bool empty() const { return n_ == 0; }
  T* data() { return v_.data(); }
  const T* data() const { return v_.data(); }
  T* begin() { return v_.data(); }
  T* end() { return v_.data() + n_; }
  const T* begin() const { return v_.data(); }
  const T* end() const { return v_.data() + n_; }

 private:
  detail::Storage<T> v_;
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
    v_.assign_zero(n1_ * n2_);
  }
  // (n1, n2) with lower bounds 1 and unspecified values: the memory is kept
  // and only grows, for buffers refilled before every use.
  void reshape(long n1, long n2) {
    n1_ = n1 > 0 ? n1 : 0;
    n2_ = n2 > 0 ? n2 : 0;
    lo1_ = lo2_ = 1;
    v_.reshape(n1_ * n2_);
  }
  void clear() { v_.release(); n1_ = n2_ = 0; }
  T& operator()(long i, long j) {
    KORVEL_ACHECK(i, lo1_, n1_);
    KORVEL_ACHECK(j, lo2_, n2_);
    return v_.data()[(i - lo1_) + n1_ * (j - lo2_)];
  }
  const T& operator()(long i, long j) const {
    KORVEL_ACHECK(i, lo1_, n1_);
    KORVEL_ACHECK(j, lo2_, n2_);
    return v_.data()[(i - lo1_) + n1_ * (j - lo2_)];
  }
  // Start of column j: n1 contiguous elements.
  T* column(long j) { KORVEL_ACHECK(j, lo2_, n2_); return v_.data() + n1_ * (j - lo2_); }
  const T* column(long j) const { KORVEL_ACHECK(j, lo2_, n2_); return v_.data() + n1_ * (j - lo2_); }
  void fill(const T& x) { std::fill(v_.data(), v_.data() + size(), x); }
  long size() const { return n1_ * n2_; }
  long size(int dim) const { return dim == 1 ? n1_ : n2_; }
  long lbound(int dim) const { return dim == 1 ? lo1_ : lo2_; }
  long ubound(int dim) const { return dim == 1 ? lo1_ + n1_ - 1 : lo2_ + n2_ - 1; }
  bool empty() const { return size() == 0; }
  T* data() { return v_.data(); }
  const T* data() const { return v_.data(); }

 private:
  detail::Storage<T> v_;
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
    v_.assign_zero(n1_ * n2_ * n3_);
  }
  void clear() { v_.release(); n1_ = n2_ = n3_ = 0; }
  T& operator()(long i, long j, long k) { return v_.data()[index(i, j, k)]; }
  const T& operator()(long i, long j, long k) const { return v_.data()[index(i, j, k)]; }
  void fill(const T& x) { std::fill(v_.data(), v_.data() + size(), x); }
  long size() const { return n1_ * n2_ * n3_; }
  long size(int dim) const { return dim == 1 ? n1_ : dim == 2 ? n2_ : n3_; }
  long lbound(int dim) const { return dim == 1 ? lo1_ : dim == 2 ? lo2_ : lo3_; }
  long ubound(int dim) const { return lbound(dim) + size(dim) - 1; }
  bool empty() const { return size() == 0; }
  T* data() { return v_.data(); }
  const T* data() const { return v_.data(); }

 private:
  std::size_t index(long i, long j, long k) const {
    KORVEL_ACHECK(i, lo1_, n1_);
    KORVEL_ACHECK(j, lo2_, n2_);
    KORVEL_ACHECK(k, lo3_, n3_);
    return static_cast<std::size_t>((i - lo1_) + n1_ * ((j - lo2_) + n2_ * (k - lo3_)));
  }
  detail::Storage<T> v_;
  long lo1_ = 1, lo2_ = 1, lo3_ = 1, n1_ = 0, n2_ = 0, n3_ = 0;
};

}  // namespace korvel

namespace korvel {

// A 1-based view of n elements starting at first: x(1) is *first. One
// column of a per-cell (cells, ncol) array, or a per-cell array from its
// element 1 on, indexed by cell number without shifts. Does not own.
template <class T>
class ColumnView {
 public:
  ColumnView(T* first, long n) : p_(first), n_(n) {}
  T& operator()(long i) const { KORVEL_ACHECK(i, 1, n_); return p_[i - 1]; }
  long size() const { return n_; }
  // Element 1, for loops over precomputed 0-based offsets.
  T* data() const { return p_; }

 private:
  T* p_;
  long n_;
};

// Elements 1.. of a 1-dimensional array, whatever its lower bound (0 or 1).
template <class T>
ColumnView<T> column_view(Array1<T>& a) {
  return ColumnView<T>(&a(1), a.ubound());
}
// Rows 1.. of column col of a 2-dimensional array.
template <class T>
ColumnView<T> column_view(Array2<T>& a, long col) {
  return ColumnView<T>(&a(1, col), a.ubound(1));
}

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
