// What the level step calls in the clump finder: a placeholder that finds
// nothing and changes no state.
#pragma once

namespace korvel {

void clump_finder(bool create_output, bool keep_alive);

}  // namespace korvel
