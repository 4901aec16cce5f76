// Kinds of particle, told from what a slot holds. A slot either hangs in the
// list of a grid, with that grid's level, or is free: level 0 and every
// value zero. A held particle is exactly one of
//   dark matter  no birth time: tp = 0, or no tp at all (runs without star
//                formation or sinks whose files hold no birth times); its
//                identity is the one the initial conditions gave it, of
//                whatever sign
//   star         a positive identity and a birth time (tp != 0; birth
//                times of cosmological runs are negative)
//   sink cloud   in runs with sinks, a negative identity: minus its sink's
//                number; it carries its sink's birth time, which may be 0
//   debris       in runs without sinks, an identity <= 0 (minus the number
//                of stars formed with it) and a birth time
// Debris and clouds both have non-positive identities and birth times and
// nothing in the slot tells them apart: kinetic feedback, which leaves the
// debris, goes without sinks, so the sink switch does.
// Identities are unique within dark matter and within stars (numbered 1, 2,
// ... in the order of their birth, up to nstar_tot), not across them: a star
// and a dark-matter particle may share one. Clouds of one sink, and debris
// of equal star counts, share theirs.
#pragma once

#include <cstdint>

#include "amr/amr_parameters.hpp"
#include "particles/pm_commons.hpp"

namespace korvel {

inline bool is_free(std::int32_t ip) { return pm_commons.levelp(ip) <= 0; }

// 0 for dark matter and in runs without birth times.
inline double birth_time(std::int32_t ip) {
  const auto& q = pm_commons;
  return q.tp.empty() ? 0.0 : q.tp(ip);
}

inline bool is_cloud(std::int32_t ip) { return amr_parameters.sink && pm_commons.idp(ip) < 0; }

inline bool is_dark_matter(std::int32_t ip) { return birth_time(ip) == 0.0 && !is_cloud(ip); }

inline bool is_star(std::int32_t ip) { return pm_commons.idp(ip) > 0 && birth_time(ip) != 0.0; }

inline bool is_debris(std::int32_t ip) {
  return !amr_parameters.sink && pm_commons.idp(ip) <= 0 && birth_time(ip) != 0.0;
}

}  // namespace korvel
