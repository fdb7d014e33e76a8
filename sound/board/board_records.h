// The sound board's records: the two halves of its UART (the board's and the
// guest's), the field record the board hands the mixer with its line events,
// and an entry of the music-cue ring. The two UART halves go into state
// files as they stand, so their layouts are pinned byte by byte.
#pragma once
#include <bit>
#include <cstddef>
#include <cstdint>

static_assert(std::endian::native == std::endian::little, "the UART halves are saved as host bytes");

// Every ring of the UART: indices run modulo its size; empty when read ==
// write, full when write + 1 == read, so it holds one byte less than its size.
constexpr uint32_t k_uart_ring_bytes = 256;

// The board's half of the UART and its per-board registers.
struct snd_board_side {
  uint32_t sample_bank;  // 0, or 0x800000 reduced modulo the sample ROM's size
  uint32_t irq_lines;    // bit n set while SSP 1 asserts level n (1..7)
  uint8_t command[k_uart_ring_bytes];  // from the guest, for SSP 1's MIDI input
  uint32_t command_read;
  uint32_t command_write;
  uint8_t reply[k_uart_ring_bytes];  // out of SSP 1's MIDI output, for the guest
  uint32_t reply_read;
  uint32_t reply_write;
  uint32_t pacing;  // samples since a byte was last offered, 0..13
  uint32_t reserved;
  uint64_t remainder;  // millionths of a sample carried into the next field
};
static_assert(sizeof(snd_board_side) == 552);
static_assert(offsetof(snd_board_side, irq_lines) == 4);
static_assert(offsetof(snd_board_side, command) == 8);
static_assert(offsetof(snd_board_side, command_read) == 264);
static_assert(offsetof(snd_board_side, command_write) == 268);
static_assert(offsetof(snd_board_side, reply) == 272);
static_assert(offsetof(snd_board_side, reply_read) == 528);
static_assert(offsetof(snd_board_side, reply_write) == 532);
static_assert(offsetof(snd_board_side, pacing) == 536);
static_assert(offsetof(snd_board_side, reserved) == 540);
static_assert(offsetof(snd_board_side, remainder) == 544);

// The guest's half of the UART.
struct snd_ppc_side {
  uint8_t transmit[k_uart_ring_bytes];  // written by the guest to the data register
  uint32_t transmit_read;
  uint32_t transmit_write;
  uint8_t receive[k_uart_ring_bytes];  // for the guest to read from the data register
  uint32_t receive_read;
  uint32_t receive_write;
  uint32_t tx_enable;  // the transmit interrupt: 0 or 1
};
static_assert(sizeof(snd_ppc_side) == 532);
static_assert(offsetof(snd_ppc_side, transmit_read) == 256);
static_assert(offsetof(snd_ppc_side, transmit_write) == 260);
static_assert(offsetof(snd_ppc_side, receive) == 264);
static_assert(offsetof(snd_ppc_side, receive_read) == 520);
static_assert(offsetof(snd_ppc_side, receive_write) == 524);
static_assert(offsetof(snd_ppc_side, tx_enable) == 528);

// ---- a field of board output ----

constexpr uint32_t k_field_samples_max = 1024;
constexpr uint32_t k_line_events_max = 256;

enum snd_line_kind : uint8_t {
  k_line_byte = 0,  // a command byte SSP 1's MIDI input accepted, for the DMB
  k_line_cue = 1,   // a music cue, for the custom soundtrack
};

// An event stamped with the sample of its field at which it happens.
struct snd_line_event {
  uint16_t sample;
  uint8_t kind;      // snd_line_kind
  uint8_t byte;      // the command byte (kind 0)
  uint32_t command;  // the 24-bit cue (kind 1, else 0)
  uint32_t flag;     // the soundtrack flag stamped on the cue (kind 1, else 0)
};
static_assert(sizeof(snd_line_event) == 12);

// The diagnostics' hash events of a field; empty while hashing is off.
struct snd_hash_event;
struct snd_hash_events {
  uint64_t count;
  uint64_t capacity;
  snd_hash_event* entries;
};

// One field of the board's output: both chips' stereo pairs by sample and
// the line events in the order the board made them. The mixer empties the
// events when it has mixed the field, so the record can be filled again.
struct snd_field_record {
  uint32_t samples;  // at most k_field_samples_max
  int32_t ssp1[k_field_samples_max][2];
  int32_t ssp2[k_field_samples_max][2];
  uint32_t event_count;  // at most k_line_events_max
  snd_line_event events[k_line_events_max];
  snd_hash_events hash;
};

// ---- the music-cue ring ----

constexpr uint32_t k_cue_ring_entries = 64;

// A complete sound command the custom soundtrack reacts to, waiting until
// the board has moved its last byte into SSP 1.
struct snd_cue_entry {
  uint32_t command;  // the low 24 bits of the command word
  uint64_t stamp;    // the guest's byte count when it was announced
  uint32_t flag;     // the soundtrack option at that moment
};
