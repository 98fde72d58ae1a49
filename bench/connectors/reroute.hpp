#pragma once
// The re-route frame after one shape moves: a world of 2,000 shapes and
// 1,000 bound elbow connectors, 20 of them bound to the shape that moves.
// Measured twice: the connector world system's whole frame (the program's
// path), and the 20 bound re-routes alone; each against every search walking
// the world on a twin board, whose connectors must come out the same.

#include <string>

namespace connectors_bench {

// --board FILE writes the board for the libavoid-js peer; without `twin` only
// the world system's frames run (for callgrind), unchecked.
int reroute_mode(const char* board_file = nullptr, bool twin = true);

}  // namespace connectors_bench
