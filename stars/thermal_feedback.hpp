// Thermal supernova feedback: a star whose age passes the supernova delay
// t_sne during the step of its level returns a fraction of its mass to the
// gas cell that holds it, with its momentum and 1e51 erg per 10 solar masses
// of ejecta as heat.
#pragma once

#include <cstdint>

#include "amr/vectors.hpp"
#include "stars/star_log.hpp"

namespace korvel {

// Every process calls it for the same level; it sends nothing. Changes unew
// (ghost cells included: the reverse gas sums carry those to their owners)
// and the masses of the exploding stars.
void thermal_feedback(int ilevel);

// One batch: grids ind_grid(1..ng) of level ilevel, stars ind_part(1..np),
// star j in grid ind_grid(ind_grid_part(j)); supernova rows go to
// event_log when given.
void feedbk(const VecInt& ind_grid, const VecInt& ind_part, const VecInt& ind_grid_part, int ng, int np, int ilevel,
            StarLog* event_log = nullptr);

// Constants shared by the supernova routines, for the current expansion
// factor (code units).
struct SupernovaConsts {
  double mstar = 0.0;         // one star's mass
  double msun = 0.0;          // solar mass
  double msne_min = 0.0;      // lightest supernova progenitor
  double mstar_max = 0.0;     // heaviest star
  double t0 = 0.0;            // supernova delay
  double current_time = 0.0;  // t, or the proper time
  double esn = 0.0;           // specific energy of the ejecta
  double scale_nh = 0.0, scale_t2 = 0.0, scale_d = 0.0, scale_l = 0.0;
  bool sf_imf = false;        // returned fractions by progenitor mass
  double eta_sn = 0.0;        // returned fraction of a star
  double eta_ssn = 0.0;       // of a supernova progenitor, with sf_imf
};
SupernovaConsts supernova_consts();

// The supernova delay t_sne in code time at expansion factor aexp (in the
// clock of proper time with use_proper_time).
double supernova_delay(double aexp);

// Fraction of its mass a star of mass m returns.
double returned_fraction(double m, const SupernovaConsts& k);

}  // namespace korvel
