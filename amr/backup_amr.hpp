// The mesh file of a snapshot: this process's whole mesh store, its domain
// decomposition and the run state needed to continue (read back by
// read_amr_restart, amr/init_amr_restart.hpp).
#pragma once

#include <cstdint>
#include <string>

namespace korvel {

// Writes this process's mesh file: filename (trailing blanks dropped)
// followed by the five-digit process number. The store is expected compact
// (defragmented), so that its grids are 1..ngrid_current. No communication.
void backup_amr(const std::string& filename);

// Length of the ordering text in the mesh file.
inline constexpr std::size_t ordering_length = 128;

// The ordering as stored: cut or blank-padded to ordering_length characters.
std::string ordering_record(const std::string& ordering);

}  // namespace korvel
