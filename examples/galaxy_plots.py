#!/usr/bin/env python3
"""Pictures of a galaxy-formation run (examples/galaxy.sh), with numpy and
matplotlib (Debian: python3-numpy, python3-matplotlib; scripts/setup.sh
pictures installs them):

  galaxy_plots.py NAMELIST RUNDIR PICTUREDIR

writes into PICTUREDIR
- gas_stars.png: the gas surface density of the last snapshot projected
  along z (leaf cells summed over the line of sight on a grid of the finest
  cells, at most 512 per side) over its mean, with the stars and sinks on
  it;
- density_temperature.png: the gas mass of the last snapshot in bins of
  hydrogen density (H/cc) and temperature over the mean molecular weight
  (K), with the star-formation threshold at that time;
- star_formation_history.png: the comoving star-formation rate density
  (Msun / yr / Mpc^3) against redshift, from the birth times and birth
  masses of the stars of the last snapshot.
"""
import math
import os
import sys

import matplotlib
matplotlib.use('Agg')
import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import galaxy_check  # noqa: E402
import snapshot  # noqa: E402

MSUN = 1.989e33
YEAR = 3.15576e7
MPC = 3.085677581e24


def proper_time(a1, a2, info):
    """Proper time between expansion factors a1 < a2 in years: int da / (a H)."""
    om, ol, ok = info['omega_m'], info['omega_l'], info['omega_k']
    h0 = info['H0'] * 1e5 / MPC
    steps = 400
    dl = (math.log(a2) - math.log(a1)) / steps
    total = 0.0
    for s in range(steps):
        x = math.exp(math.log(a1) + (s + 0.5) * dl)
        total += dl / (h0 * math.sqrt(om / x ** 3 + ok / x ** 2 + ol))
    return total / YEAR


def gas_projection(cells, boxlen, npix):
    """Surface density (code units) on npix^2 pixels along z."""
    sigma = np.zeros((npix, npix))
    pix = boxlen / npix
    for lev, x, q in cells:
        dx = boxlen * 0.5 ** lev
        if dx >= pix:
            w = int(round(dx / pix))
            i0 = int(round((x[0] - 0.5 * dx) / pix))
            j0 = int(round((x[1] - 0.5 * dx) / pix))
            sigma[j0:j0 + w, i0:i0 + w] += q[0] * dx
        else:
            i = min(int(x[0] / pix), npix - 1)
            j = min(int(x[1] / pix), npix - 1)
            sigma[j, i] += q[0] * dx ** 3 / pix ** 2
    return sigma


def main():
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    nml = galaxy_check.namelist_values(sys.argv[1])
    run, pictures = sys.argv[2], sys.argv[3]
    os.makedirs(pictures, exist_ok=True)
    outs = galaxy_check.snapshots(run)
    last = outs[-1]
    info = snapshot.info(last)
    boxlen, aexp = info['boxlen'], info['aexp']
    h = info['H0'] / 100.0
    # Comoving box side in h^-1 Mpc.
    lbox = boxlen * info['unit_l'] / aexp / MPC * h
    cells = snapshot.leaf_cells(last)
    stars = galaxy_check.stars(last)
    sinks = galaxy_check.sinks(last)
    lmax = max(lev for lev, _, _ in cells)
    npix = min(2 ** lmax, 512)

    # Projected gas with the stars, over its own mean (the code's density
    # unit is the mean of all matter, omega_m / omega_b times that of gas).
    sigma = gas_projection(cells, boxlen, npix)
    sigma /= sigma.mean()
    fig, ax = plt.subplots(figsize=(6.4, 5.6))
    im = ax.imshow(np.log10(np.maximum(sigma, sigma[sigma > 0].min())), origin='lower',
                   extent=(0, lbox, 0, lbox), cmap='magma')
    fig.colorbar(im, ax=ax, label=r'$\log_{10}$ gas surface density / mean gas surface density')
    if stars:
        xs = np.array([s[1][0] for s in stars]) / boxlen * lbox
        ys = np.array([s[1][1] for s in stars]) / boxlen * lbox
        ax.scatter(xs, ys, s=14, c='cyan', marker='*', edgecolors='white', linewidths=0.3, label=f'{len(stars)} stars')
    if sinks:
        xs = np.array([s[1][0] for s in sinks]) / boxlen * lbox
        ys = np.array([s[1][1] for s in sinks]) / boxlen * lbox
        ax.scatter(xs, ys, s=40, facecolors='none', edgecolors='lime', linewidths=1.0, label=f'{len(sinks)} sinks')
    if stars or sinks:
        ax.legend(loc='upper right', fontsize=8)
    ax.set_xlabel(r'x ($h^{-1}$ comoving Mpc)')
    ax.set_ylabel(r'y ($h^{-1}$ comoving Mpc)')
    ax.set_title(f'gas and stars at z = {1.0 / aexp - 1.0:.2f}')
    fig.savefig(os.path.join(pictures, 'gas_stars.png'), dpi=120, bbox_inches='tight')
    plt.close(fig)

    # Density-temperature diagram, mass-weighted.
    scale_nh = galaxy_check.X / galaxy_check.MH * info['unit_d']
    scale_t2 = (info['unit_l'] / info['unit_t']) ** 2 * galaxy_check.MH / 1.38062e-16
    rho = np.array([q[0] for _, _, q in cells])
    p = np.array([q[4] for _, _, q in cells])
    mass = np.array([q[0] * (boxlen * 0.5 ** lev) ** 3 for lev, _, q in cells])
    nh = np.log10(rho * scale_nh)
    t2 = np.log10(np.maximum(p / rho * scale_t2, 1e-2))
    fig, ax = plt.subplots(figsize=(6.4, 5))
    hist, xe, ye = np.histogram2d(nh, t2, bins=120, weights=mass)
    frac = np.ma.masked_where(hist.T <= 0, np.log10(np.maximum(hist.T, 1e-300) / mass.sum()))
    im = ax.pcolormesh(xe, ye, frac, cmap='viridis')
    fig.colorbar(im, ax=ax, label=r'$\log_{10}$ gas mass fraction')
    ax.axvline(math.log10(galaxy_check.threshold(info, nml) * scale_nh), color='red', ls='--',
               label='star-formation threshold')
    ax.legend(loc='upper left', fontsize=8)
    ax.set_xlabel(r'$\log_{10}\, n_H$ (H/cm$^3$)')
    ax.set_ylabel(r'$\log_{10}\, T/\mu$ (K)')
    ax.set_title(f'gas at z = {1.0 / aexp - 1.0:.2f}')
    fig.savefig(os.path.join(pictures, 'density_temperature.png'), dpi=120, bbox_inches='tight')
    plt.close(fig)

    # Star-formation history: birth masses (from the formation events) at
    # the expansion factors of the stars' birth times, in bins of a.
    born = {}
    for out in outs[:-1]:
        for e in galaxy_check.star_events(out):
            if e['kind'] == 0:
                born[e['id']] = e['mass']
    expansion = galaxy_check.Expansion(info)
    births = [(ident, expansion.aexp(tp)) for ident, _, _, tp in stars]
    a_first = min((a for _, a in births), default=snapshot.info(outs[0])['aexp'])
    edges = np.linspace(0.95 * a_first, aexp, 16)
    formed = np.zeros(len(edges) - 1)
    for ident, a in births:
        k = min(max(np.searchsorted(edges, a) - 1, 0), len(formed) - 1)
        formed[k] += born.get(ident, 0.0)
    mass_unit = info['unit_d'] * info['unit_l'] ** 3 / MSUN            # Msun per code mass
    volume = (boxlen * info['unit_l'] / aexp / MPC) ** 3                # comoving Mpc^3
    dt = np.array([proper_time(edges[k], edges[k + 1], info) for k in range(len(formed))])
    sfrd = formed * mass_unit / dt / volume
    zc = 1.0 / (0.5 * (edges[1:] + edges[:-1])) - 1.0
    fig, ax = plt.subplots(figsize=(6.4, 4.5))
    ax.step(zc, np.maximum(sfrd, 1e-12), where='mid', color='navy')
    ax.set_yscale('log')
    ax.set_ylim(bottom=max(sfrd[sfrd > 0].min() / 3, 1e-8) if (sfrd > 0).any() else 1e-8)
    ax.invert_xaxis()
    ax.set_xlabel('redshift')
    ax.set_ylabel(r'SFR density (M$_\odot$ yr$^{-1}$ comoving Mpc$^{-3}$)')
    ax.set_title(f'star formation in a {lbox:.3g} $h^{{-1}}$ Mpc box')
    fig.savefig(os.path.join(pictures, 'star_formation_history.png'), dpi=120, bbox_inches='tight')
    plt.close(fig)
    print(f'pictures: {", ".join(sorted(f for f in os.listdir(pictures) if f.endswith(".png")))} in {pictures}')


if __name__ == '__main__':
    main()
