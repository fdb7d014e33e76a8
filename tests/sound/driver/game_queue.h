// The game's side of the sound UART for the driver's end-to-end tests: its
// sound-command queue with the transmit interrupt taken for real. Kept in
// a source of its own, apart from the driver's memory map, which names a
// constant of the game's map for a cell of its own.
#pragma once
#include <cstdint>

namespace kt_test {

// The queue as at start-up, the registry frozen, and the UART's transmit
// interrupt let through: the mask byte, the controller's enable and
// MSR[EE]. The decrementer is set far off, since no program serves it.
void game_queue_up();
// The queue as at start-up again.
void game_queue_down();
// Queues the command and lets guest time run until the interrupt has sent
// its last byte, within a guest tenth of a second: whether it did.
bool game_queue_send(uint32_t command);

}  // namespace kt_test
