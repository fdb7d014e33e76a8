// The nv file: the battery-backed RAM and the settings EEPROM kept across
// runs, and the link's boot snapshot of them.
#pragma once

void kaltorrecomp_load_nvram();
void kaltorrecomp_save_nvram();
void kaltorrecomp_link_snapshot();
