// Analysis of the clumps that sink formation reads: the trimming of clumps to
// their cores, the virial budget of every clump (kinetic, thermal and
// gravitational terms, the pressure on its surface), the gas mass near its
// peak, and whether it contracts along its three principal axes.
//
// They work on the clump state that a clump-finder run left alive
// (clump_finder(false, true)): the test cells, the labels in flag2 (global
// peak ids, 0 elsewhere) and the per-peak arrays of clfind_commons. The
// totals end in the owners' slots 1..npeaks; ghost slots keep at most this
// process's part. Collective unless said otherwise.
#pragma once

#include <cstdint>

#include "amr/vectors.hpp"
#include "clumps/cell_lookup.hpp"
#include "util/farray.hpp"

namespace korvel {

using Mat3 = FArray2<double, 3, 3>;

// Takes out of its clump (label set to 0) every test cell whose centre lies
// farther than ir_cloud finest cells (over aexp) from its peak; a cell at
// exactly that distance stays. Ghost cells then carry the trimmed labels.
void trim_clumps();

// Surface pressure term of every clump (psurf), then the second moments, the
// mass within 4 finest cells of the peak (clump_mass4), the virial terms,
// the inertia tensor with its rate of change and the contraction test
// (contracting); with clinfo (and sink on, smbh off) the table of the terms.
void compute_clump_properties_round2();

// Sum over the faces between a cell of a clump and a cell outside it of the
// mean pressure of the two, times the face area, times the lever from the
// clump's centre of mass along the outward normal: psurf on the owners
// (magpsurf, magtsurf: no magnetic field, 0).
void surface_int();
// The face terms of np <= 32 test cells of the level of geo added to the
// slots of their clumps (own or ghost). Local.
void surface_int_np(const VecInt& ind_cell, int np, const LevelGeometry& geo);

// Cyclic Jacobi rotations with a threshold on the symmetric matrix a until
// the sum of squares of its off-diagonal elements is at most err2: a is left
// near diagonal (its diagonal the eigenvalues), x holds the accumulated
// rotation (its columns the eigenvectors). Local.
void jacobi(Mat3& a, Mat3& x, double err2);

}  // namespace korvel
