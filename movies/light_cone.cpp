#include "movies/light_cone.hpp"

#include <mpi.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "amr/timer.hpp"
#include "amr/units.hpp"
#include "cooling/cooling_model.hpp"
#include "particles/pm_commons.hpp"
#include "util/constants.hpp"
#include "util/fformat.hpp"
#include "util/log.hpp"
#include "util/make_dir.hpp"
#include "util/mpi_util.hpp"
#include "util/record_file.hpp"
#include "util/text_file.hpp"

namespace korvel {

namespace {

constexpr double clight = 299792.5;  // km/s, as the distances of the cone take it
constexpr double deg2rad = constants::deg_to_rad;

}  // namespace

ConeCosmology init_cosmo_cone(double om0in, double omlin, double hubin) {
  ConeCosmology c;
  c.omega0 = om0in;
  c.omegal = omlin;
  c.omegar = 1.0 - om0in - omlin;
  c.coverh0 = clight / (100.0 * hubin);
  return c;
}

bool cone_flat(const ConeCosmology& c) { return std::abs(c.omegar) <= 1e-6; }

double funce(double z, double omega0, double omegal, double omegar) {
  return 1.0 / hsurh0(z, omega0, omegal, omegar);
}

void trapzd(double a, double b, double& s, int n, double omega0, double omegal, double omegar) {
  if (n == 1) {
    s = 0.5 * (b - a) * (funce(a, omega0, omegal, omegar) + funce(b, omega0, omegal, omegar));
    return;
  }
  // 2^(n-2) new points halfway between those of the previous stage.
  const long it = 1L << (n - 2);
  const double tnm = static_cast<double>(it);
  const double del = (b - a) / tnm;
  double x = a + 0.5 * del;
  double sum = 0.0;
  for (long j = 1; j <= it; ++j) {
    sum += funce(x, omega0, omegal, omegar);
    x += del;
  }
  s = 0.5 * (s + (b - a) * sum / tnm);
}

void polint(std::span<const double> xa, std::span<const double> ya, double x, double& y, double& dy) {
  const int n = static_cast<int>(xa.size());
  constexpr int nmax = 21;
  double c[nmax + 1], d[nmax + 1];
  // 1. Start from the nearest tabulated point (the first one on ties).
  int ns = 1;
  double dif = std::abs(x - xa[0]);
  for (int i = 1; i <= n; ++i) {
    const double dift = std::abs(x - xa[i - 1]);
    if (dift < dif) {
      ns = i;
      dif = dift;
    }
    c[i] = ya[i - 1];
    d[i] = ya[i - 1];
  }
  y = ya[ns - 1];
  ns -= 1;
  dy = 0.0;
  // 2. Update the corrections c and d tableau column by column and walk
  // to the middle of the table, adding one correction per column.
  for (int m = 1; m <= n - 1; ++m) {
    for (int i = 1; i <= n - m; ++i) {
      const double ho = xa[i - 1] - x;
      const double hp = xa[i + m - 1] - x;
      const double w = c[i + 1] - d[i];
      double den = ho - hp;
      if (den == 0.0) {
        log_all(free_line("failure in polint"));
        return;
      }
      den = w / den;
      d[i] = hp * den;
      c[i] = ho * den;
    }
    if (2 * ns < n - m) {
      dy = c[ns + 1];
    } else {
      dy = d[ns];
      ns -= 1;
    }
    y += dy;
  }
}

double qromb(double a, double b, double omega0, double omegal, double omegar) {
  constexpr int jmax = 20, k = 5;
  constexpr double eps = 1e-6;
  double s[jmax + 2] = {}, h[jmax + 2] = {};
  double ss = 0.0, dss = 0.0;
  // 1. Step measure of the first stage.
  h[1] = 1.0;
  for (int j = 1; j <= jmax; ++j) {
    // 2. Next trapezoid stage.
    trapzd(a, b, s[j], j, omega0, omegal, omegar);
    // 3. Extrapolate the last k stages to zero step.
    if (j >= k) {
      polint(std::span<const double>(&h[j - k + 1], k), std::span<const double>(&s[j - k + 1], k), 0.0, ss, dss);
      if (std::abs(dss) <= eps * std::abs(ss)) return ss;
    }
    // 4. The step is halved, so its square (the error's measure) quarters.
    s[j + 1] = s[j];
    h[j + 1] = 0.25 * h[j];
  }
  // 5. No convergence: go on with the last extrapolation.
  log_all(free_line("too many steps in qromb"));
  return ss;
}

double coord_distance(double zz, const ConeCosmology& c) {
  const double d = c.coverh0 * qromb(0.0, std::abs(zz), c.omega0, c.omegal, c.omegar);
  return zz < 0.0 ? -d : d;
}

void compute_rotation_matrix(double thetashiftrad, double phishiftrad, Mat3& rot, Mat3& rotm1) {
  const double ct = std::cos(thetashiftrad), st = std::sin(thetashiftrad);
  const double cp = std::cos(phishiftrad), sp = std::sin(phishiftrad);
  const double rows[3][3] = {{ct * cp, ct * sp, -st}, {-sp, cp, 0.0}, {st * cp, st * sp, ct}};
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j) {
      rot(i, j) = rows[i - 1][j - 1];
      rotm1(j, i) = rows[i - 1][j - 1];
    }
}

void compute_minimum_polygon(double x1, double x2, double thetayrad, double thetazrad, Frustum& sl) {
  const double a = std::tan(thetayrad), b = std::tan(thetazrad);
  // Near face at the smallest x' of the inner cap, far face at x2.
  const double c = x1 / std::sqrt(1.0 + a * a + b * b);
  const double face[2] = {c, x2};
  for (int f = 0; f < 2; ++f)
    for (int corner = 1; corner <= 4; ++corner) {
      const double x = face[f];
      const int n = 4 * f + corner;
      sl(1, n) = x;
      sl(2, n) = (corner == 1 || corner == 3) ? -a * x : a * x;
      sl(3, n) = corner <= 2 ? -b * x : b * x;
    }
}

std::int64_t myint(double x) {
  constexpr double limit = static_cast<double>(myint_limit);
  if (!(x < limit)) return myint_limit;
  if (x <= -limit) return -myint_limit;
  const auto t = static_cast<std::int64_t>(x);  // toward zero
  return x >= 0.0 ? t : t - 1;
}

double replica_copies(const ReplicaRange& r) {
  const double nx = static_cast<double>(r.nrepxp - r.nrepxm + 1);
  const double ny = static_cast<double>(r.nrepyp - r.nrepym + 1);
  const double nz = static_cast<double>(r.nrepzp - r.nrepzm + 1);
  return nx > 0.0 && ny > 0.0 && nz > 0.0 ? nx * ny * nz : 0.0;
}

ReplicaRange compute_replica(double thetayrad, double thetazrad, double dist1, double dist2,
                             const double observer[3], double lbox, const Mat3& rot) {
  Frustum sl;
  compute_minimum_polygon(dist1, dist2, thetayrad, thetazrad, sl);
  // Bounds of the eight corners rotated back (rot transposed).
  double lo[3] = {HUGE_VAL, HUGE_VAL, HUGE_VAL}, hi[3] = {-HUGE_VAL, -HUGE_VAL, -HUGE_VAL};
  for (int n = 1; n <= 8; ++n)
    for (int ax = 1; ax <= 3; ++ax) {
      const double v = rot(1, ax) * sl(1, n) + rot(2, ax) * sl(2, n) + rot(3, ax) * sl(3, n);
      lo[ax - 1] = std::min(lo[ax - 1], v);
      hi[ax - 1] = std::max(hi[ax - 1], v);
    }
  ReplicaRange r;
  r.nrepxm = myint((lo[0] + observer[0]) / lbox);
  r.nrepxp = myint((hi[0] + observer[0]) / lbox);
  r.nrepym = myint((lo[1] + observer[1]) / lbox);
  r.nrepyp = myint((hi[1] + observer[1]) / lbox);
  r.nrepzm = myint((lo[2] + observer[2]) / lbox);
  r.nrepzp = myint((hi[2] + observer[2]) / lbox);
  return r;
}

ConeShell cone_shell(double z1, double z2, const ConeCosmology& c, double lbox, const double observer[3],
                     double thetay, double thetaz, double theta, double phi) {
  ConeShell s;
  s.z1 = z1;
  s.z2 = z2;
  s.lbox = lbox;
  for (int d = 0; d < 3; ++d) s.observer[d] = observer[d];
  Mat3 rotm1;
  compute_rotation_matrix(theta * deg2rad, phi * deg2rad, s.rot, rotm1);
  s.dist1 = coord_distance(z1, c);
  s.dist2 = coord_distance(z2, c);
  s.rep = compute_replica(thetay * deg2rad, thetaz * deg2rad, s.dist1, s.dist2, observer, lbox, s.rot);
  s.copies = replica_copies(s.rep);
  s.tanybound = std::tan(thetay * deg2rad);
  s.tanzbound = std::tan(thetaz * deg2rad);
  return s;
}

std::int64_t perform_my_selection(bool justcount, const ConeShell& s, const VecPos& pos, const VecPos& vel, int n,
                                  Array2<double>& posout, Array2<double>& velout, Array1<double>& zout,
                                  SelectionWalk& walk, std::int64_t nmax) {
  const double facnorm = 1.0 / (s.dist2 - s.dist1);
  const auto& rot = s.rot;
  const std::int64_t nx = s.rep.nrepxp - s.rep.nrepxm + 1;
  const std::int64_t ny = s.rep.nrepyp - s.rep.nrepym + 1;
  const std::int64_t nz = s.rep.nrepzp - s.rep.nrepzm + 1;
  // The walk's position rr * n + ip must fit 8 bytes.
  if (const double copies = replica_copies(s.rep); !(copies < cone_shell_copies_max)) {
    log_all(free_line("Error in perform_my_selection: a shell of " + real_text(copies) + " box copies"));
    abort_run();
  }
  const std::int64_t nrep = n > 0 && nx > 0 && ny > 0 && nz > 0 ? nx * ny * nz : 0;
  std::int64_t npartout = 0;
  // Replica number rr runs with x fastest and z slowest; the walk resumes
  // at its particle.
  std::int64_t rr = n > 0 ? walk.next / n : 0;
  int first = n > 0 ? static_cast<int>(walk.next % n) + 1 : 1;
  for (; rr < nrep; ++rr, first = 1) {
    const std::int64_t i = s.rep.nrepxm + rr % nx;
    const std::int64_t j = s.rep.nrepym + (rr / nx) % ny;
    const std::int64_t k = s.rep.nrepzm + rr / (nx * ny);
    const double shift[3] = {static_cast<double>(i) * s.lbox, static_cast<double>(j) * s.lbox,
                             static_cast<double>(k) * s.lbox};
    for (int ip = first; ip <= n; ++ip) {
      double r[3];
      for (int d = 0; d < 3; ++d) r[d] = pos(ip, d + 1) + shift[d] - s.observer[d];
      double rp[3];
      for (int a = 1; a <= 3; ++a) rp[a - 1] = rot(a, 1) * r[0] + rot(a, 2) * r[1] + rot(a, 3) * r[2];
      if (!(rp[0] > 1e-5)) continue;
      if (std::abs(rp[1] / rp[0]) > s.tanybound || std::abs(rp[2] / rp[0]) > s.tanzbound) continue;
      const double dist = std::sqrt(rp[0] * rp[0] + rp[1] * rp[1] + rp[2] * rp[2]);
      if (!(dist > s.dist1 && dist <= s.dist2)) continue;
      ++npartout;
      if (!justcount) {
        for (int a = 1; a <= 3; ++a) {
          posout(a, npartout) = rp[a - 1];
          velout(a, npartout) = rot(a, 1) * vel(ip, 1) + rot(a, 2) * vel(ip, 2) + rot(a, 3) * vel(ip, 3);
        }
        zout(npartout) = ((dist - s.dist1) * s.z2 + (s.dist2 - dist) * s.z1) * facnorm;
      }
      if (npartout == nmax) {
        walk.next = rr * n + ip;
        return npartout;
      }
    }
  }
  walk.next = nrep * n;
  walk.done = true;
  return npartout;
}

ConeBuffers::ConeBuffers(std::int32_t capacity)
    : nalloc1(std::max<std::int32_t>(capacity, 1)), nalloc2(nstride + nalloc1) {
  const AllocationPurpose what("the light cone buffers");
  posout = Array2<double>(3, nalloc1);
  velout = Array2<double>(3, nalloc1);
  zout = Array1<double>(nalloc1);
  xp_out = Array2<float>(nalloc2, 3);
  vp_out = Array2<float>(nalloc2, 3);
  zp_out = Array1<float>(nalloc2);
}

double cone_file_bytes(double entries) {
  if (!(entries > 0.0)) return 0.0;
  constexpr double frame = 8.0;  // the two counts around each record
  const double chunks = std::ceil(entries / ConeBuffers::nstride);
  return 3 * (4 + frame) + 7 * (4 * entries) + 7 * frame * chunks;
}

void output_cone(std::int32_t selection_capacity) {
  const auto& a = amr_commons;
  const auto& p = amr_parameters;
  const auto& q = pm_commons;

  // A curved universe has no distances here: every process sees the same
  // cosmology, so the run ends cleanly on all of them at once.
  const ConeCosmology cosmo = init_cosmo_cone(a.omega_m, a.omega_l, a.h0 / 100.0);
  if (!cone_flat(cosmo)) {
    log(free_line("ERROR in propagate_photons, init_cosmo."));
    log(free_line("This routine works only for flat universes, omega0+Lambda=1."));
    clean_stop(STOP_ERROR);
  }

  // 1. Only a step of the expanding universe that is not too deep.
  const double z2 = 1.0 / a.aexp_old - 1.0;
  const double z1 = 1.0 / a.aexp - 1.0;
  if (a.nstep_coarse <= 1 || z2 > p.zmax_cone || std::abs(z2 - z1) < 1e-6) return;

  const double hubin = a.h0 / 100.0;
  const double lbox = a.boxlen_ini / hubin;
  const double observer[3] = {lbox / 2.0, lbox / 2.0, lbox / 2.0};
  const ConeShell shell = cone_shell(z1, z2, cosmo, lbox, observer, p.thetay_cone, p.thetaz_cone, cone_axis_theta,
                                     cone_axis_phi);
  // The start-up check refuses cones whose walk is anywhere near this; a
  // shell beyond it would never end, so the run stops with a word instead.
  if (!(shell.copies < cone_shell_copies_max))
    stop_with({"Error: the light-cone shell from z = " + real_text(z1) + " to z = " + real_text(z2) + " crosses " +
                   real_text(shell.copies) + " box copies, more than can be walked",
               "(zmax_cone = " + real_text(p.zmax_cone) + ", thetay_cone = " + real_text(p.thetay_cone) +
                   ", thetaz_cone = " + real_text(p.thetaz_cone) + ")"});

  // 2. Directory, made before any process writes into it.
  log(free_line("Computing and dumping lightcone"));
  const std::string nchar = title(a.nstep_coarse);
  const std::string dir = "cone_" + nchar + "/";
  if (a.myid == 1) make_dir(dir);  // a failure ends the whole run
  MPI_Barrier(MPI_COMM_WORLD);

  // 3. Buffers of a fixed size, and the file, opened with the first chunk.
  ConeBuffers b(selection_capacity);
  constexpr std::int32_t nstride = ConeBuffers::nstride;
  std::int64_t npart_out = 0;
  std::unique_ptr<RecordWriter> file;
  const std::string filename = process_file_name(dir + "cone_" + nchar + ".out");

  auto write_chunk = [&](std::int32_t n) {
    try {
      if (!file) {
        file = std::make_unique<RecordWriter>(filename);
        file->record(a.ncpu);
        file->record(nstride);
        file->record(q.npart);
      }
      for (int ax = 1; ax <= 3; ++ax) {
        file->record(std::span<const float>(b.xp_out.column(ax), n));
        file->record(std::span<const float>(b.vp_out.column(ax), n));
      }
      file->record(std::span<const float>(b.zp_out.data(), n));
    } catch (const RecordFileError& e) {
      abort_on_file_error(e);
    }
  };

  // 4. Batches of particles, list by list, all kinds alike.
  VecPos pos{}, vel{};
  std::int32_t ind_part[nvector];
  int nbatch = 0;
  const double to_mpc = lbox / p.boxlen;  // positions as fractions of the box, in Mpc
  auto process_batch = [&]() {
    if (nbatch == 0) return;
    // 4.1 Positions in Mpc and velocities of the batch.
    for (int i = 1; i <= nbatch; ++i)
      for (int d = 1; d <= ndim; ++d) {
        pos(i, d) = q.xp(ind_part[i - 1], d) * to_mpc;
        vel(i, d) = q.vp(ind_part[i - 1], d);
      }
    const int len = nbatch;
    nbatch = 0;
    // 4.2 The copies of the batch in the shell, a buffer's worth at a time
    // (a batch may have more copies than memory holds).
    SelectionWalk walk;
    while (!walk.done) {
      const std::int64_t n64 = perform_my_selection(false, shell, pos, vel, len, b.posout, b.velout, b.zout, walk,
                                                    b.nalloc1);
      const auto n = static_cast<std::int32_t>(n64);  // at most nalloc1
      // 4.3 Append to the chunk.
      for (std::int32_t i = 1; i <= n; ++i) {
        for (int ax = 1; ax <= 3; ++ax) {
          b.xp_out(b.npout + i, ax) = static_cast<float>(b.posout(ax, i) / lbox);
          b.vp_out(b.npout + i, ax) = static_cast<float>(b.velout(ax, i));
        }
        b.zp_out(b.npout + i) = static_cast<float>(b.zout(i));
      }
      b.npout += n;
      npart_out += n;
      // 4.4 Full chunks go out; the rest moves to the front.
      while (b.npout >= nstride) {
        write_chunk(nstride);
        const std::int32_t rest = b.npout - nstride;
        for (std::int32_t i = 1; i <= rest; ++i) {
          for (int ax = 1; ax <= 3; ++ax) {
            b.xp_out(i, ax) = b.xp_out(i + nstride, ax);
            b.vp_out(i, ax) = b.vp_out(i + nstride, ax);
          }
          b.zp_out(i) = b.zp_out(i + nstride);
        }
        b.npout = rest;
      }
    }
  };
  for (std::int32_t icpu = 1; p.pic && icpu <= a.ncpu; ++icpu) {
    for (std::int32_t igrid = a.headl(icpu, p.levelmin); igrid != 0; igrid = a.next(igrid)) {
      for (std::int32_t ip = q.headp(igrid); ip != 0; ip = q.nextp(ip)) {
        ind_part[nbatch++] = ip;
        if (nbatch == nvector) process_batch();
      }
    }
    process_batch();
  }

  // 5. The last chunk; the file gets its final name when complete.
  if (b.npout > 0) write_chunk(b.npout);
  const bool opened = file != nullptr;
  if (file) {
    try {
      file->commit();
    } catch (const RecordFileError& e) {
      abort_on_file_error(e);
    }
  }

  // 6. Count of this process's entries.
  // A count prints as a 4-byte integer when it fits one, as it always has.
  auto count_line = [](std::int64_t n) {
    return n <= INT32_MAX ? free_line(static_cast<std::int32_t>(n)) : free_line(n);
  };
  if (p.verbose)
    log(npart_out <= INT32_MAX ? free_line("cone output=", a.myid, static_cast<std::int32_t>(npart_out))
                               : free_line("cone output=", a.myid, npart_out));

  // 7. Summary beside the entries.
  if (npart_out > 0) {
    std::string text;
    for (const auto& line : {free_line(a.ncpu), free_line(nstride), count_line(npart_out), free_line(a.aexp_old),
                             free_line(a.aexp)})
      text += line + "\n";
    write_text_file(filename + ".txt", text);
  }

  // 8. A file exactly when there are entries.
  if (opened != (npart_out > 0)) {
    log_all(free_line("Error in output_cone"));
    log_all(free_line("npart_out=", npart_out, "opened=", opened));
    abort_run();
  }
}

}  // namespace korvel
