// The GL 4.5 back end: the device-operations record over OpenGL, and the
// presenter the platform starts on a window whose GL context it made. The
// shared core decides everything; this back end only carries it out.
#pragma once

#include "render/gl/gl_window.h"
#include "render/presenter.h"

// The presenter over the GL back end: its start takes the window record of
// gl_window.h.
const render_presenter_ops* render_gl_presenter();
