// What the run control calls in the gas solver: one include for the
// headers of those routines.
#pragma once

#include "hydro/backup_hydro.hpp"
#include "hydro/courant_fine.hpp"
#include "hydro/gas_refresh.hpp"
#include "hydro/godunov_fine.hpp"
#include "hydro/hydro_boundary.hpp"
#include "hydro/hydro_flag.hpp"
#include "hydro/init_flow.hpp"
#include "hydro/init_hydro.hpp"
#include "hydro/interpol_hydro.hpp"
#include "hydro/write_screen.hpp"
