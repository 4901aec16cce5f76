// Particles at the start of a run: from the particle file on a restart, or
// from the initial conditions (grafic cubes, an ASCII list, GADGET-2 files).
// Every branch fills slots 1..npart of this process with the particles
// whose positions it owns; init_tree then links them into the mesh.
#include "particles/init_part.hpp"

#include <mpi.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "amr/bisection.hpp"
#include "amr/cmp_cpumap.hpp"
#include "amr/init_file.hpp"
#include "amr/init_parameters.hpp"
#include "amr/physics_parameters.hpp"
#include "amr/timer.hpp"
#include "amr/units.hpp"
#include "particles/gadget.hpp"
#include "particles/particle_checks.hpp"
#include "particles/particle_file.hpp"
#include "particles/particle_kinds.hpp"
#include "particles/particle_lists.hpp"
#include "particles/particle_tree.hpp"
#include "particles/pm_commons.hpp"
#include "particles/pm_parameters.hpp"
#include "particles/virtual_tree.hpp"
#include "util/fformat.hpp"
#include "util/log.hpp"
#include "util/mpi_util.hpp"
#include "util/regular_file.hpp"
#include "util/text.hpp"

namespace korvel {

namespace {

[[noreturn]] void too_many_particles(std::int64_t count) {
  log_all(free_line("Maximum number of particles incorrect"));
  log_all(free_line("npartmax should be greater than", count));
  abort_run();
}

// Restart: the particle file of this process, then the finest level of the
// initial conditions from the lightest dark-matter mass.
void restart_branch() {
  auto& q = pm_commons;
  const auto& p = amr_parameters;
  const auto& a = amr_commons;
  read_part_file();
  check_part_file();
  if (!q.tp.empty() && p.convert_birth_times)
    for (std::int32_t i = 1; i <= q.npart; ++i) {
      double t = 0.0;
      getpropertime(q.tp(i), t);
      q.tp(i) = t;
    }
  if (p.cosmo && init_commons.nlevelmax_part_kept) {
    log(free_line("nlevelmax_part=", init_commons.nlevelmax_part));
  } else if (p.cosmo) {
    double min_mdm_cpu = 1.0;
    for (std::int32_t i = 1; i <= q.npart; ++i) {
      const bool dm = !physics_parameters.star || is_dark_matter(i);
      if (dm && q.mp(i) < min_mdm_cpu) min_mdm_cpu = q.mp(i);
    }
    const double min_mdm_all = allreduce<double>(min_mdm_cpu, MPI_MIN);
    std::int32_t found = 0;
    for (int l = 1; l <= MAXLEVEL && found == 0; ++l) {
      const double m = (1.0 - a.omega_b / a.omega_m) * std::pow(0.5, 3 * l);
      if (m > double(0.9f) * min_mdm_all && m < double(1.1f) * min_mdm_all) found = l;
    }
    if (found == 0) {
      // No level matches the lightest mass (particles not from a cube):
      // take the coarsest level of the run.
      log(free_line("Warning: no level of the initial conditions matches the particle mass", min_mdm_all));
      found = p.levelmin;
    }
    init_commons.nlevelmax_part = found;
    log(free_line("nlevelmax_part=", found));
  }
}

// Identities 1, 2, ... over process 1's particles in slot order, then
// process 2's, and so on.
void number_particles() {
  const auto& a = amr_commons;
  auto& q = pm_commons;
  std::vector<std::int32_t> cnt(a.ncpu, 0), all(a.ncpu, 0);
  cnt[a.myid - 1] = q.npart;
  MPI_Allreduce(cnt.data(), all.data(), a.ncpu, MPI_INT32_T, MPI_SUM, MPI_COMM_WORLD);
  std::int32_t offset = 0;
  for (int icpu = 1; icpu < a.myid; ++icpu) offset += all[icpu - 1];
  for (std::int32_t i = 1; i <= q.npart; ++i) q.idp(i) = offset + i;
}

// Sends every particle of slots 1..npart to the owner of its position (7
// values each: position, velocity, mass) and packs the kept and received
// ones into slots 1..npart.
void redistribute() {
  const auto& a = amr_commons;
  auto& q = pm_commons;
  const int ncpu = a.ncpu;
  std::vector<std::int32_t> owner(static_cast<std::size_t>(q.npart) + 1, 0);
  for (std::int32_t start = 1; start <= q.npart; start += nvector) {
    const int n = std::min<std::int32_t>(nvector, q.npart - start + 1);
    VecPos x{};
    VecInt c{};
    for (int j = 1; j <= n; ++j)
      for (int d = 1; d <= ndim; ++d) x(j, d) = q.xp(start + j - 1, d);
    cmp_cpumap(x, c, n);
    for (int j = 1; j <= n; ++j) owner[start + j - 1] = c(j);
  }
  std::vector<int> sendbuf(ncpu, 0), recvbuf(ncpu, 0);
  for (std::int32_t i = 1; i <= q.npart; ++i)
    if (owner[i] != a.myid) ++sendbuf[owner[i] - 1];
  std::vector<Array2<double>> out(ncpu);
  for (int icpu = 1; icpu <= ncpu; ++icpu)
    if (sendbuf[icpu - 1] > 0) out[icpu - 1].resize(sendbuf[icpu - 1], 7);
  std::fill(sendbuf.begin(), sendbuf.end(), 0);
  std::int32_t jpart = 0;
  for (std::int32_t i = 1; i <= q.npart; ++i) {
    if (owner[i] == a.myid) {
      ++jpart;
      for (int d = 1; d <= ndim; ++d) {
        q.xp(jpart, d) = q.xp(i, d);
        q.vp(jpart, d) = q.vp(i, d);
      }
      q.mp(jpart) = q.mp(i);
    } else {
      const int r = ++sendbuf[owner[i] - 1];
      Array2<double>& b = out[owner[i] - 1];
      for (int d = 1; d <= ndim; ++d) {
        b(r, d) = q.xp(i, d);
        b(r, ndim + d) = q.vp(i, d);
      }
      b(r, 7) = q.mp(i);
    }
  }
  MPI_Alltoall(sendbuf.data(), 1, MPI_INT, recvbuf.data(), 1, MPI_INT, MPI_COMM_WORLD);
  std::int64_t nrecv = 0;
  for (int v : recvbuf) nrecv += v;
  if (jpart + nrecv > pm_parameters.npartmax) {
    log_all(free_line("No more free memory for particles"));
    log_all(free_line("Increase npartmax"));
    log_all(free_line(a.myid));
    log_all(free_line(jpart, static_cast<std::int32_t>(nrecv)));
    if (amr_parameters.ordering_kind == Ordering::Bisection) {
      std::vector<double> box;
      for (int d = 1; d <= ndim; ++d) box.push_back(bisection.bisec_cpubox_min(a.myid, d));
      for (int d = 1; d <= ndim; ++d) box.push_back(bisection.bisec_cpubox_max(a.myid, d));
      log_all(free_line(box));
    } else {
      std::vector<double> keys(a.bound_key.begin(), a.bound_key.end());
      log_all(free_line(keys));
    }
    abort_run();
  }
  std::vector<Array2<double>> in(ncpu);
  std::vector<MPI_Request> req;
  for (int icpu = 1; icpu <= ncpu; ++icpu)
    if (recvbuf[icpu - 1] > 0) {
      in[icpu - 1].resize(recvbuf[icpu - 1], 7);
      req.emplace_back();
      MPI_Irecv(in[icpu - 1].data(), 7 * recvbuf[icpu - 1], MPI_DOUBLE, icpu - 1, tag_particles, MPI_COMM_WORLD,
                &req.back());
    }
  const std::size_t nrreq = req.size();
  for (int icpu = 1; icpu <= ncpu; ++icpu)
    if (sendbuf[icpu - 1] > 0) {
      req.emplace_back();
      MPI_Isend(out[icpu - 1].data(), 7 * sendbuf[icpu - 1], MPI_DOUBLE, icpu - 1, tag_particles, MPI_COMM_WORLD,
                &req.back());
    }
  MPI_Waitall(static_cast<int>(nrreq), req.data(), MPI_STATUSES_IGNORE);
  MPI_Waitall(static_cast<int>(req.size() - nrreq), req.data() + nrreq, MPI_STATUSES_IGNORE);
  for (int icpu = 1; icpu <= ncpu; ++icpu)
    for (int r = 1; r <= recvbuf[icpu - 1]; ++r) {
      ++jpart;
      const Array2<double>& b = in[icpu - 1];
      for (int d = 1; d <= ndim; ++d) {
        q.xp(jpart, d) = b(r, d);
        q.vp(jpart, d) = b(r, ndim + d);
      }
      q.mp(jpart) = b(r, 7);
    }
  for (std::int32_t i = jpart + 1; i <= q.npart; ++i) {
    for (int d = 1; d <= ndim; ++d) q.xp(i, d) = q.vp(i, d) = 0.0;
    q.mp(i) = 0.0;
  }
  q.npart = jpart;
  log_all(free_line("npart=", q.npart, "/", pm_parameters.npartmax, " for PE=", a.myid));
}

// Completion of the particles read from the cubes: displacement where no
// position file gave one, velocities at the start, periodic wrap, owners and
// numbering.
void complete_grafic_particles(std::int32_t ipart, const std::vector<unsigned char>& from_pos,
                               const std::vector<std::pair<std::int32_t, int>>& level_start) {
  const auto& a = amr_commons;
  const auto& p = amr_parameters;
  const auto& ip = init_parameters;
  const auto& ic = init_commons;
  auto& q = pm_commons;

  q.npart = ipart;
  const double vstart = ic.vfact_start;
  const double xbound[3] = {double(p.nx), double(p.ny), double(p.nz)};
  for (int d = 1; d <= ndim; ++d)
    for (std::int32_t i = 1; i <= q.npart; ++i) {
      if (!from_pos[3 * i + d - 1]) q.xp(i, d) = q.xp(i, d) + q.vp(i, d);
      q.vp(i, d) = q.vp(i, d) * vstart;
      if (q.xp(i, d) < 0.0) q.xp(i, d) = q.xp(i, d) + xbound[d - 1];
      if (q.xp(i, d) >= xbound[d - 1]) q.xp(i, d) = q.xp(i, d) - xbound[d - 1];
    }
  // A displacement of more than a box, or a value that is not finite, is in
  // no cell: refused before any owner is looked up. Every process comes
  // here, so the run ends in order, named by the first process that found
  // such a particle.
  std::string fault;
  for (std::int32_t i = 1; i <= q.npart && fault.empty(); ++i) {
    const double x[3] = {q.xp(i, 1), q.xp(i, 2), q.xp(i, 3)}, v[3] = {q.vp(i, 1), q.vp(i, 2), q.vp(i, 3)};
    const std::string motion = motion_fault(x, v, q.mp(i));
    if (motion.empty()) continue;
    int l = level_start.front().second;
    for (const auto& [s0, ls] : level_start)
      if (s0 <= i) l = ls;
    fault = free_line("Particle " + std::to_string(i) + " of level " + std::to_string(l) + " " + motion) + "\n" +
            free_line("Found in file " + grafic_file_name(ip.initfile(l), "velcx", ip.multiple, a.myid) +
                      " by process " + std::to_string(a.myid));
  }
  stop_if_found(fault);
  redistribute();
  for (std::int32_t i = 1; i <= q.npart; ++i) {
    q.levelp(i) = p.levelmin;
    if (!q.tp.empty()) q.tp(i) = 0.0;
  }
  number_particles();
}

// One particle per leaf cell of every level with a cube directory, at the
// cell centre, displaced and moving by the cubes.
void grafic_branch() {
  const auto& a = amr_commons;
  const auto& p = amr_parameters;
  const auto& ip = init_parameters;
  const auto& ic = init_commons;
  auto& q = pm_commons;

  // Cells are placed in coarse-cell units and owners found in user units:
  // the two agree only for a unit box without boundary layers.
  if (a.scale != 1.0 || p.icoarse_min != 0 || p.jcoarse_min != 0 || p.kcoarse_min != 0) {
    log(free_line("Grafic particle initial conditions need a box of one coarse cell per unit length"));
    log(free_line("(boxlen equal to the number of coarse cells along x) and no boundary layers"));
    clean_stop(STOP_ERROR);
  }

  // Per particle: whether a position file gave its displacement on each axis.
  std::vector<unsigned char> from_pos(static_cast<std::size_t>(pm_parameters.npartmax) * 3 + 3, 0);
  std::int32_t ipart = 0;
  // First slot of each level's particles, for the messages.
  std::vector<std::pair<std::int32_t, int>> level_start;
  for (int l = p.levelmin; l <= p.nlevelmax; ++l) {
    if (trim(ip.initfile(l)).empty()) continue;
    const double dx = std::ldexp(1.0, -l);
    const Communicator& own = a.active(l);
    const std::int32_t n1 = ic.n1(l), n2 = ic.n2(l), n3 = ic.n3(l);
    const std::int32_t first = ipart + 1;
    level_start.emplace_back(first, l);

    // Walks the level's leaf cells in a fixed order: visit(slot offset,
    // cell centre, cube indices); with count, every cell widens the box.
    std::int32_t i1min = n1 + 1, i1max = 0, i2min = n2 + 1, i2max = 0, i3min = n3 + 1, i3max = 0;
    auto walk = [&](bool widen, auto&& visit) {
      std::int32_t s = 0;
      for (std::int32_t start = 1; start <= own.ngrid; start += nvector) {
        const int ng = std::min<std::int32_t>(nvector, own.ngrid - start + 1);
        for (int ind = 1; ind <= twotondim; ++ind)
          for (int k = 1; k <= ng; ++k) {
            const std::int32_t g = own.igrid(start + k - 1);
            double x[3];
            std::int32_t ii[3];
            const double off[3] = {double((ind - 1) & 1), double(((ind - 1) >> 1) & 1), double(((ind - 1) >> 2) & 1)};
            const double xoff[3] = {ic.xoff1(l), ic.xoff2(l), ic.xoff3(l)};
            for (int d = 0; d < 3; ++d) {
              x[d] = a.xg(g, d + 1) + (off[d] - 0.5) * dx;
              ii[d] = static_cast<std::int32_t>((x[d] * (ic.dxini(l) / dx) - xoff[d]) / ic.dxini(l)) + 1;
            }
            if (widen) {
              i1min = std::min(i1min, ii[0]);
              i1max = std::max(i1max, ii[0]);
              i2min = std::min(i2min, ii[1]);
              i2max = std::max(i2max, ii[1]);
              i3min = std::min(i3min, ii[2]);
              i3max = std::max(i3max, ii[2]);
            }
            if (a.son(cell_index(ind, g)) != 0) continue;
            visit(s++, x, ii);
          }
      }
    };

    // Pass 1: particles at the leaf-cell centres.
    const double mass = (1.0 - a.omega_b / a.omega_m) * std::pow(0.5, 3 * l);
    walk(true, [&](std::int32_t, const double* x, const std::int32_t*) {
      if (ipart + 1 > pm_parameters.npartmax) too_many_particles(ipart + 1);
      ++ipart;
      for (int d = 1; d <= ndim; ++d) q.xp(ipart, d) = x[d - 1];
      q.mp(ipart) = mass;
    });
    // Every process comes here for every level with cubes: grids beyond the
    // cubes end the run in order, named by the first process that has some.
    std::string outside;
    if (own.ngrid > 0 &&
        (i1min < 1 || i1max > n1 || i2min < 1 || i2max > n2 || i3min < 1 || i3max > n3))
      outside = free_line("Some grid are outside initial conditions sub-volume") + "\n" +
                free_line("for ilevel=", l) + "\n" + free_line(i1min, i1max) + "\n" + free_line(i2min, i2max) +
                "\n" + free_line(i3min, i3max) + "\n" + free_line(n1, n2, n3);
    stop_if_found(outside);
    if (p.debug) log_all(free_line(a.myid, i1min, i1max, i2min, i2max, i3min, i3max));

    // Pass 2: the cube values of the box of cube cells under this process's
    // grids, one plane at a time.
    Array3<double> init_array, init_array_x;
    if (own.ngrid > 0) {
      init_array.resize(i1max - i1min + 1, i2max - i2min + 1, i3max - i3min + 1, i1min, i2min, i3min);
      init_array_x.resize(i1max - i1min + 1, i2max - i2min + 1, i3max - i3min + 1, i1min, i2min, i3min);
    }
    Array2<float> plane(n1, n2);
    auto read_cube = [&](const std::string& path, Array3<double>& dest) {
      GraficPlanes planes(path, n1, n2, n3, !ip.multiple, l);
      for (std::int32_t kk = 1; kk <= n3; ++kk) {
        if (p.debug && kk % 10 == 0) log(free_line("Reading plane ", kk));
        const std::int32_t k = planes.read(plane);
        if (own.ngrid == 0 || k < i3min || k > i3max) continue;
        for (std::int32_t i2 = i2min; i2 <= i2max; ++i2)
          for (std::int32_t i1 = i1min; i1 <= i1max; ++i1) dest(i1, i2, k) = plane(i1, i2);
      }
    };
    const char axes[3] = {'x', 'y', 'z'};
    for (int d = 1; d <= ndim; ++d) {
      const std::string vel = grafic_file_name(ip.initfile(l), std::string("velc") + axes[d - 1], ip.multiple, a.myid);
      bool read_pos = false;
      std::string pos;
      if (!ip.multiple) {
        pos = grafic_file_name(ip.initfile(l), std::string("posc") + axes[d - 1], false, a.myid);
        read_pos = input_present(pos);
        // Every process must agree, or the plane broadcasts would diverge.
        read_pos = allreduce_and(read_pos);
        if (read_pos) log(free_line("Reading file " + pos));
      }
      log(free_line("Reading file " + vel));
      read_cube(vel, init_array);
      if (read_pos) read_cube(pos, init_array_x);
      if (own.ngrid > 0) {
        double* v = init_array.data();
        for (long k = 0; k < init_array.size(); ++k) v[k] = (v[k] * (dx * ic.dfact(l) / ic.dxini(l))) / ic.vfact(l);
        double* w = init_array_x.data();
        if (read_pos)
          for (long k = 0; k < init_array_x.size(); ++k) w[k] = w[k] / a.boxlen_ini;
      }
      walk(false, [&](std::int32_t s, const double* x, const std::int32_t* ii) {
        const std::int32_t slot = first + s;
        q.vp(slot, d) = init_array(ii[0], ii[1], ii[2]);
        if (read_pos) {
          q.xp(slot, d) = x[d - 1] + init_array_x(ii[0], ii[1], ii[2]);
          from_pos[3 * slot + d - 1] = 1;
        }
      });
    }
    if (p.debug) log_all(free_line("npart=", ipart, "/", pm_parameters.npartmax, " for PE=", a.myid));
  }

  complete_grafic_particles(ipart, from_pos, level_start);
}

// One particle per line of the ASCII list, read by process 1 and broadcast
// in batches of nvector lines; each process keeps the particles it owns.
void ascii_branch() {
  const auto& a = amr_commons;
  const auto& p = amr_parameters;
  auto& q = pm_commons;
  std::int32_t ipart = 0;
  const std::string dir(trim(init_parameters.initfile(p.levelmin)));
  if (!dir.empty()) {
    const std::string name = dir + "/ic_part";
    std::optional<InputFile> in;
    // Process 1 alone reads the list; the fault it finds is broadcast, so
    // that every process ends the run in order. Collective.
    std::vector<std::string> fault;
    auto share_fault = [&]() {
      std::int32_t bad = fault.empty() ? 0 : 1;
      MPI_Bcast(&bad, 1, MPI_INT32_T, 0, MPI_COMM_WORLD);
      if (!bad) return;
      for (const std::string& line : fault) log(line);
      clean_stop(STOP_ERROR);
    };
    if (a.myid == 1) {
      in.emplace(name);
      if (in->missing()) {
        fault.push_back(free_line("File " + name + " does not exist"));
        // Grafic cubes read as an ASCII list: the format key was left out.
        std::error_code ec;
        if (std::filesystem::is_regular_file(grafic_file_name(dir, "deltab", init_parameters.multiple, 1), ec))
          fault.push_back(free_line("The directory holds grafic cubes: set filetype='grafic' in &init_params"));
      } else if (!in->is_open()) {
        fault.push_back(free_line("File " + name + " cannot be read: " + in->fault()));
      }
    }
    share_fault();
    std::int64_t line_no = 0;
    std::int32_t eof = 0;
    while (eof == 0) {
      VecPos xx{}, vv{};
      VecDbl mm{};
      VecInt ii{}, cc{};
      std::int32_t jpart = 0;
      if (a.myid == 1) {
        std::string line;
        while (jpart < nvector && in->read_line(line)) {
          ++line_no;
          std::string s = line;
          std::replace(s.begin(), s.end(), ',', ' ');
          // Seven numbers; what follows them on the line is ignored.
          double v[7];
          const int got = std::sscanf(s.c_str(), "%lf %lf %lf %lf %lf %lf %lf", &v[0], &v[1], &v[2], &v[3], &v[4],
                                      &v[5], &v[6]);
          if (got != 7 || line_no > 2147483647) {
            fault.push_back(free_line("Error reading file " + name + " at line", line_no));
            fault.push_back(free_line("A particle line holds seven numbers: x, y, z, vx, vy, vz, m"));
            break;
          }
          const double x0[3] = {v[0] + 0.5 * p.boxlen, v[1] + 0.5 * p.boxlen, v[2] + 0.5 * p.boxlen};
          const double v0[3] = {v[3], v[4], v[5]};
          const std::string motion = motion_fault(x0, v0, v[6]);
          if (!motion.empty()) {
            fault.push_back(free_line("The particle of line " + std::to_string(line_no) + " " + motion));
            fault.push_back(free_line("Found in file " + name + " by process " + std::to_string(a.myid)));
            break;
          }
          ++jpart;
          ii(jpart) = static_cast<std::int32_t>(line_no);
          for (int d = 1; d <= ndim; ++d) {
            xx(jpart, d) = v[d - 1] + 0.5 * p.boxlen;
            vv(jpart, d) = v[ndim + d - 1];
          }
          mm(jpart) = v[6];
        }
        if (fault.empty() && in->error())
          fault.push_back(free_line("Error reading file " + name + " at line", line_no + 1));
        if (jpart < nvector) eof = 1;
      }
      share_fault();
      MPI_Bcast(xx.v, nvector * ndim, MPI_DOUBLE, 0, MPI_COMM_WORLD);
      MPI_Bcast(vv.v, nvector * ndim, MPI_DOUBLE, 0, MPI_COMM_WORLD);
      MPI_Bcast(mm.data(), nvector, MPI_DOUBLE, 0, MPI_COMM_WORLD);
      MPI_Bcast(ii.data(), nvector, MPI_INT32_T, 0, MPI_COMM_WORLD);
      MPI_Bcast(&eof, 1, MPI_INT32_T, 0, MPI_COMM_WORLD);
      MPI_Bcast(&jpart, 1, MPI_INT32_T, 0, MPI_COMM_WORLD);
      if (jpart > 0) cmp_cpumap(xx, cc, jpart);
      for (int i = 1; i <= jpart; ++i) {
        if (cc(i) != a.myid) continue;
        if (ipart + 1 > pm_parameters.npartmax) too_many_particles(ipart + 1);
        ++ipart;
        for (int d = 1; d <= ndim; ++d) {
          q.xp(ipart, d) = xx(i, d);
          q.vp(ipart, d) = vv(i, d);
        }
        q.mp(ipart) = mm(i);
        q.levelp(ipart) = p.levelmin;
        q.idp(ipart) = ii(i);
      }
    }
  }
  q.npart = ipart;
  const std::int64_t total = allreduce<std::int64_t>(q.npart, MPI_SUM);
  if (p.debug) log_all(free_line("npart=", q.npart, "/", total));
}

}  // namespace

void init_part() {
  const auto& p = amr_parameters;
  const auto& ip = init_parameters;
  if (p.verbose) log(free_line("Entering init_part"));
  if (!pm_commons.xp.empty()) {
    if (p.verbose) log(free_line("Initial conditions already set"));
    return;
  }
  allocate_particles();
  if (p.nrestart > 0) {
    restart_branch();
  } else {
    const std::string filetype = p.cosmo ? std::string(trim(ip.filetype)) : "ascii";
    if (filetype == "grafic") {
      grafic_branch();
    } else if (filetype == "ascii") {
      ascii_branch();
    } else if (filetype == "gadget") {
      load_gadget();
    } else {
      log_all(free_line("Unsupported format file " + pad(ip.filetype, filetype_len)));
      clean_stop(STOP_ERROR);
    }
  }
}

}  // namespace korvel
