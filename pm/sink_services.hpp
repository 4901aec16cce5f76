// What the level step, the particle code, gravity and the snapshot driver
// call in the sinks: one include for the headers of those routines. Every
// routine there is collective unless it says otherwise: every process calls
// it at the same point.
#pragma once

#include "pm/sink_acczone.hpp"
#include "pm/sink_clouds.hpp"
#include "pm/sink_create.hpp"
#include "pm/sink_files.hpp"
#include "pm/sink_forces.hpp"
#include "pm/sink_growth.hpp"
