// korvel3d: cosmological structure formation on an adaptive octree mesh.
#include <csignal>

#include "control/adaptive_loop.hpp"
#include "control/output_signal.hpp"
#include "control/read_params.hpp"

int main(int argc, char** argv) {
  korvel::read_params(argc, argv);
  korvel::install_output_signal();
  korvel::adaptive_loop();  // never returns
}
