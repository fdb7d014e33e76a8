// Tests only: calls that see each of the game's hand-overs in the scene
// model's place, so a test of a game routine reads what it handed over.
#pragma once
#include <cstdint>

// Null (or a null entry) leaves the model's own.
struct r3d_api_recorder {
  void (*tex_gamma)(uint32_t table, const uint32_t* words, uint32_t count);
  void (*tex_send)(uint32_t header, const uint8_t* data, uint32_t bytes, int from_rom);
  void (*scene_block)(uint32_t kind, uint32_t position, const uint32_t* words, uint32_t count);
  // Whether textures go to the native sheet (null: they do).
  int (*tex_active)();
};
void r3d_api_set_recorder(const r3d_api_recorder* recorder);
