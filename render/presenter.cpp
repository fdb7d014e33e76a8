// The null presenter row, which never starts: a caller holds it where no
// GPU presenter runs, and the platform then presents through its own
// renderer. The GPU presenters are their back ends' (render/gl/).
#include "render/presenter.h"

#include "render/core/pacing.h"

namespace {

int null_start(render_native_window*, int, int) { return 0; }
void null_frame(const r3d_frame_t*, const uint32_t*, const uint32_t*, int, int, int, int, int) {}
void null_size(int, int) {}
void null_set_ui_layer(const uint32_t*, int, int, uint32_t) {}
void null_set_filters(int, int, int, int, int, int) {}
void null_shutdown() {}

const render_presenter_ops k_null_presenter = {
    .start = null_start,
    .frame = null_frame,
    .resize = null_size,
    .set_canvas = null_size,
    .set_internal = null_size,
    .set_ui_layer = null_set_ui_layer,
    .set_filters = null_set_filters,
    .shutdown = null_shutdown,
};

}  // namespace

const render_presenter_ops* render_presenter_null() { return &k_null_presenter; }

void render_set_display_hz(int hz) { rc_set_display_hz(hz); }

