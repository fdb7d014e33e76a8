// The GL presenter: the shared core's presenter record over the GL device.
// The device is made on the platform's context by the main thread, moved to
// the render thread while it runs, and taken back for the shutdown.
#include "render/gl/gl_presenter.h"

#include "render/core/setup.h"
#include "render/gl/gl_device.h"

namespace {

const rc_backend k_gl_backend{gl_device_open, gl_device_close, gl_device_attach};

}  // namespace

const render_presenter_ops* render_gl_presenter() { return rc_presenter(&k_gl_backend); }
