// The gravity file of a snapshot.
#pragma once

#include <cstdint>
#include <string>

namespace korvel {

// Writes this process's gravity file: filename (trailing blanks dropped)
// followed by the five-digit process number. No communication.
void backup_poisson(const std::string& filename);

// Field records per child position of a non-empty list: phi and the three
// columns of f, with gr also gr_pot columns 5..10, rho and gr_mat2 columns 1..4.
inline constexpr int grav_records_newtonian = 4;
inline constexpr int grav_records_gr = 15;

}  // namespace korvel
