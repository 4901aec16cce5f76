// Sink files of a snapshot: the sink file of each process (framed records a
// restart reads back) and the sink tables in text (solar masses) and
// comma-separated text (code units).
#pragma once

#include <cstdint>
#include <string>

namespace korvel {

// Collective: reads the sink file stem + CCCCC of this process into the
// sink list and checks it. A missing, short or oversized file, a sink value
// no run can hold (see sink_list_fault), files that differ between
// processes, or a particle file part_file whose sink count nsink_part
// differs from the sink file's, ends the run with status 1 on every process
// and the file named once, by the first process that found the fault.
void read_sink_file(const std::string& stem, std::int32_t nsink_part, const std::string& part_file);

// What no sink of mass m moving at v can be, in code units at the current
// expansion factor, as a phrase ("a mass of ...", "a speed of ..."), or an
// empty text: a mass whose Schwarzschild radius 2 G m / c^2 exceeds the box
// size boxlen (mass_bound_fault, shared with the particles), or a speed
// above light.
std::string sink_bound_fault(double m, const double (&v)[3]);

// What is wrong with sink i of the list as read, or an empty text: a mass
// that is not finite or below 0, a position outside the box, a velocity
// that is not finite, a fault of sink_bound_fault, an angular momentum that
// is not finite, an accreted mass delta_mass that is not finite or above
// the sink's mass, a birth time that is not finite, after the current time
// or before the start of the run, an identity outside 1..nindsink.
std::string sink_fault(std::int32_t i);

// A counter nindsink that leaves no identity for a new sink, then the first
// fault of sink_fault over the list, then two sinks sharing an identity,
// then a kick level sinkint_level neither 0 nor in levelmin..levelmax; an
// empty text when none.
std::string sink_list_fault();

// Ends the run with status 1, naming the sink, when a sink's mass,
// position, velocity, angular momentum or accreted mass is not finite. The
// list is the same on every process, so every process stops alike.
void stop_on_nonfinite_sink();

// One line of the comma-separated table for sink i (262 characters).
std::string sink_csv_line(int i);
// The comma-separated table of every sink, one line each.
std::string sink_csv_text();

// Snapshot writers: this process's sink file (filename followed by the
// five-digit process number), the sink table as text and as comma-separated
// text (process 1, no messages). Collective.
void backup_sink(const std::string& filename);
void output_sink(const std::string& filename);
void output_sink_csv(const std::string& filename);

}  // namespace korvel
