// Line of sight as the board's status window asks for it: the hook through
// which a provider (a record or replay of the answers) stands in for the
// scene model's own answer, and that answer, the four result words of the
// last flushed scene.
#pragma once
#include <cstdint>

// The number of line-of-sight result words the board answers.
constexpr uint32_t k_los_result_words = 4;

// A provider's answer for result word reg, with the user value it was
// installed with.
using r3d_los_fn = uint32_t (*)(void* user, uint32_t reg);

// Installs the provider (null: none, the scene model answers).
void r3d_api_set_los(r3d_los_fn fn, void* user);
// Result word reg: the provider's answer when one is installed, else
// r3d_los_reg's.
[[nodiscard]] uint32_t r3d_api_los(uint32_t reg);

// The scene model's own result word index (0-3; 0 for any other index).
[[nodiscard]] uint32_t r3d_los_reg(uint32_t index);

// Tests and start-up only: no provider installed.
void r3d_los_provider_reset();
