// The cooling rate table itself, the record that the cooling state keeps and
// that the table builder (cooling/cooling_table.hpp) fills and reads.
#pragma once

#include <cstdint>

#include "util/farray.hpp"

namespace korvel {

// Arrays are (nH row, T2 column), the row index fastest; rates are log10.
struct CoolingTable {
  std::int32_t n1 = 0;                    // rows (nH)
  std::int32_t n2 = 0;                    // columns (T2)
  Array1<double> nh;                      // log10 nH (cm^-3)
  Array1<double> t2;                      // log10 T2 (K)
  Array2<double> cool;                    // primordial cooling / nH^2 (erg cm^3 s^-1)
  Array2<double> heat;                    // photoheating / nH^2
  Array2<double> cool_com;                // Compton cooling / nH (erg s^-1), >= 1e-30
  Array2<double> heat_com;                // Compton heating / nH, >= 1e-30
  Array2<double> metal;                   // solar-metallicity metal cooling / nH^2
  Array2<double> cool_prime;              // d log cool / d log T2, and likewise
  Array2<double> heat_prime;
  Array2<double> cool_com_prime;
  Array2<double> heat_com_prime;
  Array2<double> metal_prime;             // slope from cmp_metals, unchanged
  Array2<double> mu;                      // mean molecular weight (linear)
  Array3<double> n_spec;                  // log10 of e, HI, HII, HeI, HeII, HeIII (cm^-3)
};

}  // namespace korvel
