// A program's own header that happens to share a name with one of the engine's.
#pragma once

struct TOwnGeometry {
  int Sides = 6;
};
