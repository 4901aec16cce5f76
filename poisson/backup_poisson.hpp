// The gravity file of a snapshot.
#pragma once

#include <cstdint>
#include <string>

namespace korvel {

// Writes this process's gravity file: filename (trailing blanks dropped)
// followed by the five-digit process number. No communication.
void backup_poisson(const std::string& filename);

// Head and grid count of list ibound of level ilevel in the order of the
// gravity file: lists 1..ncpu are the level lists of the processes as held
// here, lists ncpu+1.. the physical-boundary regions.
void gravity_file_list(int ilevel, int ibound, std::int32_t& head, std::int32_t& count);

// Field records per child position of a non-empty list: phi and the three
// columns of f, with gr also gr_pot columns 5..10, rho and gr_mat2 columns 1..4.
inline constexpr int grav_records_newtonian = 4;
inline constexpr int grav_records_gr = 15;

}  // namespace korvel
