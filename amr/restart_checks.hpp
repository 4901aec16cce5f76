// Checks of a mesh file during restart (amr/init_amr_restart.hpp): messages
// naming the file, collective agreement between the processes' files, and
// the consistency of the restored tree.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "util/record_file.hpp"

namespace korvel::restart_checks {

// The line that names the file and the process that found a problem in it.
std::string found_in(const std::string& name);

// A value of the file that no run writes: the file is damaged.
[[noreturn]] void damaged(const RecordReader& in, const std::string& what);

// Whether every process found the problem, so that all of them stop
// together. Collective; the first call is also joined by processes without
// a file.
bool found_by_all(bool bad, const std::string& name);

// Bit pattern of a value, so that equal values compare equal whatever they
// hold (NaN included).
std::int64_t bits(double x);

// FNV-1a over the bytes of a table.
std::int64_t table_hash(const std::vector<double>& v);

// One value of the run state that every process must hold alike.
struct SharedValue {
  const char* name;
  std::int64_t bits;
  std::string shown;
};

// Stops the run, naming the files that differ, when the processes do not
// hold the same values. Collective.
void agree_between_processes(const std::vector<SharedValue>& v, const std::string& name);

// The grids of this process's own lists against the level statistics of
// the snapshot. Collective.
void check_level_counts(const std::string& name, std::int32_t nlev_s);

// Every son names a grid whose father is that cell.
void check_sons(const RecordReader& in);

// The settings of this run that a snapshot's mesh cannot go on under (its
// dimensions, coarse cells nx ny nz, levels, output count, grids on this
// process, boundary regions as stored), one line each naming the setting.
std::vector<std::string> mismatch_reasons(std::int32_t ndim_s, const std::int32_t (&nxyz_s)[3], std::int32_t nlev_s,
                                          std::int32_t noutput_s, std::int32_t ngrid_s, std::int32_t nbound_s);

// The line that says the snapshot's stored output times (tout_s, aout_s)
// stand for the first entries of this run's tables, naming the first the
// parameter file gives otherwise; empty when they agree. Read before the
// stored times replace them.
std::string replaced_output_times(const std::vector<double>& tout_s, const std::vector<double>& aout_s);

}  // namespace korvel::restart_checks
