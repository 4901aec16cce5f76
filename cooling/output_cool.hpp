// The cooling table file of a snapshot: 15 framed records, (n1, n2) as
// 4-byte integers, the two axes, the ten rate and slope arrays, mu and the
// species, each (nH, T2[, species]) with the nH index fastest.
#pragma once

#include <string>

namespace korvel {

// Writes the current table of cooling_commons to filename (process 1),
// under a temporary name renamed when complete. A file that cannot be
// written ends the run (abort, code 1).
void output_cool(const std::string& filename);

}  // namespace korvel
