// Star-formation efficiency per free-fall time of a cell from its turbulence:
// the laws as pure functions of the cell's values, with the complementary
// error function they use.
//
//   0  constant efficiency eps_star
//   1  multi-free-fall law, Hennebelle & Chabrier 2011, ApJ 743, L29
//   2  multi-free-fall law, Padoan & Nordlund 2011, ApJ 730, 40
//      (both as in Federrath & Klessen 2012, ApJ 761, 156)
//   3  eps_star where the cell is gravitationally bound (virial parameter
//      below 1, Bertoldi & McKee 1992) and converging (negative density
//      Laplacian)
//   4  eps_star damped by the ratio of free-fall to turbulent crossing time
//      (Padoan et al. 2012, ApJ 759, L27)
//   5  eps_star where the velocity divergence and curl are weak against
//      gravity
#pragma once

namespace korvel {

// erfc(x) from a sum of eight rational terms and an exponential tail.
double erfc_pre_f08(double x);

// What the laws read of one cell (code units).
struct SfLawInput {
  double eps_star = 0.0;
  double sigma2 = 0.0;     // velocity dispersion of this step
  double sig2 = 0.0;       // dispersion used (with the turbulence memory)
  double cs2 = 0.0;        // sound speed squared above the polytropic floor
  double d = 0.0;          // gas density
  double dx_loc = 0.0;     // cell width
  double factg = 1.0;      // gravitational constant of the run
  double tstar = 0.0;      // free-fall time of the cell
  double pcomp = 0.3;      // compressive fraction of the turbulence
  double lapld = 0.0;      // Laplacian of the density (law 3)
  double divv = 0.0;       // velocity divergence (law 5)
  double curlv = 0.0;      // velocity curl (law 5)
};

struct SfLawResult {
  double sfr_ff = 0.0;
  bool ok = true;  // false: the law rejects the cell
};

// Efficiency of law sf_model (0..5).
SfLawResult sf_law(int sf_model, const SfLawInput& in);

// The multi-free-fall efficiency with the critical-density constant c.
double multi_free_fall(double c, const SfLawInput& in);

}  // namespace korvel
