// Metal cooling: the solar excess of Sutherland & Dopita 1993, ApJS 88, 253,
// and the fine-structure term in the form of Rosen & Bregman 1995, ApJ 440, 634.
#include "cooling/metal_cooling.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace korvel {

namespace {

// Tables of 4-byte values: log10 T (uniform from 3.9684 in steps of
// 4.5283/90), log10 of the metal excess cooling and its slope there; the
// redshifts (uniform in log10(1+z)) and strengths of the ultraviolet field
// of the fitted background models.
constexpr float temperature_cc07[91] = {
    3.9684f, 4.0187f, 4.069f, 4.1194f, 4.1697f, 4.22f, 4.2703f, 4.3206f, 4.3709f, 4.4212f, 4.4716f, 4.5219f,
    4.5722f, 4.6225f, 4.6728f, 4.7231f, 4.7734f, 4.8238f, 4.8741f, 4.9244f, 4.9747f, 5.025f, 5.0753f,
    5.1256f, 5.176f, 5.2263f, 5.2766f, 5.3269f, 5.3772f, 5.4275f, 5.4778f, 5.5282f, 5.5785f, 5.6288f,
    5.6791f, 5.7294f, 5.7797f, 5.83f, 5.8804f, 5.9307f, 5.981f, 6.0313f, 6.0816f, 6.1319f, 6.1822f, 6.2326f,
    6.2829f, 6.3332f, 6.3835f, 6.4338f, 6.4841f, 6.5345f, 6.5848f, 6.6351f, 6.6854f, 6.7357f, 6.786f,
    6.8363f, 6.8867f, 6.937f, 6.9873f, 7.0376f, 7.0879f, 7.1382f, 7.1885f, 7.2388f, 7.2892f, 7.3395f,
    7.3898f, 7.4401f, 7.4904f, 7.5407f, 7.5911f, 7.6414f, 7.6917f, 7.742f, 7.7923f, 7.8426f, 7.8929f,
    7.9433f, 7.9936f, 8.0439f, 8.0942f, 8.1445f, 8.1948f, 8.2451f, 8.2955f, 8.3458f, 8.3961f, 8.4464f,
    8.4967f
};
constexpr float excess_cooling_cc07[91] = {
    -24.9082f, -24.9082f, -24.5503f, -24.0898f, -23.5328f, -23.0696f, -22.7758f, -22.6175f, -22.5266f,
    -22.4379f, -22.3371f, -22.2289f, -22.1181f, -22.0078f, -21.8992f, -21.7937f, -21.6921f, -21.5961f,
    -21.5089f, -21.4343f, -21.3765f, -21.3431f, -21.3274f, -21.3205f, -21.3142f, -21.304f, -21.29f,
    -21.2773f, -21.2791f, -21.3181f, -21.4006f, -21.5045f, -21.6059f, -21.6676f, -21.6877f, -21.6934f,
    -21.7089f, -21.7307f, -21.7511f, -21.7618f, -21.7572f, -21.7532f, -21.7668f, -21.786f, -21.8129f,
    -21.8497f, -21.9035f, -21.9697f, -22.0497f, -22.1327f, -22.222f, -22.3057f, -22.385f, -22.4467f,
    -22.4939f, -22.5205f, -22.5358f, -22.5391f, -22.5408f, -22.5408f, -22.5475f, -22.5589f, -22.5813f,
    -22.6122f, -22.6576f, -22.7137f, -22.7838f, -22.8583f, -22.9348f, -23.0006f, -23.0547f, -23.0886f,
    -23.1101f, -23.1139f, -23.1147f, -23.1048f, -23.1017f, -23.0928f, -23.0969f, -23.0968f, -23.1105f,
    -23.1191f, -23.1388f, -23.1517f, -23.1717f, -23.1837f, -23.1986f, -23.2058f, -23.2134f, -23.2139f,
    -23.2107f
};
constexpr float excess_prime_cc07[91] = {
    2.0037f, 4.7267f, 12.2283f, 13.582f, 9.8755f, 4.8379f, 1.8046f, 1.4574f, 1.8086f, 2.0685f, 2.2012f,
    2.225f, 2.206f, 2.1605f, 2.1121f, 2.0335f, 1.9254f, 1.7861f, 1.5357f, 1.1784f, 0.7628f, 0.15f, -0.1401f,
    0.1272f, 0.3884f, 0.2761f, 0.1707f, 0.2279f, -0.2417f, -1.7802f, -3.0381f, -2.3511f, -0.9864f, -0.0989f,
    0.1854f, -0.1282f, -0.8028f, -0.7363f, -0.0093f, 0.3132f, 0.1894f, -0.1526f, -0.3663f, -0.3873f,
    -0.3993f, -0.679f, -1.0615f, -1.4633f, -1.5687f, -1.7183f, -1.7313f, -1.8324f, -1.5909f, -1.3199f,
    -0.8634f, -0.5542f, -0.1961f, -0.0552f, 0.0646f, -0.0109f, -0.0662f, -0.2539f, -0.3869f, -0.6379f,
    -0.8404f, -1.1662f, -1.393f, -1.6136f, -1.5706f, -1.4266f, -1.046f, -0.7244f, -0.3006f, -0.13f, 0.1491f,
    0.0972f, 0.2463f, 0.0252f, 0.1079f, -0.1893f, -0.1033f, -0.3547f, -0.2393f, -0.428f, -0.2735f, -0.367f,
    -0.2033f, -0.2261f, -0.0821f, -0.0754f, 0.0634f
};
constexpr float z_courty[50] = {
    0.0f, 0.04912f, 0.1006f, 0.1547f, 0.2114f, 0.2709f, 0.3333f, 0.3988f, 0.4675f, 0.5396f, 0.6152f, 0.6945f,
    0.7778f, 0.8651f, 0.9567f, 1.053f, 1.154f, 1.259f, 1.37f, 1.487f, 1.609f, 1.737f, 1.871f, 2.013f, 2.16f,
    2.316f, 2.479f, 2.649f, 2.829f, 3.017f, 3.214f, 3.421f, 3.638f, 3.866f, 4.105f, 4.356f, 4.619f, 4.895f,
    5.184f, 5.488f, 5.807f, 6.141f, 6.492f, 6.859f, 7.246f, 7.65f, 8.075f, 8.521f, 8.989f, 9.5f
};
constexpr float phi_courty[50] = {
    0.0499886f, 0.0582622f, 0.0678333f, 0.0788739f, 0.0915889f, 0.1061913f, 0.1229119f, 0.1419961f,
    0.1637082f, 0.188323f, 0.2161014f, 0.2473183f, 0.2822266f, 0.3210551f, 0.3639784f, 0.4111301f,
    0.4623273f, 0.5172858f, 0.5752659f, 0.635154f, 0.6950232f, 0.7529284f, 0.806316f, 0.8520859f, 0.8920522f,
    0.9305764f, 0.9682031f, 1.005881f, 1.044402f, 1.084816f, 1.128219f, 1.174512f, 1.222667f, 1.27232f,
    1.323135f, 1.374302f, 1.424748f, 1.473059f, 1.517406f, 1.555261f, 1.583364f, 1.597639f, 1.592527f,
    1.561311f, 1.494961f, 1.381371f, 1.204151f, 0.94031f, 0.5555344f, 0.0f
};

// Entry i (1-based) of a table, widened to 8 bytes.
template <std::size_t N>
double at(const float (&t)[N], int i) {
  return double(t[i - 1]);
}

constexpr double ln10 = 2.302585092994046;

}  // namespace

void cmp_metals(double t2, double nh, double mu, double aexp, const UvBackground& uv, double& metal_tot,
                double& metal_prime) {
  const double t = t2 * mu;
  const double lt = std::log10(t);
  const double z = 1.0 / aexp - 1.0;

  // 1. Ultraviolet intensity per hydrogen atom. For the fitted models the
  //    field strength is read at index int(z/9.5*49)+1 as if the redshifts
  //    were uniform in z: the chosen pair need not enclose z, and the line
  //    through it is then extended past its ends. Tabulated metal cooling of
  //    earlier runs depends on this, so it stays.
  double ux = 0.0;
  if (uv_fitted(uv.model)) {
    if (z > 0.0 && z < 9.5) {
      const int iz = std::clamp(int(z / 9.5 * 49.0) + 1, 1, 49);
      const double phi = ((at(z_courty, iz + 1) - z) * at(phi_courty, iz) +
                          (z - at(z_courty, iz)) * at(phi_courty, iz + 1)) /
                         (at(z_courty, iz + 1) - at(z_courty, iz));
      ux = phi * 1e-4 / nh;
    }
  } else {
    ux = j0simple(uv, aexp) * 1e-4 / 1e-22 / nh;
  }

  // 2. Outside the fits.
  if (lt >= double(8.4967f) || lt < 1.0) {
    metal_tot = 1e-100;
    metal_prime = 0.0;
    return;
  }

  // 3. Tabulated excess, linear in log T between nodes.
  double lcool1 = 1e-100, lcool1_prime = 0.0;
  if (lt >= double(3.9684f)) {
    const int it = std::clamp(int((lt - double(3.9684f)) / double(4.5283f) * 90.0) + 1, 1, 90);
    const double tlo = at(temperature_cc07, it), thi = at(temperature_cc07, it + 1);
    const double d = thi - tlo;
    lcool1 = std::pow(10.0, ((lt - tlo) * at(excess_cooling_cc07, it + 1) +
                             (thi - lt) * at(excess_cooling_cc07, it)) / d);
    lcool1_prime =
        ((lt - tlo) * at(excess_prime_cc07, it + 1) + (thi - lt) * at(excess_prime_cc07, it)) / d * lcool1;
  }

  // 4. Fine-structure term.
  const double lcool2 = std::pow(10.0, 2.0 * lt - double(31.522879f) - 20.0 / t - t * 4.342944e-5);

  // 5. Suppression by the background.
  const double a = std::pow(t / 1e5, double(0.15f));
  const double b = std::exp(-1e6 / t);
  const double f = double(0.4f) * a + 10.0 * b;
  const double g = 1.0 + ux / f;

  // 6. Total and slope (the product of the 4-byte 0.4 and 0.15 is taken
  //    in 8 bytes).
  const double lcool = lcool1 + lcool2;
  metal_tot = lcool / g;
  metal_prime = (ux / f) / (g * g) * ((1e7 * b / t + double(0.4f) * double(0.15f) * a) / t) / f * lcool +
                (lcool2 * ((20.0 / t - t * 4.342944e-5) * ln10 + 2.0) + lcool1_prime) / lcool / g;
}

}  // namespace korvel
