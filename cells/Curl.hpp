#pragma once

// The three components of a curl term at a cell's nodes, each the first quotient minus the second
// (see Cell::curlH and Cell::curlE). The material classes' updates take it as given, so that the
// cell objects, which reach their neighbours through links, and the array engine, which reaches
// them by index, share the arithmetic that follows.
struct Curl {
    double x, y, z;
};
