#include "PlanetData.h"
