/*
 * Defines output_frame and output_cone with empty bodies; each returns at once.
 */
#include "amr/movie_services.hpp"

namespace korvel {

void output_frame() {}
void output_cone() {}

}  // namespace korvel
