// The Riemann solvers of the gas kernel: one face position for a whole block
// of up to nvector grids at a time.
//
// Interface: ql and qr hold the face states on the lower (left) and upper
// (right) side of face l: density, normal velocity, thermal pressure, first
// and second tangential velocity. A solver fills fg with the Godunov flux per
// unit area and time: mass, normal momentum, total energy, first and second
// tangential momentum, and the internal-energy flux (for the dual-energy
// update). Rows 0..ngrid-1 are read and written, nothing else.
//
// Floors shared by all solvers: rho >= smallr and P >= rho*smallp with
// smallp = smallc^2/gamma, so no sound speed is below smallc.
//
// A solver is a function of its arguments only: the gas constants come in
// as a RiemannConsts, which the caller takes from the settings once per
// block. They are passed by value: a copy of the solver's own, which no
// store into the block can alias, so the loops vectorise without checks.
#pragma once

#include <cstdint>
#include <string_view>

#include "amr/amr_parameters.hpp"

namespace korvel {

// Columns of the face states.
inline constexpr int kq_rho = 0, kq_un = 1, kq_p = 2, kq_ut1 = 3, kq_ut2 = 4;
inline constexpr int nq_face = 5;
// Columns of the face flux.
inline constexpr int kf_mass = 0, kf_mom = 1, kf_ener = 2, kf_mt1 = 3, kf_mt2 = 4, kf_eint = 5;
inline constexpr int nf_face = 6;

struct RiemannBlock {
  alignas(64) double ql[nq_face][nvector];
  alignas(64) double qr[nq_face][nvector];
  alignas(64) double fg[nf_face][nvector];
};

struct HydroParameters;

// Gas constants a solver needs: the ratio of specific heats, the floors of
// density and sound speed, the pressure floor per unit density smallp, the
// inverse entho = 1/(gamma-1), and the Newton sweeps of the two-shock solver.
struct RiemannConsts {
  double gamma, smallr, smallc, smallp, entho;
  std::int32_t niter_riemann;
};
// The constants of the gas settings h.
RiemannConsts riemann_consts(const HydroParameters& h);

enum class Riemann { acoustic, exact, llf, hllc, hll };
// The solver named by a riemann setting (trailing blanks ignored); false when
// the name is none of "acoustic", "exact", "llf", "hllc", "hll".
bool riemann_from_name(std::string_view name, Riemann& out);

void riemann_approx(RiemannBlock& b, int ngrid, RiemannConsts c);    // "exact": iterative two-shock solver
void riemann_acoustic(RiemannBlock& b, int ngrid, RiemannConsts c);  // linearised solver
void riemann_llf(RiemannBlock& b, int ngrid, RiemannConsts c);       // local Lax-Friedrichs
void riemann_hll(RiemannBlock& b, int ngrid, RiemannConsts c);       // two-wave HLL
void riemann_hllc(RiemannBlock& b, int ngrid, RiemannConsts c);      // three-wave HLLC

// The solver chosen once outside the loops.
template <Riemann R>
inline void riemann_solve(RiemannBlock& b, int ngrid, const RiemannConsts& c) {
  if constexpr (R == Riemann::acoustic) riemann_acoustic(b, ngrid, c);
  else if constexpr (R == Riemann::exact) riemann_approx(b, ngrid, c);
  else if constexpr (R == Riemann::llf) riemann_llf(b, ngrid, c);
  else if constexpr (R == Riemann::hllc) riemann_hllc(b, ngrid, c);
  else riemann_hll(b, ngrid, c);
}

// Flux of a sampled face state (rho, u, P, v, w, specific internal energy e)
// into row l of fg, shared by the sampling solvers.
inline void sampled_flux(RiemannBlock& b, int l, double r, double u, double p, double v, double w, double e,
                         double entho) {
  const double mass = r * u;
  b.fg[kf_mass][l] = mass;
  b.fg[kf_mom][l] = r * u * u + p;
  b.fg[kf_ener][l] = u * (p * entho + 0.5 * r * (u * u + v * v + w * w) + p);
  b.fg[kf_mt1][l] = mass * v;
  b.fg[kf_mt2][l] = mass * w;
  b.fg[kf_eint][l] = mass * e;
}

}  // namespace korvel
