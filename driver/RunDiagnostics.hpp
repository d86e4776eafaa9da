#pragma once

#include <utility>
#include <vector>

#include "world/WorldRoles.hpp"

class World3D;
class ArrayPlan;

// Has the per-cell warnings of warnAboutStability look at world's cells as each chunk is made
// (World3D::buildInChunks), for a world whose cells are made in chunks: call before they are.
void noteCellWarningsAsMade(World3D& world);

// Warnings about a run that may diverge. They go to standard error, so that standard output keeps
// the program's log as it is.
class RunDiagnostics {
public:
    struct NamedWorld {
        const WorldRole& role;
        const World3D* world;
        const ArrayPlan* plan;  // holds the world's fields when its time loop runs on arrays
    };

    explicit RunDiagnostics(std::vector<NamedWorld> worlds) : worlds_(std::move(worlds)) {}

    // Before the time loop: a time step above the grid's stability limit, and in each world the
    // Lorentz poles whose resonance the time step cannot follow (oscillator * delT >= 2) and the
    // dielectric cells whose epsr is below zero.
    void warnAboutStability() const;

    // Looks at every field of every grid cell; the first value that is not finite gets one
    // warning naming its world, component, cell, class and step. Once one is reported, later calls
    // do nothing.
    void checkFinite();

private:
    std::vector<NamedWorld> worlds_;
    bool reported_ = false;
};
