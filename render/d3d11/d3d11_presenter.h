// The Direct3D 11 back end: the device-operations record over Direct3D 11,
// and the presenter the platform starts on a window. The shared core
// decides everything; this back end only carries it out.
#pragma once

#include "render/d3d11/d3d11_window.h"
#include "render/presenter.h"

// The presenter over the Direct3D 11 back end: its start takes the window
// record of d3d11_window.h.
const render_presenter_ops* render_d3d11_presenter();
