// Turbulence-based star-formation laws (references in stars/star_laws.hpp).
#include "stars/star_laws.hpp"

#include <cmath>

#include "util/constants.hpp"

namespace korvel {

double erfc_pre_f08(double x) {
  // Rational-sum approximation of erfc with an exponential tail correction.
  constexpr double a[8] = {1.6664244717430776e-7, 9.710132840105517e-6, 0.00019139581309874287,
                           0.0022129011668151756, 0.01569075431619667,  0.06818664514249395,
                           0.18158112513463706,   0.2963168851992274};
  constexpr double b[8] = {14.845555734559795, 10.476510435654523, 7.414712510993354,  4.958677771282467,
                           2.9995795231130065, 1.530396620587704,  0.5509427800560021, 0.061215864449553875};
  const double x2 = x * x;
  double s = 0.0;
  for (int k = 0; k < 8; ++k) s += a[k] / (b[k] + x2);
  double y = std::exp(-x2) * x * s;
  // At x = 0 the rational part vanishes and the tail gives 2/(1+1) = 1; for very negative x the
  // tail tends to 2 and the rational part to 0; above the cutoff only the rational part is kept.
  if (x < 6.103997330986882) y += 2.0 / (1.0 + std::exp(12.69748999651157 * x));
  return y;
}

double multi_free_fall(double c, const SfLawInput& in) {
  // 1. Forcing parameter b from the compressive fraction.
  double b2;
  const double p = in.pcomp;
  // At pcomp = 1/3 the general formula's denominator is zero, so b is set near 2/3 directly; the
  // square root below is real only for pcomp in [0, 1].
  if (3.0 * p - 1.0 == 0.0) {
    b2 = double(0.6666667f) * double(0.6666667f);
  } else {
    // Worked: pcomp = 1 makes the bracket 0, so b = 1; pcomp = 0 makes it 1, so b = 1/3.
    const double b = 1.0 - double(0.6666666f) * (p - 1.0 + std::sqrt(-2.0 * (p * p - p))) / (3.0 * p - 1.0);
    b2 = b * b;
  }
  // 2. Log-normal width, critical density and the integration bound.
  const double mach2 = in.sig2 / in.cs2;
  const double sigs = std::log(1.0 + b2 * mach2);
  const double alpha0 = 5.0 * in.sig2 / (constants::pi_9 * in.factg * in.d * in.dx_loc * in.dx_loc);
  const double scrit = std::log(alpha0 * c * mach2);
  // x rises as the log-normal width exceeds the log critical density, and the factor (2 -
  // erfc(x))/2 applied below then moves from 0 toward 1.
  const double x = (sigs - scrit) / std::sqrt(2.0 * sigs);
  // 3. Mass fraction above the critical density, weighted by its free fall.
  return (2.0 - erfc_pre_f08(x)) * 0.5 * (in.eps_star * double(0.49f)) * std::exp(0.375 * sigs);
}

SfLawResult sf_law(int sf_model, const SfLawInput& in) {
  SfLawResult r;
  switch (sf_model) {
    case 0: r.sfr_ff = in.eps_star; break;
    case 1: r.sfr_ff = multi_free_fall(0.07125854182466192, in); break;
    case 2: r.sfr_ff = multi_free_fall(0.07120841504579567, in); break;
    case 3: {
      // The dispersion over the cell width squared, less cs2 times the density Laplacian over
      // density, divided by gravity times density.
      const double alpha = (in.sigma2 / (in.dx_loc * in.dx_loc) - in.cs2 * in.lapld / in.d) /
                           (12.5663706 * in.factg * in.d);
      // Both conditions must hold; a rejected cell gets zero efficiency.
      r.ok = alpha < 1.0 && in.lapld < 0.0;
      r.sfr_ff = r.ok ? in.eps_star : 0.0;
      break;
    }
    case 4: {
      const double tdyn = in.dx_loc / (2.0 * std::sqrt(in.sig2 + in.cs2));
      r.sfr_ff = in.eps_star * std::exp(-double(1.6f) * in.tstar / tdyn);
      break;
    }
    case 5: {
      const double ratio = 0.5 * (in.divv * in.divv + in.curlv * in.curlv) / (in.factg * in.d);
      r.ok = ratio < 1.0;
      r.sfr_ff = r.ok ? in.eps_star : 0.0;
      break;
    }
    // Any other model number leaves sfr_ff at 0 and marks the cell rejected.
    default: r.ok = false; break;
  }
  return r;
}

}  // namespace korvel
