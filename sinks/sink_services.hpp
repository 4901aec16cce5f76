// What the level step, gravity and the snapshot driver call in the sinks:
// one include for the headers of those routines. Every routine there is
// collective unless it says otherwise: every process calls it at the same
// point.
#pragma once

#include "sinks/sink_acczone.hpp"
#include "sinks/sink_clouds.hpp"
#include "sinks/sink_create.hpp"
#include "sinks/sink_files.hpp"
#include "sinks/sink_forces.hpp"
#include "sinks/sink_growth.hpp"
