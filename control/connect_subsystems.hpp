// The one place where the subsystems are connected at start-up: every hook
// record a lower floor offers to a higher one (particle_hooks, refine_hooks,
// sink_hooks, poisson_commons.level_force_hook) and every entry of the field
// registry (amr/cell_fields.hpp) is filled here, in start-up order, under
// the switches of the run. No subsystem enters anything itself.
#pragma once

namespace korvel {

// Connects the subsystems of this run: the particles (their hooks always,
// since the mesh asks them only of runs with particles; the list heads with
// pic), the gas (hydro), gravity (poisson) and the sinks (pic and sink).
// The arrays entered in the registry must exist already: the start-up
// creates them just before. Called once, on every process; reset_records()
// undoes it.
void connect_subsystems();

// The start-up's order after init_amr: each subsystem of the run creates the
// arrays the registry and the hooks point at (particle lists with pic, gas
// with hydro, gravity with poisson, sink cloud counts with pic and sink),
// then connect_subsystems().
void create_and_connect();

// Its pieces, in its order. A test that starts one subsystem by hand
// creates that subsystem's arrays and calls its piece; each piece enters
// the entries of its subsystem's own optional arrays (momentum_feedback,
// pressure_fix, gr, cic_levelmax) by the same switches as the creation.
void connect_particles();
void connect_gas();
void connect_gravity();
void connect_sinks();

}  // namespace korvel
