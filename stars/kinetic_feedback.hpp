// Kinetic supernova feedback: debris particles older than the supernova
// delay explode as Sedov-like blasts that spread their mass uniformly over
// the gas within a blast radius, with a radial velocity field carrying the
// fraction f_ek of the supernova energy and the rest as heat.
#pragma once

#include <cstdint>

#include "stars/thermal_feedback.hpp"
#include "util/farray.hpp"

namespace korvel {

// Collective, once per coarse step at levelmin: the exploding debris
// particles of all processes form one list, identical everywhere, ordered
// by process and by the walk of each process's particle lists.
void kinetic_feedback();

// Results of the averaging over the leaf cells within the blast radius,
// per supernova 1..nsn (summed over processes; indsn local).
struct BlastAverages {
  Array1<double> vol_gas;    // volume of the cells whose centres lie within rmax
  Array2<double> dq;         // (nsn, 3) mean offset over rmax
  Array1<double> ekblast;    // half the variance of that offset, or the volume of the host cell
  Array1<std::int32_t> indsn;  // host leaf cell on its owner, -1 elsewhere
};

// Blast radius in code units.
double blast_radius();

// Constants of the blasts of one coarse step, resolved once before them.
struct BlastConsts {
  SupernovaConsts k;
  double rmax = 0.0, rmax2 = 0.0;  // blast radius and its square
  double f_ek = 0.0;               // kinetic share of the supernova energy
};
BlastConsts blast_consts();

// xsn (nsn, 3) positions; collective.
void average_sn(const Array2<double>& xsn, int nsn, const BlastConsts& b, BlastAverages& avg);

// Adds the blasts to uold of the own leaf cells; sends nothing.
void sedov_blast(const Array2<double>& xsn, const Array2<double>& vsn, const Array1<double>& msn,
                 const Array1<double>& ssn, const Array1<double>& zsn, int nsn, const BlastConsts& b,
                 const BlastAverages& avg);

}  // namespace korvel
