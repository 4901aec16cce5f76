// Sink state: the list of sinks, identical on every process, with the work
// arrays of their clouds, accretion zones, forces and growth.
//
// Sinks are numbered 1..nsink. Where several processes contribute to one
// quantity in a pass, each fills its _new array and the sum over processes
// lands in the _all twin, which is then applied to the plain array by every
// process alike, so the list never differs between processes. Level arrays
// run over levelmin..nlevelmax except the weighted_ sums (1..nlevelmax).
// Every array is created once at start-up (init_sink; the cloud counts by
// allocate_cloud_counts) and starts at zero.
#pragma once

#include <cstdint>

#include "util/farray.hpp"

namespace korvel {

struct SinkCommons {
  std::int32_t nsink = 0;          // sinks in use (also in the particle file)
  std::int32_t nindsink = 0;       // highest identity issued so far
  std::int32_t sinkint_level = 0;  // level of the latest sink kick
  std::int32_t ncloud_sink = 0;          // lattice points of a cloud
  std::int32_t ncloud_sink_massive = 0;  // of them within ir_cloud_massive
  double ssoft = 0.0;                    // softening length, code length

  // The list (sink, axis).
  Array1<double> msink, tsink, delta_mass, mseed;
  Array1<std::int32_t> idsink;
  Array2<double> xsink, vsink, lsink;
  Array1<std::uint8_t> new_born, direct_force_sink, ok_blast_agn;

  // Per-pass sums over processes.
  Array1<double> msink_new, msink_all, delta_mass_new, delta_mass_all;
  Array2<double> xsink_new, xsink_all, vsink_new, vsink_all, lsink_new, lsink_all;

  // Forces and the velocities of the level kicks.
  Array2<double> fsink, fsink_new, fsink_all;            // (sink, axis)
  Array3<double> fsink_partial, vsold, vsnew, sink_jump;  // (sink, axis, level)
  Array1<double> rho_sink_tff;                           // (level)

  // Accretion zones (sink, level) and their per-process sums.
  Array2<std::uint8_t> level_sink, level_sink_new;
  Array1<double> wden, wvol, weth, wden_new, wvol_new, weth_new;
  Array2<double> wmom, wmom_new;  // (sink, axis)
  Array2<double> weighted_density, weighted_volume, weighted_ethermal;  // (sink, level)
  Array3<double> weighted_momentum;                                     // (sink, level, axis)
  Array2<double> weightp;  // (particle slot, cell 1..8): a cloud particle's share of its cells
  Array2<double> cloud_count;  // (cell, 1): cloud-in-cell count of cloud particles, scratch

  // Rates of the latest rate pass.
  Array1<double> dt_acc, dmsink_overdt, dmbhoverdt, eps_sink, rho_gas, volume_gas, c2sink;
  Array2<double> vel_gas;  // (sink, axis)
  Array1<double> dmedoverdt, rho_inf, r2;  // for the report

  // The report's sort.
  Array1<double> xmsink;
  Array1<std::int32_t> idsink_sort;
};

inline SinkCommons sink_commons;

}  // namespace korvel
