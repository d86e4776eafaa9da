#pragma once

// The run's three worlds as one table: each world's role in messages, the MAT-file variable of its
// object map (its probes are that name with "_outputIndices") and its probe file.
struct WorldRole {
    const char* role;
    const char* mapName;
    const char* outFile;
};

inline constexpr WorldRole kLayerWorld{"layer", "objectMap2DLayer", "layer.out"};
inline constexpr WorldRole kWireWorld{"wire", "objectMap2DWire", "wire.out"};
inline constexpr WorldRole kAntennaWorld{"antenna", "objectMap3D", "antenna.out"};
