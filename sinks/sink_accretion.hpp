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
// Gas of the batch's leaf cells taken into the _new sums of its sinks (and
// black-hole feedback given back); changes unew only.
void accrete_sink(const VecInt& ind_grid, const VecInt& ind_part, const VecInt& ind_grid_part, int ng, int np,
                  int ilevel, bool on_creation);
// The sink report of process 1 (black holes, or every sink every ncontrol
// coarse steps).
void print_sink_properties();
// On the finest level in use of a sink run: dtnew(ilevel) lowered to the
// accretion step of every sink, divided by the sub-steps between the
// coarsest level of its zone and this one; the limiting sink is logged.
void sink_dt_limit(int ilevel);

}  // namespace korvel
