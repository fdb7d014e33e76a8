// The register front end: the one way into the two SSP chips. The board
// creates them here, runs them once a sample, feeds SSP 1's MIDI input and
// saves and loads them; chip 0 is SSP 1, chip 1 SSP 2.
//
// Until the chips are modelled this is a stand-in with the front end's
// calls: the chips exist once created, make silence, keep their saved state
// as bytes, and SSP 1's MIDI input takes every byte unless a test has it
// refuse some.
#pragma once
#include <cstdint>

// SSP 1 raises (raised nonzero) or drops an interrupt level.
using snd_irq_fn = void (*)(int level, int raised);
// SSP 1 sends a byte out of its MIDI output.
using snd_midi_out_fn = void (*)(uint8_t byte);
// Sees every register write as it is applied.
using snd_trace_fn = void (*)(int chip, uint32_t address, uint32_t value, uint32_t mask);

constexpr uint32_t k_chip_state_bytes = 7008;

// Creates SSP 1 over RAM 1 with both callbacks and SSP 2 over RAM 2 with
// none: 1 when both exist (ready), else 0.
int snd_api_init(uint8_t* ram1, uint8_t* ram2, uint32_t ram_size, snd_irq_fn irq,
                 snd_midi_out_fn midi_out);
int snd_api_ready();
void snd_api_set_trace(snd_trace_fn trace);
// Adds the chip's output for one sample into the pair.
void snd_chip_sample(int chip, int32_t* left, int32_t* right);
// Runs the chip's pending effect passes at the field's end.
void snd_chip_flush(int chip);
// Offers a byte to SSP 1's MIDI input: 1 taken, 0 its FIFO full.
int snd_midi_in(uint8_t byte);
// The chip's saved form: k_chip_state_bytes, into or out of the buffer.
uint32_t snd_chip_state_size(int chip);
void snd_chip_state_save(int chip, uint8_t* out);
void snd_chip_state_load(int chip, const uint8_t* in);

// Tests and start-up only: no chips, no callbacks, no trace.
void snd_api_reset();
// Tests only: SSP 1's MIDI input refuses the next count bytes offered.
void snd_midi_refuse_for_test(int count);
