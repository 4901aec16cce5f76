// Radiative cooling: the ultraviolet-background model, the rate table and the
// cooling of a level's gas. Placeholders that change no state.
#pragma once

#include <cstdint>
#include <string>

namespace korvel {

// Configures the cooling model (ultraviolet-background model nmodel, its
// intensity j0in_in, floor j0min_in, slope alpha_in, normalisation
// normfacj0_in, reionisation redshift zreioniz_in, correction switches
// correct_cooling and realistic_ne, and the cosmology h, omegab, omega0,
// omegal) and returns in t2_sim the gas T/mu in K at the expansion factor
// astart_sim. Negative values keep the current settings.
//
// The placeholder changes no state and returns t2_sim = 0.
void set_model(std::int32_t nmodel, double j0in_in, double j0min_in, double alpha_in, double normfacj0_in,
               double zreioniz_in, std::int32_t correct_cooling, std::int32_t realistic_ne, double h,
               double omegab, double omega0, double omegal, double astart_sim, double& t2_sim);

// Cooling and heating rate table for the expansion factor aexp. The
// placeholder makes none.
void set_table(double aexp);

// Writes the current cooling table as a binary file (process 1). The
// placeholder writes nothing.
void output_cool(const std::string& filename);

// Cooling of the level's gas. The placeholder leaves the gas as it is.
void cooling_fine(int ilevel);

}  // namespace korvel
