// What the level step calls in the movie and light-cone writers: one include
// for the headers of those routines.
#pragma once

#include "movies/light_cone.hpp"
#include "movies/movie.hpp"
