// The build's compiled online record. The hub's host and key are settings
// with no built-in value: a key in the program would be every copy's key.
#include "link/hub/online_cfg.h"

namespace {

constexpr online_cfg k_online_cfg = {
    nullptr,
    17266,
    nullptr,
    1,
    "no hub built in",
};

}  // namespace

const online_cfg* online_cfg_get() { return &k_online_cfg; }
