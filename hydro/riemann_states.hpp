// Conservative state and physical flux of a raw face state, shared by the
// flux-formula solvers LLF and HLL: (rho, rho*u, E, rho*v, rho*w, e) with
// e = P/(gamma-1) carried as one more conserved column.
#pragma once

#include "hydro/riemann.hpp"

namespace korvel {

inline void face_state_and_flux(const double (&q)[nq_face][nvector], int l, double entho, double (&uc)[nf_face],
                                double (&fc)[nf_face]) {
  const double r = q[kq_rho][l], u = q[kq_un][l], p = q[kq_p][l], v = q[kq_ut1][l], w = q[kq_ut2][l];
  const double e = p * entho;
  uc[kf_mass] = r;
  uc[kf_mom] = r * u;
  uc[kf_ener] = e + 0.5 * r * (u * u + v * v + w * w);
  uc[kf_mt1] = r * v;
  uc[kf_mt2] = r * w;
  uc[kf_eint] = e;
  fc[kf_mass] = uc[kf_mom];
  fc[kf_mom] = u * uc[kf_mom] + p;
  fc[kf_ener] = (uc[kf_ener] + p) * u;
  fc[kf_mt1] = u * uc[kf_mt1];
  fc[kf_mt2] = u * uc[kf_mt2];
  fc[kf_eint] = u * e;
}

}  // namespace korvel
