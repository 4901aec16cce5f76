// Physical and mathematical constants, in cgs, each typed once. Several are
// rounded or single-precision values rather than the best published ones:
// results (snapshots, logs, the star and sink counts) depend on the exact
// double each formula sees, so such a value stays as it is and its entry says
// why it differs from the textbook one.
#pragma once

namespace korvel::constants {

// Primordial hydrogen and helium mass fractions of the gas (single-precision
// constants widened to 8 bytes), shared by the unit scales and the radiative
// cooling.
inline constexpr double hydrogen_mass_fraction = double(0.76f);
inline constexpr double helium_mass_fraction = double(0.24f);

// Mass of the Sun (g), rounded to one digit (IAU 2015: 1.98847e33): the
// conversions of sink and star masses, supernova ejecta and movie maps to
// solar masses all use this value.
inline constexpr double solar_mass = 2e33;

// Solar luminosity (erg/s, IAU 2015 nominal value), for the luminosity maps.
inline constexpr double solar_luminosity = 3.828e33;

// Years in seconds. Star formation (relaxation time), supernova delays and
// movie ages use the year of 365 days; the sink merging time scale and the
// sink ages printed in the log use the Julian year of 365.25 days.
inline constexpr double year_365 = 3.1536e7;
inline constexpr double julian_year = 3.15576e7;

// The sink accretion rate in the log is turned into solar masses per year by
// multiplying with days, hours and seconds one factor after the other, which
// rounds differently from a product with year_365.
inline constexpr double days_per_year = 365.0;
inline constexpr double hours_per_day = 24.0;
inline constexpr double seconds_per_hour = 3600.0;

// Solar masses per year of 365 days, in g/s.
inline constexpr double solar_mass_per_year = solar_mass / year_365;

// Hydrogen mass (g), rounded to three digits (CODATA: 1.6735575e-24 for the
// atom); every conversion between number density and mass density uses it.
inline constexpr double hydrogen_mass = 1.66e-24;

// Boltzmann's constant (erg/K), the older value 1.38062e-16 (CODATA 2018:
// 1.380649e-16) that the temperature unit scale_T2 and the cooling model use.
inline constexpr double boltzmann = 1.38062e-16;

// Planck's constant (erg s), as the photo-ionisation rates of the ultraviolet
// background use it (CODATA 2018: 6.62607015e-27).
inline constexpr double planck = 6.6262e-27;

// Speed of light (cm/s, exact by the definition of the metre).
inline constexpr double speed_of_light = 2.99792458e10;

// Gravitational constant (erg cm / g^2) as a 4-byte real, 6.67e-8 rounded to
// single precision, as the Jeans floor of the cooling uses it.
inline constexpr double gravitational_constant_single = double(6.67e-8f);

// Eddington accretion rate per unit mass (Eddington 1926): 4 pi G m_H /
// (eps sigma_T c). The first factor is 4 pi G with pi as the 4-byte real
// 3.1415926 and G = 6.67e-8; the second eps sigma_T c with eps the 4-byte 0.1,
// sigma_T = 6.652e-25 cm^2 and c = 3e10 cm/s.
inline constexpr double four_pi_g_single_pi = 8.381768796920775e-07;
inline constexpr double eps_sigma_t_c = 1.9956000297367574e-15;

// Critical density of the universe for h = 1, 3 H0^2 / (8 pi G) in g/cm^3,
// rounded to three digits (1.8785e-29).
inline constexpr double critical_density_h1 = 1.88e-29;

// Megaparsec and parsec (cm), rounded to three digits (3.0857e24, 3.0857e18):
// the cosmological length unit and the supernova bubble radius use them.
inline constexpr double megaparsec = 3.08e24;
inline constexpr double parsec = 3.08e18;

// 100 km/s/Mpc in 1/s as a 4-byte real, for the Hubble rate of the cooling
// model's thermal history.
inline constexpr double hubble_100_single = double(3.2408607e-20f);

// pi truncated to nine digits. The Jeans criteria of refinement and star
// formation use this value, and with it 3/(8 pi) = 0.11936620745531729, the
// factor that turns the density contrast into the Poisson source in
// comoving code units (G = 3/(8 pi) Omega_m a).
inline constexpr double pi_9 = 3.14159265;
inline constexpr double three_over_8pi = 3.0 / (8.0 * pi_9);

// 3/(8 pi) with pi as the 4-byte real 3.1415926 (0.11936621305607419): the
// gravity of sinks (accretion, forces, merging, formation sites) uses this
// form, which differs from three_over_8pi in the eighth digit.
inline constexpr double pi_single = double(3.1415926f);
inline constexpr double three_over_8pi_single_pi = 3.0 / (8.0 * pi_single);

// 4 pi computed in single precision (Bondi accretion rate).
inline constexpr double four_pi_single = double(4.0f * 3.1415926f);

// 2 pi and 4 pi typed to eight digits (the Jeans floor of the cooling and
// the ultraviolet background's spectral integrals).
inline constexpr double two_pi_8 = 6.2831853;
inline constexpr double four_pi_8 = 12.5663706;

// ln 100 and ln 200 as the logarithmic table of the Bondi profile takes
// them: ln(1/x_min) and ln(2/x_min) with x_min the 4-byte real 0.01
// (0.009999999776482582), so 2.2e-8 above the exact logarithms; the table's
// nodes depend on them.
inline constexpr double ln_100 = 4.605170208339834;
inline constexpr double ln_200 = 5.298317388899779;

// Degrees to radians: exactly pi/180 for the light cone; as the 4-byte real
// 0.017453292 for the opening of the sinks' feedback cone.
inline constexpr double deg_to_rad = 3.141592653589793 / 180.0;
inline constexpr double deg_to_rad_single = double(0.017453292f);

}  // namespace korvel::constants
