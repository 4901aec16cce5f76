// What the level step calls in the movie and light-cone writers: one include
// for the headers of those routines.
#pragma once

#include "amr/light_cone.hpp"
#include "amr/movie.hpp"
