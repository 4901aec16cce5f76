// Checks of particles as they come from a file (the particle file of a
// restart, or initial conditions), before any of their values is used: a
// value that no run can hold ends the run with a message that names the
// particle, the file and the process, never a wrapped, lost or doubled
// particle or a run that no longer advances.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace korvel {

// Whether coordinate x (user units) on axis d (1..3) lies in the box: its
// mesh coordinate x/scale + skip_loc in [0, n] along the axis (n the coarse
// cells; the upper face belongs to the box, the tree set-up wraps it). NaN
// and infinities lie outside.
bool inside_box(double x, int d);

// What is wrong with a particle at x moving with v of mass m ("lies outside
// the box: x = ...", "has velocity ...", "has mass ..."), or an empty text.
std::string motion_fault(const double (&x)[3], const double (&v)[3], double m);

// The mass whose Schwarzschild radius 2 G m / c^2 is the box size boxlen,
// c^2 boxlen / (2 G), in code units at the current expansion factor (G of
// the Poisson equation, c over the velocity unit): no particle or sink of a
// run is heavier.
double schwarzschild_mass_bound();

// "a mass of <m>, above <bound>, the mass whose Schwarzschild radius
// 2 G m / c^2 is the box size" when m is above schwarzschild_mass_bound(),
// else an empty text. Shared by the particle and the sink file checks.
std::string mass_bound_fault(double m);

// The time the run started at: t = 0 without cosmology, else the code time
// (proper time when proper) where the Friedmann table ends; minus infinity
// before the table is built.
double run_start_time(bool proper);

// Relative margin of the comparisons of a birth time with the start of the
// run and the time of a snapshot: it takes the round-off of the time
// interpolations, and stars added by hand to be born right after the
// snapshot's time so that they explode in its first step.
inline constexpr double birth_margin = 1e-6;

// What is wrong with the particle in slot i as read from a particle file,
// or an empty text: a fault of motion_fault or of mass_bound_fault (any
// kind), a birth time that is not finite, a level outside
// levelmin..nlevelmax, a particle of no kind (see particle_kinds.hpp: a
// negative identity naming no sink the file counts, nsink_file, identity 0
// with a birth time in a run with sinks), a star whose identity is above
// nstar_tot, or a star or debris particle born after the snapshot's time or
// before the run's start. Dark matter may carry any identity.
std::string particle_fault(std::int32_t i);

// Collective: when what is not empty on some process, the first such
// process prints it and "Found in file <name> by process <myid>" (once,
// whether one process or all found a fault), and every process ends the run
// with status 1 (stop_if_found); otherwise returns.
void refuse_input_together(const std::string& what, const std::string& name);

// Bad input that every process finds at this point (a file
// all of them read whole): process 1 prints the two lines and the run ends
// in order (clean_stop, status 1).
[[noreturn]] void refuse_input_everywhere(const std::string& what, const std::string& name);

// Collective: no two dark-matter particles and no two stars of slots
// 1..npart on all processes share an identity (a star and a dark-matter
// particle may; clouds and debris repeat theirs by construction). file_of(p)
// names the file process p read them from. On a repeated identity the
// first process that sees one names it and both files, and the run ends in
// order on every process (status 1).
void check_unique_identities(const std::function<std::string(std::int32_t)>& file_of);

}  // namespace korvel
