// What the Direct3D 9 back end and the D9 core take from the scene model,
// the tile generator and the runtime's accounting, as the Windows test
// gives them (the log, the clock and the field count come from the
// Direct3D 11 test's stand-ins): no build worker, no meshes, no texture
// sheet, no reservation, and the accounting of device memory kept, so
// that the test sees every byte booked at start-up booked out again.
#pragma once
#include <cstdint>

namespace kt_test::wine {

// The device memory booked (kt_mem_phys_) and not yet booked out, over
// every label, and the number of labels whose sum is not 0.
[[nodiscard]] int64_t mem_phys_booked();
[[nodiscard]] int mem_phys_labels_open();
// The vertex limit the back end last told the scene model.
[[nodiscard]] uint32_t vert_limit_told();

}  // namespace kt_test::wine
