#include "hydro/write_screen.hpp"

namespace korvel {

void write_screen() {}

}  // namespace korvel
