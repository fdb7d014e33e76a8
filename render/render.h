// Picture output: its public face. Each part has a header of its own, and
// a caller that needs one part includes that one:
//   field.h      the field's picture, composed and handed to the host
//   presenter.h  the presenter record the platform holds, and its rows
//   tilegen.h    the tile generator's 2D layers
//   tg_snap.h    the tile generator's snapshot check
//   r3d_soft.h   the software 3D rasterizer
#pragma once

#include "render/field.h"
#include "render/presenter.h"
#include "render/r3d_soft.h"
#include "render/tg_snap.h"
#include "render/tilegen.h"
