// JTAG chain of the R3D board, bit-banged by the game through the system
// control port (k_sysctl_jtag_port write, k_sysctl_jtag_tdo read at bit 29).
//
// One TAP controller drives a chain of ten test access ports, or seventeen
// in the board's second form. Each has an instruction register, an
// identification register (or none), a bypass bit, a 32-bit mode-word
// register and a slice of one common boundary-scan register; a net table
// wires boundary cells to the cells that drive them, so a sample or
// external-test scan reads back what another chip drives. The seven devices
// of the second form have no boundary cells: their boundary instructions
// select a one-bit bypass. Mode words the game shifts in are published for
// the scene model.
//
// Chips with identification also carry test registers that reach their
// memories: address and data registers of the culling memory, the texture
// units and the depth and video memories, and the polygon chip's memory
// access, FIFO pointers and data, and video-ROM sum result. The culling and
// polygon memories are the bus model's; the others are kept by the chain
// and cleared by kt_jtag_init. The video-ROM sum engine always answers 0.
// Any other instruction selects a one-bit bypass.
//
// Main (guest) thread only.
#pragma once
#include <cstdint>

struct kt_state_stream;

// Mode word of each chip index (0-4) as last updated; read by the scene
// model, cleared by kt_jtag_init.
extern uint32_t kt_jtag_modeword[5];

// Sets the chain up for the board step: identification codes, the net table
// (steps up to 31; above, every cell is unwired), every device in its reset
// instruction, cells, latches and mode words cleared, TAP state, clock level
// and data-out 0. The chain's power-on in the device table does the same
// for the step last given here.
void kt_jtag_init(int board_step);
// Gives the step for the chain's next power-on without setting it up now.
void kt_jtag_set_board_step(int board_step);
// Gives the board form for the chain's next set-up (kt_jtag_init or
// power-on): 2 seventeen chips, anything else ten (the default).
void kt_jtag_set_configuration(int configuration);
// The form of the chain as set up, 1 or 2.
int kt_jtag_configuration();
// One write of the port byte: bit 7 active-low TAP reset, bit 6 clock,
// bit 5 data in, bit 2 TMS.
void kt_jtag_write(uint8_t byte);
// The data-out pin, 0 or 1.
int kt_jtag_tdo();

// Save-state blocks, in order: device records (480 bytes, 816 for the
// seventeen-chip form), TAP state (4),
// clock level (4), data-out (4), mode words (20), shift cells (1,546),
// update latches (1,546). A load that does not fit the chain is refused with
// a log line and changes nothing; a check pass refuses it the same way. The
// test registers' latches and the memories the chain keeps are not saved.
void jtag_state(kt_state_stream* s);
// For a state file that ends before the JTAG blocks: the TAP goes to
// Run-Test/Idle, everything else stays.
void jtag_state_absent();
