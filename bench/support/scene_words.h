// The synthetic scene the scene benchmarks share, written into the words of
// culling RAM hi (from 0x800000): one root node listing 40 group nodes,
// each listing 25 of the objects (1,000 listings in all), and each object a
// translated LOD node whose list names two models, under one full-canvas
// viewport with its matrices and LOD table. With every LOD threshold and
// fade 0 both levels of an object are drawn, so a field gives 2,000 leaves.
#pragma once
#include <cstdint>

constexpr uint32_t k_bench_scene_groups = 40;

// Writes the scene with `objects` objects into hi, the 0x40000 words of
// culling RAM hi; answers the number of nodes (1 + groups + objects).
// Object o names the models at model_stride x 2o and model_stride x (2o + 1).
uint32_t bench_scene_put(uint32_t* hi, uint32_t objects, uint32_t model_stride = 1);
