// Accretion onto sinks: the mean gas state of each zone, the Bondi-Hoyle and
// Eddington rates, the accretion time-step limit and the switch of
// black-hole feedback; the gas a batch of cloud particles takes from its
// cells; and the report of the sinks.
#pragma once

#include "amr/vectors.hpp"

namespace korvel {

// Density of isothermal Bondi flow at x Bondi radii over its value far away.
double bondi_alpha(double x);
// Rates of every sink from the latest zone sums; with write_sinks the sink
// report follows. No messages: every process computes the same values.
void compute_accretion_rate(bool write_sinks);
// Scales and settings of accretion on one level, resolved once before its
// batches of cloud particles (code units unless stated).
struct AccretionConsts {
  int ilevel = 0;
  bool on_creation = false;  // the seeds' share only, no feedback
  double dt = 0.0;           // the level's time step
  double scale_v = 0.0;      // code velocity in cm/s
  double scale_t2 = 0.0;     // code pressure/density in T/mu (K)
  double dx_loc = 0.0, vol_loc = 0.0;  // cells of the level
  double dx_min = 0.0;       // finest cell, comoving
  bool periodic[3] = {};     // one coarse cell along the axis: nearest image
  double smallr = 0.0;
  bool agn = false;
  double t2_max = 0.0;       // cap of the heating by black holes, over scale_t2
  double v_max = 0.0;        // cap of the kick by black-hole jets
  double tan_theta = 0.0;    // tangent of the jet cone's half opening
  double cone_factor = 0.0;  // 180 over the cone opening in degrees
};
AccretionConsts accretion_consts(int ilevel, bool on_creation);

// Gas of the batch's leaf cells taken into the _new sums of its sinks (and
// black-hole feedback given back); changes unew only.
void accrete_sink(const VecInt& ind_grid, const VecInt& ind_part, const VecInt& ind_grid_part, int ng, int np,
                  const AccretionConsts& k);
// The sink report of process 1 (black holes, or every sink every ncontrol
// coarse steps).
void print_sink_properties();
// On the finest level in use of a sink run: dtnew(ilevel) lowered to the
// accretion step of every sink, divided by the sub-steps between the
// coarsest level of its zone and this one; the limiting sink is logged.
void sink_dt_limit(int ilevel);

}  // namespace korvel
