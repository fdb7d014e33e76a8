// The line-of-sight pass as the model decode hands it a model: the one call
// from the walk's model decode into the line of sight, whose pass
// (r3d_los_decode.cpp) tests the model's triangles against the ray instead
// of producing vertices.
#pragma once
#include <cstdint>

struct r3d_node_state_t;
struct r3d_work_t;

// The pass over the model at address with the node's matrix and state, in
// w's current viewport.
void r3d_los_decode(r3d_work_t* w, uint32_t address, const float matrix[16], r3d_node_state_t state);
