// Merging of sinks that come too close: young star-forming sinks within the
// cloud radius (twice it when both are young), black holes within two
// softening lengths unless a heavy pair is unbound. Every process merges its
// identical copy of the list the same way; no messages.
#pragma once

namespace korvel {

void merge_star_sink();
void merge_smbh_sink();

}  // namespace korvel
