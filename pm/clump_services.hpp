// What the level step calls in the clump finder before it exists.
#pragma once

namespace korvel {

void clump_finder(bool create_output, bool keep_alive);

}  // namespace korvel
