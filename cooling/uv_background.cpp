// Ultraviolet-background photo-rates: Osterbrock 1989 cross sections,
// Theuns et al. 1998, MNRAS 301, 478, and fits to Haardt & Madau 1996, ApJ
// 461, 20.
#include "cooling/uv_background.hpp"

#include <algorithm>
#include <cmath>

#include "util/constants.hpp"

namespace korvel {

namespace {

constexpr double hplanck = constants::planck;
constexpr double fourpi = constants::four_pi_8;
constexpr double twopi = constants::two_pi_8;
// Ionisation thresholds of HI, HeI, HeII (erg) and the pivot of the spectrum.
constexpr double e_thr[3] = {2.17867156e-11, 3.93932914e-11, 8.71853152e-11};
// j_nu returns j0 itself at this energy and falls as 1/e on either side of it.
constexpr double e_hi_pivot = 2.178671491546631e-11;

// log10 of the model-6 rates: coefficient of z^i (rows i = 0..7); columns
// photoionisation of HI, HeI, HeII, then photoheating of HI, HeI, HeII.
// 4-byte values.
constexpr float coefcourty[8][6] = {
    {-13.5857f, -14.0242f, -15.6627f, -24.8422f, -25.0252f, -26.4168f},
    {1.24475f, 1.99211f, 0.12824f, 1.5075f, 1.79577f, 0.0479454f},
    {0.187739f, -0.490766f, 1.65633f, -0.0699428f, -0.159054f, 1.70948f},
    {-0.430409f, -0.122646f, -1.23799f, -0.308682f, -0.300924f, -1.26395f},
    {0.152544f, 0.0776501f, 0.372157f, 0.122196f, 0.125343f, 0.378922f},
    {-0.0246448f, -0.014631f, -0.0561687f, -0.0205179f, -0.0214598f, -0.0570957f},
    {0.00192622f, 0.00123335f, 0.00422696f, 0.00163695f, 0.00173377f, 0.00428897f},
    {-5.89772e-05f, -3.96066e-05f, -0.000126344f, -5.0805e-05f, -5.43576e-05f, -0.000127909f},
};
// Exponent and coefficient of the model-6 cut-off towards reionisation.
constexpr double beta_fit[6] = {6.0, 6.0, 8.0, 6.0, 6.0, 8.0};
// With every coefficient 20, the cut-off takes 20*(z/zreioniz)^beta dex off the rate: at half of
// zreioniz, 0.3125 dex for beta 6 and about 0.078 dex for beta 8.
constexpr double coef_fit[6] = {20.0, 20.0, 20.0, 20.0, 20.0, 20.0};

// Natural log of the model-5 rates: coefficient of z^(i-1) (rows i = 1..7),
// same columns. 8-byte values.
constexpr double coefweinberg[7][6] = {
    {-31.086729929951613, -31.887274113252204, -35.693331167978656, -56.96755978746092, -56.977907250821026,
     -59.82523382860928},
    {3.480366705946376, 4.4178493140927095, 2.0207245722165794, 3.8601174525546353, 3.8686249565302266,
     2.1898162706563347},
    {-1.5145716066316397, -2.0158132553082293, -0.07685697610136374, -1.8318926655684415, -1.3330942368518774,
     -0.42982055888598525},
    {0.5464995145063297, 0.6408049729226913, -0.07569147065432036, 0.6736059426644069, 0.3398883902909217,
     0.050312144291614215},
    {-0.1639592412038734, -0.1598126709190904, -0.05450222028273473, -0.1898346681321534, -0.09899791567592933,
     -0.06155063923955313},
    {0.025197466148524143, 0.022056900050237707, 0.020633345104660583, 0.027768907786915147, 0.016781612113050747,
     0.018017109270959387},
    {-0.0015352763785487806, -0.001283757002956285, -0.0018410307456285177, -0.0016330066969315893,
     -0.0011514328893746039, -0.0015438891584271634},
};

// Species index 1..3 (HI, HeI, HeII, the order of e_thr). Every rate function returns 0 outside
// it.
bool valid(int ispec) { return ispec >= 1 && ispec <= 3; }

// Integrated rate: sum over logarithmic steps of 1% in energy from 1% above
// the threshold, until a step adds at most 1e-6 of the sum. With heating the
// integrand carries the excess energy in units of the threshold.
double integrate(const UvBackground& uv, int ispec, double j0, bool heating) {
  const double ei = e_thr[ispec - 1];
  // Starting 1% above threshold keeps x = e/ei at 1.01 or more, so eps in sigma_rad's hydrogenic
  // branch is never zero.
  double e = ei + ei / 100.0;
  double sum = 0.0;
  for (;;) {
    // de is 1% of e and e then grows by the same 1%, so the nodes are geometric with ratio 1.01
    // and de/e stays 0.01.
    const double de = e / 100.0;
    double term = fourpi * j_nu(uv, e, j0) * sigma_rad(e, ispec) * de / e;
    // This factor, together with the ei of heat_rad, weights each term by e - ei. At the first
    // node that weight is 0.01 ei.
    if (heating) term *= e / ei - 1.0;
    sum += term;
    e += e / 100.0;
    // Stops once a single term adds at most a millionth of the running sum. A zero first term ends
    // the loop after one step with sum 0.
    if (term <= 1e-6 * std::fabs(sum)) break;
  }
  return sum;
}

// Floors of the fitted models: the closed-form rates at j0min.
double floor_t(const UvBackground& uv, int ispec) { return taux_rad_theuns(uv, ispec, uv.j0min); }
double floor_h(const UvBackground& uv, int ispec) { return heat_rad_theuns(uv, ispec, uv.j0min); }

double madau_fit(const UvBackground& uv, int ispec, double z, bool heating) {
  // !(z < 15) also turns a NaN redshift into 0. The caller's floor then gives the whole rate.
  if (!(z < 15.0)) return 0.0;
  static constexpr double c[2][3][3] = {
      {{-31.04, 2.795, -0.5589}, {-31.08, 2.822, -0.5664}, {-34.3, 1.826, -0.3899}},
      {{-56.62, 2.788, -0.5594}, {-56.06, 2.8, -0.5532}, {-58.67, 1.888, -0.3947}}};
  // Picks row ispec of the ionisation (0) or heating (1) block: ln rate = k0 + k1 z + k2 z^2,
  // scaled by normfacj0.
  const double* k = c[heating ? 1 : 0][ispec - 1];
  return uv.normfacj0 * std::exp(k[0] + k[1] * z + k[2] * z * z);
}

double weinbergint_fit(const UvBackground& uv, int col, double z) {
  if (!(z < 8.5)) return 0.0;
  // The 1e-15 floor evaluates negative redshifts (aexp above 1) as z = 0. Columns 4..6 hold the
  // heating fits, hence ispec + 3 in the callers.
  const double zz = std::max(z, 1e-15);
  double s = 0.0;
  for (int i = 1; i <= 7; ++i) s += coefweinberg[i - 1][col - 1] * std::pow(zz, i - 1);
  return uv.normfacj0 * std::exp(s);
}

double courty_fit(const UvBackground& uv, int col, double z) {
  // Zero from zreioniz upwards and for NaN. Unlike the other fits, this one is not scaled by
  // normfacj0.
  if (!(z < uv.zreioniz)) return 0.0;
  const double zz = std::max(z, 1e-15);
  double s = 0.0;
  for (int i = 0; i <= 7; ++i) s += double(coefcourty[i][col - 1]) * std::pow(zz, i);
  // log10 rate is the degree-7 polynomial minus the cut-off, which is close to 20 dex just below
  // zreioniz.
  return std::pow(10.0, s - coef_fit[col - 1] * std::pow(zz / uv.zreioniz, beta_fit[col - 1]));
}

}  // namespace

void set_rates(UvBackground& uv, double aexp, double (&t_rad_spec)[3], double (&h_rad_spec)[3]) {
  const double z = 1.0 / aexp - 1.0;
  // Must come before the loop, because the floors and j0simple read j0min. It scales as aexp^-2,
  // so at half of aexp_ref it is four times j0min_ref.
  if (uv.high_z_realistic_ne) uv.j0min = uv.j0min_ref / ((aexp / uv.aexp_ref) * (aexp / uv.aexp_ref));
  // k is the 1-based species index, stored at k - 1 in both arrays.
  for (int k = 1; k <= 3; ++k) {
    switch (uv.model) {
      // Integrates the 1/e spectrum numerically at the time-dependent j0.
      case UvModel::morandel: {
        const double j0 = j0simple(uv, aexp);
        t_rad_spec[k - 1] = taux_rad(uv, k, j0);
        h_rad_spec[k - 1] = heat_rad(uv, k, j0);
        break;
      }
      // Uses closed forms in the spectral index alpha, at the same j0.
      case UvModel::theuns: {
        const double j0 = j0simple(uv, aexp);
        t_rad_spec[k - 1] = taux_rad_theuns(uv, k, j0);
        h_rad_spec[k - 1] = heat_rad_theuns(uv, k, j0);
        break;
      }
      case UvModel::madau:
        t_rad_spec[k - 1] = taux_rad_madau(uv, k, z);
        h_rad_spec[k - 1] = heat_rad_madau(uv, k, z);
        break;
      case UvModel::weinbergint:
        t_rad_spec[k - 1] = taux_rad_weinbergint(uv, k, z);
        h_rad_spec[k - 1] = heat_rad_weinbergint(uv, k, z);
        break;
      case UvModel::courty:
        t_rad_spec[k - 1] = taux_rad_courty(uv, k, z);
        h_rad_spec[k - 1] = heat_rad_courty(uv, k, z);
        break;
      // Leaves both arrays as the caller passed them.
      case UvModel::weinberg:  // no rates
        break;
    }
  }
}

double j0simple(const UvBackground& uv, double aexp) {
  double f;
  // There is no field before reionisation. After it, f = 4 aexp reaches 1 at 0.25, stays flat to
  // 1/3, then falls as (3 aexp)^-3, which is 1 at 1/3 and 1/27 at aexp 1.
  if (aexp < 1.0 / (1.0 + uv.zreioniz))
    f = 0.0;
  else if (aexp < 0.25)
    f = 4.0 * aexp;
  else if (aexp < 1.0 / 3.0)
    f = 1.0;
  else
    f = 1.0 / std::pow(3.0 * aexp, 3);
  // Flooring by j0min means f = 0 still yields j0min.
  return std::max(f * uv.j0in, uv.j0min);
}

// j0 is floored by j0min here as well, so the integrals never see a weaker field.
double j_nu(const UvBackground& uv, double e, double j0) { return std::max(j0, uv.j0min) * e_hi_pivot / e; }

double sigma_rad(double e, int ispec) {
  if (!valid(ispec)) return 0.0;
  // x is the energy in units of the species threshold. The HeI fit gives 7.42e-18 at x = 1.
  const double x = e / e_thr[ispec - 1];
  if (ispec == 2) return 7.42e-18 * (1.66 / std::pow(x, 2.05) - 0.66 / std::pow(x, 3.05));
  // Hydrogenic ions (HI, HeII).
  const double eps = std::sqrt(x - 1.0);
  const double s0 = ispec == 1 ? 6.3e-18 : 1.58e-18;
  return s0 / std::pow(x, 4) * std::exp(4.0 - 4.0 * std::atan(eps) / eps) / (1.0 - std::exp(-twopi / eps));
}

double taux_rad(const UvBackground& uv, int ispec, double j0) {
  if (!valid(ispec)) return 0.0;
  return integrate(uv, ispec, j0, false) / hplanck;
}

double heat_rad(const UvBackground& uv, int ispec, double j0) {
  if (!valid(ispec)) return 0.0;
  // Multiplying by ei turns the (e/ei - 1) weighting into the photon energy above threshold.
  return e_thr[ispec - 1] * integrate(uv, ispec, j0, true) / hplanck;
}

double taux_rad_theuns(const UvBackground& uv, int ispec, double j0) {
  const double a = uv.alpha;
  switch (ispec) {
    case 1: return 1.26e10 * j0 / (3.0 + a);
    // The bracket is sigma_rad's HeI fit integrated against x^-(a+1) from 1 upwards: each power
    // x^-p contributes 1/(a+p).
    case 2: return 1.48e10 * j0 * std::pow(0.553, a) * (1.66 / (a + 2.05) - 0.66 / (a + 3.05));
    case 3: return 3.34e9 * j0 * std::pow(0.249, a) / (3.0 + a);
    default: return 0.0;
  }
}

double heat_rad_theuns(const UvBackground& uv, int ispec, double j0) {
  const double a = uv.alpha;
  switch (ispec) {
    case 1: return 0.291 * j0 / (2.0 + a) / (3.0 + a);
    case 2:
      // The heating factor x - 1 splits 1.66 x^-2.05 into 1.66/(a+1.05) - 1.66/(a+2.05). Adding
      // the -0.66/(a+2.05) from the second term gives -2.32/(a+2.05).
      return 0.584 * j0 * std::pow(0.553, a) * (1.66 / (a + 1.05) - 2.32 / (a + 2.05) + 0.66 / (a + 3.05));
    case 3: return 0.292 * j0 * std::pow(0.249, a) / (2.0 + a) / (3.0 + a);
    default: return 0.0;
  }
}

double taux_rad_madau(const UvBackground& uv, int ispec, double z) {
  if (!valid(ispec)) return 0.0;
  // At z >= 15 the fit is 0, so the Theuns floor at j0min is the whole rate.
  return std::max(madau_fit(uv, ispec, z, false), floor_t(uv, ispec));
}

double heat_rad_madau(const UvBackground& uv, int ispec, double z) {
  if (!valid(ispec)) return 0.0;
  return std::max(madau_fit(uv, ispec, z, true), floor_h(uv, ispec));
}

double taux_rad_weinbergint(const UvBackground& uv, int ispec, double z) {
  if (!valid(ispec)) return 0.0;
  return std::max(weinbergint_fit(uv, ispec, z), floor_t(uv, ispec));
}

double heat_rad_weinbergint(const UvBackground& uv, int ispec, double z) {
  if (!valid(ispec)) return 0.0;
  // Heating reads columns 4..6 of the fit table.
  return std::max(weinbergint_fit(uv, ispec + 3, z), floor_h(uv, ispec));
}

double taux_rad_courty(const UvBackground& uv, int ispec, double z) {
  if (!valid(ispec)) return 0.0;
  return std::max(courty_fit(uv, ispec, z), floor_t(uv, ispec));
}

double heat_rad_courty(const UvBackground& uv, int ispec, double z) {
  if (!valid(ispec)) return 0.0;
  // Uses the same column offset as weinbergint. From zreioniz on, only the floor remains.
  return std::max(courty_fit(uv, ispec + 3, z), floor_h(uv, ispec));
}

}  // namespace korvel
