// Reproducible random numbers: a 48-bit multiplicative congruential generator
// held as four base-4096 digits, with uniform, normal and Poisson deviates and
// leap-ahead seeds that give every process its own stream.
#pragma once

#include <array>
#include <cstdint>

#include "util/farray.hpp"

namespace korvel {

// A 48-bit number of the generator: x = s[0] + s[1]*4096 + s[2]*4096^2 +
// s[3]*4096^3 (12-bit digits, least significant first).
using RandomSeed = std::array<std::int32_t, 4>;

namespace random_module {
inline constexpr std::int32_t irandnumsize = 4;
inline constexpr std::int32_t ibinarysize = 48;
inline constexpr std::int32_t mod4096digitsize = 12;
inline constexpr std::int32_t npoissonlimit = 10;
// Digits of a = 44485709377909.
inline constexpr RandomSeed multiplier = {373, 3707, 1442, 647};
inline constexpr std::array<double, 4> divisor = {281474976710656.0, 68719476736.0, 16777216.0,
                                                  4096.0};
inline constexpr RandomSeed defaultseed = {3281, 4041, 595, 2376};
}  // namespace random_module

// One cached spare normal deviate per process, shared by all seeds.
struct RandomState {
  std::int32_t igauss = 0;  // 1 while gaussbak holds a spare deviate
  double gaussbak = 0.0;
};

inline RandomState random_state;

// Uniform deviate in [0, 1): the seed scaled, then the seed is advanced.
void ranf(RandomSeed& seed, double& randnum);
// Normal deviate (polar method, every second call returns the cached spare).
void gaussdev(RandomSeed& seed, double& gaussnum);
// The largest magnitude of a normal deviate of gaussdev: the uniform
// deviates are multiples of 2^-48, so q = 2u - 1 is a multiple of 2^-47 and
// a non-zero rsq = q1^2 + q2^2 is at least 2^-94; since |q| <= sqrt(rsq),
// |q| sqrt(-2 ln rsq / rsq) <= sqrt(-2 ln 2^-94) = sqrt(188 ln 2) = 11.4154...
double max_normal_deviate();
// Poisson deviate of mean avernum (inversion up to mean 10, normal above).
void poissdev(RandomSeed& seed, double avernum, std::int32_t& poissnum);
// Seeds of nrand streams, one row each, stream i starting floor(2^46/n')*(i-1)
// draws after stream 1 (n' = nrand made odd). startval 0 uses the default seed.
void rans(std::int32_t nrand, std::int32_t startval, Array2<std::int32_t>& seedarray);

// Whether seed can be a stream of this generator: the unset mark (first
// digit -1), or four digits 0..4095 of an odd number. The streams start odd
// and the odd multiplier keeps them odd; an even number has a short period,
// zero none at all (every uniform deviate 0, and the normal deviates never
// leave their rejection loop).
bool random_seed_valid(const RandomSeed& seed);

// c = a*b mod 2^48.
void ranfmodmult(const RandomSeed& a, const RandomSeed& b, RandomSeed& c);
// k = floor(2^46 / n) in digits.
void ranfk(std::int32_t n, RandomSeed& k);
// The 48 bits of k, least significant first.
void ranfkbinary(const RandomSeed& k, std::array<std::int32_t, 48>& kbinary);
// atothek = a^k mod 2^48 from the lowest 45 bits of k.
void ranfatok(const RandomSeed& a, const std::array<std::int32_t, 48>& kbinary, RandomSeed& atothek);
std::int32_t iranfeven(std::int32_t n);
std::int32_t iranfodd(std::int32_t n);

}  // namespace korvel
