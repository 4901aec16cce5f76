/*
 * Pseudo-random numbers for a 48-bit multiplicative congruential generator whose state is four
 * base-4096 digits. ranfmodmult is the digit arithmetic under every routine: ranf uses it to
 * advance a seed by one draw, and ranfatok uses it to raise the multiplier to a power. gaussdev
 * draws pairs from ranf and keeps a spare deviate in the process-wide random_state. poissdev uses
 * ranf or gaussdev depending on the mean. rans chains ranfk, ranfkbinary and ranfatok to space the
 * seeds of many streams by equal leaps.
 */
#include "amr/random.hpp"

#include <cmath>
#include <cstdlib>

namespace korvel {

using namespace random_module;

// Schoolbook multiplication, least significant digit first, with each column's carry passed on as
// t/4096. Products that land beyond the fourth digit are never formed, which gives the mod 2^48
// reduction. Example: a = {4095,0,0,0}, b = {2,0,0,0} gives t1 = 8190, so c = {4094, 1, 0, 0}.
void ranfmodmult(const RandomSeed& a, const RandomSeed& b, RandomSeed& c) {
  // 64-bit intermediates: a first digit of a user seed (|startval|) can be far
  // above 4095, and its products would overflow 32 bits.
  const std::int64_t a1 = a[0], a2 = a[1], a3 = a[2], a4 = a[3];
  const std::int64_t b1 = b[0], b2 = b[1], b3 = b[2], b4 = b[3];
  const std::int64_t t1 = a1 * b1;
  const std::int64_t t2 = a1 * b2 + a2 * b1 + t1 / 4096;
  const std::int64_t t3 = a1 * b3 + a2 * b2 + a3 * b1 + t2 / 4096;
  const std::int64_t t4 = a1 * b4 + a2 * b3 + a3 * b2 + a4 * b1 + t3 / 4096;
  c[0] = static_cast<std::int32_t>(t1 % 4096);
  c[1] = static_cast<std::int32_t>(t2 % 4096);
  c[2] = static_cast<std::int32_t>(t3 % 4096);
  c[3] = static_cast<std::int32_t>(t4 % 4096);
}

bool random_seed_valid(const RandomSeed& seed) {
  // The unset mark is accepted without checking the other three digits.
  if (seed[0] == -1) return true;
  for (std::int32_t d : seed)
    if (d < 0 || d > 4095) return false;
  return seed[0] % 2 == 1;
}

void ranf(RandomSeed& seed, double& randnum) {
  // The divisors are 2^48, 2^36, 2^24 and 2^12, so the sum is the seed's 48-bit value divided by
  // 2^48. The value comes from the seed before it is advanced.
  randnum = static_cast<double>(seed[0]) / divisor[0] + static_cast<double>(seed[1]) / divisor[1] +
            static_cast<double>(seed[2]) / divisor[2] + static_cast<double>(seed[3]) / divisor[3];
  RandomSeed next;
  ranfmodmult(multiplier, seed, next);
  seed = next;
}

void gaussdev(RandomSeed& seed, double& gaussnum) {
  auto& r = random_state;
  // The spare belongs to the process, not to the seed, so it can come from a pair drawn with
  // another seed. Returning it leaves seed untouched.
  if (r.igauss == 1) {
    gaussnum = r.gaussbak;
    r.igauss = 0;
    return;
  }
  double q1, q2, rsq;
  do {
    double u1, u2;
    ranf(seed, u1);
    ranf(seed, u2);
    q1 = 2.0 * u1 - 1.0;
    q2 = 2.0 * u2 - 1.0;
    rsq = q1 * q1 + q2 * q2;
  } while (!(rsq > 0.0 && rsq < 1.0));
  const double fac = std::sqrt(-2.0 * std::log(rsq) / rsq);
  r.gaussbak = q1 * fac;
  r.igauss = 1;
  gaussnum = q2 * fac;
}

double max_normal_deviate() { return std::sqrt(188.0 * std::log(2.0)); }

void poissdev(RandomSeed& seed, double avernum, std::int32_t& poissnum) {
  // Inversion: the first i with u < e^-m * sum_{j<=i} m^j/j! is returned. If no i up to 101
  // qualifies, the result stays 101.
  if (avernum <= npoissonlimit) {
    const double e = std::exp(-avernum);
    double u;
    ranf(seed, u);
    double term = 1.0, sum = 1.0;
    poissnum = 101;
    for (std::int32_t i = 0; i <= 101; ++i) {
      if (i > 0) {
        term = term * avernum / i;
        sum = sum + term;
      }
      if (u < e * sum) {
        poissnum = i;
        return;
      }
    }
    return;
  }
  double g;
  gaussdev(seed, g);
  const double x = std::sqrt(avernum) * g - 0.5 + avernum;
  // A negative x, a zero x, or a NaN x all give 0.
  if (!(x > 0.0)) {
    poissnum = 0;
    return;
  }
  // Huge means would overflow the 4-byte result: clamp first.
  constexpr double big = 2147483647.0;
  poissnum = static_cast<std::int32_t>(std::lround(x < big ? x : big));
}

// Used to make a count odd: nrand = 4 gives nprime = 5.
std::int32_t iranfeven(std::int32_t n) { return n % 2 == 0 ? 1 : 0; }
std::int32_t iranfodd(std::int32_t n) { return n % 2 == 0 ? 0 : 1; }

void ranfk(std::int32_t n, RandomSeed& k) {
  // Long division of 2^46 = 1024 * 4096^3 by n, top digit first.
  const std::int64_t nn = n;
  // Example n = 5: k[3] = 204 with r = 4, then each lower digit is 16384/5 = 3276 with r = 4.
  std::int64_t r = 1024;
  k[3] = static_cast<std::int32_t>(r / nn);
  r = r % nn;
  for (int d = 2; d >= 0; --d) {
    const std::int64_t num = 4096 * r;
    k[d] = static_cast<std::int32_t>(num / nn);
    r = num % nn;
  }
}

void ranfkbinary(const RandomSeed& k, std::array<std::int32_t, 48>& kbinary) {
  for (int d = 0; d < irandnumsize; ++d) {
    std::int32_t v = k[d];
    for (int b = 0; b < mod4096digitsize; ++b) {
      // Bit b of digit d lands at d*12 + b.
      kbinary[d * mod4096digitsize + b] = v % 2;
      v /= 2;
    }
  }
}

void ranfatok(const RandomSeed& a, const std::array<std::int32_t, 48>& kbinary, RandomSeed& atothek) {
  RandomSeed result = {1, 0, 0, 0};
  RandomSeed p = a;
  RandomSeed tmp;
  // Square-and-multiply: p holds a^(2^b) at step b, and result collects the factors whose bits are
  // set.
  for (int b = 0; b < 45; ++b) {
    if (kbinary[b] == 1) {
      ranfmodmult(result, p, tmp);
      result = tmp;
    }
    ranfmodmult(p, p, tmp);
    p = tmp;
  }
  atothek = result;
}

void rans(std::int32_t nrand, std::int32_t startval, Array2<std::int32_t>& seedarray) {
  // The array is sized before the count is checked.
  seedarray.resize(nrand, irandnumsize);
  if (nrand < 1) return;
  RandomSeed row = defaultseed;
  if (startval != 0) {
    const std::int64_t v = std::llabs(static_cast<std::int64_t>(startval));
    if (v <= 2147483647) {
      row = {static_cast<std::int32_t>(v), 0, 0, 0};
    } else {
      // |-2^31| has no 4-byte form: keep the same number in proper digits.
      row = {static_cast<std::int32_t>(v % 4096), static_cast<std::int32_t>((v / 4096) % 4096),
             static_cast<std::int32_t>(v / 16777216), 0};
    }
  }
  // Row 1 is the start seed itself. A startval that fits in 32 bits stays as a single digit and
  // may exceed 4095.
  for (int d = 0; d < irandnumsize; ++d) seedarray(1, d + 1) = row[d];
  if (nrand == 1) return;

  // An odd n' is used as the divisor, so even counts are divided one more time.
  const std::int32_t nprime = nrand + iranfeven(nrand);
  RandomSeed k, atothek;
  std::array<std::int32_t, 48> kbinary{};
  ranfk(nprime, k);
  ranfkbinary(k, kbinary);
  ranfatok(multiplier, kbinary, atothek);
  for (std::int32_t i = 2; i <= nrand; ++i) {
    RandomSeed next;
    // Each row is the previous row multiplied by a^k, which starts it k draws later in the same
    // sequence.
    ranfmodmult(atothek, row, next);
    row = next;
    for (int d = 0; d < irandnumsize; ++d) seedarray(i, d + 1) = row[d];
  }
}

}  // namespace korvel
