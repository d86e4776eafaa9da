#include "world/World2D.hpp"

World2D::~World2D() = default;
