#pragma once

// The three components of a curl term at a cell's nodes, each the first quotient minus the second
// (see Cell::curlH and Cell::curlE). The material classes' updates take it as given, so that the
// cell objects, which reach their neighbours through links, and the array engine, which reaches
// them by index, share the arithmetic that follows.
struct Curl {
    double x, y, z;
};

// The curl term of one cell from its six differences: component c is a[c] / sa[c] - b[c] / sb[c].
// The six divisions are done as one vector division: each lane is rounded exactly as the scalar
// division would be, so the results are the same bit for bit, at a sixth of the cost. (Eight
// doubles as one vector: one instruction where the target has 512-bit vectors, several narrower
// ones elsewhere; lanes 3 and 7 are padding.)
inline Curl curlOfDifferences(double a0, double a1, double a2, double b0, double b1, double b2,
                              double sa0, double sa1, double sa2, double sb0, double sb1,
                              double sb2) {
    using Lanes = double __attribute__((vector_size(8 * sizeof(double))));
    const Lanes diff = {a0, a1, a2, 0.0, b0, b1, b2, 0.0};
    const Lanes q = diff / Lanes{sa0, sa1, sa2, 1.0, sb0, sb1, sb2, 1.0};
    return {q[0] - q[4], q[1] - q[5], q[2] - q[6]};
}
