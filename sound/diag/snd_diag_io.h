// Between the diagnostics' two sources: the switch-driven actions (byte
// injection, dumps, the DSP capture) that the hashes' source calls.
#pragma once
#include <cstdint>

// The guest fields the injection has counted, saved with the hashes.
uint64_t snd_inject_count();
void snd_inject_count_set(uint64_t count);
// At the start of board field `field`: the DSP capture and the RAM dump
// armed for it.
void snd_diag_field_switches(uint64_t field);
// "KT_SND_DSPDUMP": both chips' registers written out.
void snd_dsp_dump();
void snd_diag_switches_reset();
