// The Direct3D 11 presenter: the shared core's presenter record over the
// Direct3D 11 device. The device may be used from any thread, one at a
// time, so it is not handed between threads.
#include "render/d3d11/d3d11_presenter.h"

#include "render/core/setup.h"
#include "render/d3d11/d3d11_device.h"

namespace {

const rc_backend k_d3d11_backend{d3d11_device_open, d3d11_device_close, nullptr};

}  // namespace

const render_presenter_ops* render_d3d11_presenter() { return rc_presenter(&k_d3d11_backend); }
