// Exact solution of the Riemann problem of the Euler equations for an ideal
// gas (Toro 2009, ch. 4): star pressure by Newton iteration on the exact
// pressure function (shock and rarefaction branches) and sampling of the
// self-similar solution. Written independently of the gas solver as the
// reference of its tests.
#pragma once

#include <cmath>

namespace exact {

struct Prim {
  double rho, u, p;
};

class Riemann {
 public:
  Riemann(Prim l, Prim r, double gamma) : L(l), R(r), g(gamma) {
    cl = std::sqrt(g * L.p / L.rho);
    cr = std::sqrt(g * R.p / R.rho);
    solve();
  }
  double pstar() const { return ps; }
  double ustar() const { return us; }

  // State at x/t = s.
  Prim sample(double s) const {
    if (s <= us) return side(L, cl, s, -1.0);
    return side(R, cr, s, +1.0);
  }

 private:
  Prim L, R;
  double g, cl, cr, ps = 0.0, us = 0.0;

  // Pressure function of one side and its derivative (Toro 4.6, 4.7, 4.37).
  void fk(double p, const Prim& k, double ck, double& f, double& df) const {
    if (p > k.p) {
      const double A = 2.0 / ((g + 1.0) * k.rho), B = (g - 1.0) / (g + 1.0) * k.p;
      const double q = std::sqrt(A / (p + B));
      f = (p - k.p) * q;
      df = q * (1.0 - 0.5 * (p - k.p) / (B + p));
    } else {
      const double pr = p / k.p;
      f = 2.0 * ck / (g - 1.0) * (std::pow(pr, (g - 1.0) / (2.0 * g)) - 1.0);
      df = 1.0 / (k.rho * ck) * std::pow(pr, -(g + 1.0) / (2.0 * g));
    }
  }

  void solve() {
    double p = std::max(1e-10, 0.5 * (L.p + R.p) - 0.125 * (R.u - L.u) * (L.rho + R.rho) * (cl + cr));
    for (int it = 0; it < 200; ++it) {
      double fl, dfl, fr, dfr;
      fk(p, L, cl, fl, dfl);
      fk(p, R, cr, fr, dfr);
      double pn = p - (fl + fr + R.u - L.u) / (dfl + dfr);
      if (pn < 1e-12) pn = 1e-12;
      const double change = 2.0 * std::fabs(pn - p) / (pn + p);
      p = pn;
      if (change < 1e-14) break;
    }
    double fl, dfl, fr, dfr;
    fk(p, L, cl, fl, dfl);
    fk(p, R, cr, fr, dfr);
    ps = p;
    us = 0.5 * (L.u + R.u) + 0.5 * (fr - fl);
  }

  // Side k (sign -1 left, +1 right) at x/t = s.
  Prim side(const Prim& k, double ck, double s, double sign) const {
    const double gm = (g - 1.0) / (g + 1.0);
    if (ps > k.p) {  // shock
      const double sk = k.u + sign * ck * std::sqrt((g + 1.0) / (2.0 * g) * ps / k.p + (g - 1.0) / (2.0 * g));
      if (sign * (s - sk) >= 0.0) return k;
      const double pr = ps / k.p;
      return {k.rho * (pr + gm) / (gm * pr + 1.0), us, ps};
    }
    // rarefaction
    const double head = k.u + sign * ck;
    const double cstar = ck * std::pow(ps / k.p, (g - 1.0) / (2.0 * g));
    const double tail = us + sign * cstar;
    if (sign * (s - head) >= 0.0) return k;
    if (sign * (s - tail) <= 0.0) return {k.rho * std::pow(ps / k.p, 1.0 / g), us, ps};
    const double f = 2.0 / (g + 1.0) - sign * (g - 1.0) / ((g + 1.0) * ck) * (k.u - s);
    const double rho = k.rho * std::pow(f, 2.0 / (g - 1.0));
    const double u = 2.0 / (g + 1.0) * (-sign * ck + (g - 1.0) / 2.0 * k.u + s);
    return {rho, u, k.p * std::pow(f, 2.0 * g / (g - 1.0))};
  }
};

}  // namespace exact
