// The register front end's stand-in until the chips are modelled: what the
// board asks of the chips, answered by two silent chips.
#include "sound/snd_api.h"

#include <cstring>

namespace {

int g_ready;
snd_irq_fn g_irq;
snd_midi_out_fn g_midi_out;
snd_trace_fn g_trace;
// What a load gave each chip, handed back by the next save.
uint8_t g_chip_state[2][k_chip_state_bytes];
int g_refusals;

bool chip_ok(int chip) { return chip == 0 || chip == 1; }

}  // namespace

int snd_api_init(uint8_t* ram1, uint8_t* ram2, uint32_t ram_size, snd_irq_fn irq,
                 snd_midi_out_fn midi_out) {
  g_ready = ram1 && ram2 && ram_size > 0 ? 1 : 0;
  g_irq = irq;
  g_midi_out = midi_out;
  return g_ready;
}

int snd_api_ready() { return g_ready; }
void snd_api_set_trace(snd_trace_fn trace) { g_trace = trace; }
void snd_chip_sample(int, int32_t*, int32_t*) {}
void snd_chip_flush(int) {}

int snd_midi_in(uint8_t) {
  if (g_refusals > 0) {
    g_refusals--;
    return 0;
  }
  return 1;
}

uint32_t snd_chip_state_size(int) { return k_chip_state_bytes; }

void snd_chip_state_save(int chip, uint8_t* out) {
  if (chip_ok(chip)) std::memcpy(out, g_chip_state[chip], k_chip_state_bytes);
}

void snd_chip_state_load(int chip, const uint8_t* in) {
  if (chip_ok(chip)) std::memcpy(g_chip_state[chip], in, k_chip_state_bytes);
}

void snd_api_reset() {
  g_ready = 0;
  g_irq = nullptr;
  g_midi_out = nullptr;
  g_trace = nullptr;
  std::memset(g_chip_state, 0, sizeof g_chip_state);
  g_refusals = 0;
}

void snd_midi_refuse_for_test(int count) { g_refusals = count; }
