// The choice of output for a field's draw list, by the GPU switch.
#pragma once

struct r3d_drawlist_t;

// The field's output from a list, CPU and/or GPU by the GPU switch.
void render_any(const r3d_drawlist_t* list);
