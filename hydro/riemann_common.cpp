// Selection and constants shared by the Riemann solvers.
#include <string>

#include "hydro/hydro_parameters.hpp"
#include "hydro/riemann.hpp"

namespace korvel {

// Derives smallp = smallc*smallc/gamma, a pressure floor per unit density that the solvers
// multiply by density, and entho = 1/(gamma-1), e.g. 2.5 for gamma 1.4.
RiemannConsts riemann_consts(const HydroParameters& h) {
  RiemannConsts c;
  c.gamma = h.gamma;
  c.smallr = h.smallr;
  c.smallc = h.smallc;
  c.smallp = h.smallc * h.smallc / h.gamma;
  c.entho = 1.0 / (h.gamma - 1.0);
  c.niter_riemann = h.niter_riemann;
  return c;
}

// Trailing spaces are ignored; an unknown name returns false and leaves out unchanged.
bool riemann_from_name(std::string_view name, Riemann& out) {
  while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
  if (name == "acoustic") out = Riemann::acoustic;
  else if (name == "exact") out = Riemann::exact;
  else if (name == "llf") out = Riemann::llf;
  else if (name == "hllc") out = Riemann::hllc;
  else if (name == "hll") out = Riemann::hll;
  else return false;
  return true;
}

}  // namespace korvel
