// The thermal-energy floor of the gas state: cells with positive internal
// energy are left alone, the others get the pressure rho*smallc^2/gamma at
// unchanged density and momentum, and the stored state keeps a positive
// pressure (as the gas file computes it) even where the floor lies far below
// the rounding of the total energy.
#include <gtest/gtest.h>

#include <cmath>

#include "control/records.hpp"
#include "hydro/gas_floor.hpp"
#include "hydro/hydro_commons.hpp"
#include "hydro/hydro_parameters.hpp"

namespace korvel {
namespace {

// Pressure of row c as the gas file writes it.
double file_pressure(const Array2<double>& u, int c) {
  const auto& h = hydro_parameters;
  const double r = std::max(u(c, idens), h.smallr);
  const double mx = u(c, imomx), my = u(c, imomy), mz = u(c, imomz);
  return (u(c, iener) - 0.5 * mx * mx / r - 0.5 * my * my / r - 0.5 * mz * mz / r) * (h.gamma - 1.0);
}

TEST(GasFloor, RaisesOnlyCellsWithoutThermalEnergy) {
  reset_records();
  auto& h = hydro_parameters;
  h.gamma = 5.0 / 3.0;
  h.smallc = 1e-3;  // a floor far above the rounding of these energies
  struct Case {
    double rho, mx, my, mz, eint;  // eint: E minus the kinetic energy
    bool floored;
  };
  const Case cases[] = {
      {1.0, 0.3, -0.2, 0.1, 1e-2, false},   // positive thermal energy: untouched
      {1.0, 0.3, -0.2, 0.1, 1e-12, false},  // below the floor but positive: untouched
      {2.0, 0.5, -0.25, 0.0, 0.0, true},    // none (energies exact in binary)
      {2.0, 0.0, 0.0, 0.0, -1e-3, true},    // negative, at rest
      {0.5, 4.0, 1.0, -2.0, -3.0, true},    // negative, moving
      {1e-12, 0.0, 0.0, 0.0, -1.0, true},   // density below smallr: the floor of smallr
  };
  Array2<double> u(6, nvar);
  for (int c = 1; c <= 6; ++c) {
    const Case& k = cases[c - 1];
    const double r = std::max(k.rho, h.smallr);
    u(c, idens) = k.rho, u(c, imomx) = k.mx, u(c, imomy) = k.my, u(c, imomz) = k.mz;
    u(c, iener) = k.eint + 0.5 * (k.mx * k.mx + k.my * k.my + k.mz * k.mz) / r;
  }
  const Array2<double> before = u;
  for (int c = 1; c <= 6; ++c) {
    const Case& k = cases[c - 1];
    SCOPED_TRACE(c);
    EXPECT_EQ(floor_internal_energy(u, c), k.floored);
    for (int v = 1; v <= 4; ++v) EXPECT_EQ(u(c, v), before(c, v));
    if (!k.floored) {
      EXPECT_EQ(u(c, iener), before(c, iener));
    } else {
      // P = rho*smallc^2/gamma up to the rounding of the kinetic energy.
      const double r = std::max(k.rho, h.smallr);
      const double pfloor = r * h.smallc * h.smallc / h.gamma;
      EXPECT_NEAR(file_pressure(u, c), pfloor, 1e-12 * (1.0 + u(c, iener)));
      EXPECT_GT(file_pressure(u, c), 0.0);
    }
  }
}

TEST(GasFloor, PressureStaysPositiveBelowTheRoundingOfTheEnergy) {
  reset_records();
  auto& h = hydro_parameters;
  h.gamma = 5.0 / 3.0;  // smallc at its default 1e-10: a floor near 1e-21
  Array2<double> u(200, nvar);
  for (int c = 1; c <= 200; ++c) {
    // Fast cold cells: kinetic energies of order 1 to 1e4, so the floor is
    // far below one unit in the last place of the total energy.
    const double rho = 0.01 * c, v = 1.0 + 0.37 * c;
    u(c, idens) = rho, u(c, imomx) = rho * v, u(c, imomy) = -0.5 * rho * v, u(c, imomz) = 0.25 * rho * v;
    u(c, iener) = 0.5 * rho * v * v * (1.0 + 0.25 + 0.0625) * (1.0 - 1e-9 * (c % 3));
  }
  for (int c = 1; c <= 200; ++c) {
    SCOPED_TRACE(c);
    floor_internal_energy(u, c);
    EXPECT_GT(file_pressure(u, c), 0.0);
    // Never more than a few units in the last place above the kinetic energy.
    const double ek = 0.5 * (u(c, imomx) * u(c, imomx) + u(c, imomy) * u(c, imomy) + u(c, imomz) * u(c, imomz)) /
                      u(c, idens);
    EXPECT_LE(file_pressure(u, c) / (h.gamma - 1.0), 8.0 * std::ldexp(1.0, std::ilogb(ek) - 52));
  }
}

}  // namespace
}  // namespace korvel
