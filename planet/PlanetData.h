#pragma once
#include "Geometry.h"
