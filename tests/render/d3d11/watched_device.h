// A device record that passes every call on to a back end's, and keeps
// what a test needs to see of it: the buffers, textures, targets and
// queries made and not released yet, so that a test can tell whether a
// set-up that failed, or a teardown, left anything behind (programs are
// not counted: they are the back end's to drop when it closes); and the
// picture each present showed. A swap chain's back buffer is undefined
// after a present (under wine it reads black), so the back buffer is read
// just before each present, and the record's read_back answers that
// picture.
#pragma once
#include <string>

#include "render/device.h"

namespace kt_test::wine {

// The watching record over the device (one at a time); it starts with
// nothing made and no picture presented.
const render_device_ops* watched_device(const render_device_ops* device);
// What is made and not released, as "buffer 3, texture 7"; empty for
// nothing.
std::string objects_left();

}  // namespace kt_test::wine
