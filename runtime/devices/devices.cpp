// Device table: the rows in their order, and the walks over them that
// power-on and the device report make.
#include "runtime/devices/device.h"

#define KT_DEVICE_ROW(row) &k_dev_##row,
constinit const kt_device* const kt_device_table[k_device_count] = {KT_DEVICE_TABLE(KT_DEVICE_ROW)};
#undef KT_DEVICE_ROW

uint32_t kt_device_read_zero(uint32_t, int, int) { return 0; }

void kt_devices_reset() {
  for (const kt_device* d : kt_device_table) {
    if (d->reset != nullptr) d->reset();
  }
}

void kt_devices_report() {
  for (const kt_device* d : kt_device_table) {
    if (d->report != nullptr) d->report();
  }
}

void kt_state_devices(kt_state_stream* s, kt_state_part part) {
  for (const kt_device* d : kt_device_table) {
    if (d->state != nullptr) d->state(s, part);
  }
}
