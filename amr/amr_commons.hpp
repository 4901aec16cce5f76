// Run state shared by every subsystem: process numbers, time, expansion
// factor, cosmology and the Friedmann tables.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "util/farray.hpp"

namespace korvel {

struct AmrCommons {
  std::int32_t myid = 1;  // process number, MPI rank + 1
  std::int32_t ncpu = 1;
  std::string namelist_file;  // parameter file as given on the command line

  // Time and expansion.
  double t = 0.0;
  double aexp = 1.0, hexp = 0.0, texp = 0.0;
  double aexp_old = 1.0;
  double trestart = 0.0;

  // Cosmology (values of a run without cosmo).
  double h0 = 1.0;
  double omega_m = 1.0, omega_l = 0.0, omega_k = 0.0, omega_b = 0.0;
  double boxlen_ini = 1.0;
  double aexp_ini = 10.0;

  // Unit scales of runs without cosmo (physics_params).
  double units_density = 1.0;
  double units_time = 1.0;
  double units_length = 1.0;

  // Friedmann tables, indices 0..n_frw, created only with cosmo.
  std::int32_t n_frw = 1000;
  Array1<double> aexp_frw, hexp_frw, tau_frw, t_frw;

  // Build revision record (set on process 1 at start-up).
  std::string builddate, patchdir, gitrepo, gitbranch, githash;
};

inline AmrCommons amr_commons;

// Snapshot request from the signal handler and the wall-clock test.
inline std::atomic<bool> output_now{false};

}  // namespace korvel
