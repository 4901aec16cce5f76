/*
 * Logs the grid counts of each level from 1 to nlevelmax, skipping levels whose numbtot(1, l) is
 * zero, with rows 2 to 4 following row 1.
 */
#include "amr/mesh_structure.hpp"

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "util/fformat.hpp"
#include "util/log.hpp"

namespace korvel {

void print_mesh_structure() {
  const auto& a = amr_commons;
  for (int l = 1; l <= amr_parameters.nlevelmax; ++l) {
    if (a.numbtot(1, l) > 0)
      log(fformat("(' Level ',I2,' has ',I10,' grids (',3(I8,','),')')", l, a.numbtot(1, l), a.numbtot(2, l),
                  a.numbtot(3, l), a.numbtot(4, l)));
  }
}

}  // namespace korvel
