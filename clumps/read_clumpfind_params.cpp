#include "clumps/read_clumpfind_params.hpp"

#include <initializer_list>
#include <string>

#include "amr/amr_parameters.hpp"
#include "amr/timer.hpp"
#include "amr/units.hpp"
#include "hydro/hydro_parameters.hpp"
#include "clumps/clfind_commons.hpp"
#include "clumps/clfind_parameters.hpp"
#include "particles/pm_parameters.hpp"
#include "util/fformat.hpp"
#include "util/log.hpp"

namespace korvel {

void read_clumpfind_params(const nml::NamelistFile& file) {
  auto& c = clfind_parameters;
  auto& cc = clfind_commons;
  const auto& a = amr_parameters;

  nml::Group g("clumpfind_params");
  g.bind("ivar_clump", c.ivar_clump)
      .bind("relevance_threshold", c.relevance_threshold)
      .bind("density_threshold", c.density_threshold)
      .bind("saddle_threshold", c.saddle_threshold)
      .bind("mass_threshold", c.mass_threshold)
      .bind("clinfo", c.clinfo)
      .bind("n_clfind", c.n_clfind)
      .bind("rho_clfind", c.rho_clfind)
      .bind("age_cut_clfind", c.age_cut_clfind);
  if (!file.read(g)) {
    log(free_line("You did not set up namelist &CLUMPFIND_PARAMS in parameter file."));
    if (!a.sink)
      stop_with({"That block should a least contain a density ",
                 "threshold n_clfind [parts/cc] or rho_clfind [g/cc]!", "aborting..."});
  }

  cc.density_threshold = c.density_threshold;
  if (c.density_threshold > 0.0) {
    if (c.rho_clfind > 0.0 || c.n_clfind > 0.0) {
      log(free_line("you provided the density threshold in code units."));
      log(free_line("Ignoring the input in physical units..."));
    }
  } else if (a.cosmo) {
    // The code density unit changes with aexp, so physical thresholds
    // cannot be converted once at start-up.
    stop_with({"For cosmological simulations you have to specify the",
               "clumpfinder density threshold in code units."});
  } else {
    double scale_l, scale_t, scale_d, scale_v, scale_nH, scale_T2;
    units(scale_l, scale_t, scale_d, scale_v, scale_nH, scale_T2);
    if (c.rho_clfind > 0.0 && c.n_clfind > 0.0) {
      stop_with({"you set up the clumpfinder threshold in both, H/cc and g/cc, decide!",
                 "aborting..."});
    } else if (!(c.rho_clfind < 0.0 && c.n_clfind < 0.0)) {
      // A zero given in a unit leaves the threshold as it stands.
      if (c.n_clfind > 0.0)
        cc.density_threshold = c.n_clfind / scale_nH;
      else if (c.rho_clfind > 0.0)
        cc.density_threshold = c.rho_clfind / scale_d;
    } else if (a.sink) {
      cc.density_threshold = pm_parameters.d_sink / 10.0;
      log(free_line("You did not specify a threshold for the clump finder. "));
      log(free_line("Setting it to sink threshold / 10. !"));
    } else {
      stop_with({"The &CLUMPFIND_PARAMS block should a least contain ",
                 "density_threshold [code units], n_clfind [parts/cc]", "or rho_clfind [g/cc]!",
                 "aborting..."});
    }
  }

  // The finder reads column ivar_clump of the gas, or with 0 the particle
  // density that only the gravity solver's array rho can hold.
  if (c.ivar_clump < 0 || c.ivar_clump > nvar)
    stop_with({"Error in clumpfind_params: ivar_clump = " + std::to_string(c.ivar_clump) +
                   " is neither 0 (particle density) nor a gas variable 1 to " + std::to_string(nvar),
               "aborting..."});
  // Merged peaks keep a relevance of 0: below 0 they would pass for clumps.
  if (!(c.relevance_threshold >= 0.0)) {
    const std::string v = fformat("(ES12.5)", c.relevance_threshold);
    stop_with({"Error in clumpfind_params: relevance_threshold should not be negative, got " +
                   v.substr(v.find_first_not_of(' ')),
               "aborting..."});
  }
  // Positions are looked up in the mesh by a descent that knows only boxes
  // of one coarse cell or of one cell inside a boundary layer.
  if (!((a.nx == 1 && a.ny == 1 && a.nz == 1) || (a.nx == 3 && a.ny == 3 && a.nz == 3)))
    stop_with({"Error: clumpfind and sink need nx = ny = nz = 1 or 3, got nx = " + std::to_string(a.nx) +
                   ", ny = " + std::to_string(a.ny) + ", nz = " + std::to_string(a.nz),
               "aborting..."});
  if (c.ivar_clump == 0 && !a.poisson)
    stop_with({"Error in clumpfind_params: ivar_clump = 0 (particle density) needs poisson",
               "aborting..."});
}

}  // namespace korvel
