// The 3D board's rows in the device table (the status window, the trigger,
// the VROM texture port and the texture port) and its port into the device
// map (kt_r3d_port: the memory mode, the live memories, the sheet, DMA).
#pragma once

// Fits the rows and the port, before power-on: 0, or -1 as kt_device_fit
// and bus_fit_r3d refuse.
int r3d_fit_rows();
