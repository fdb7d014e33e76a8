// The draw list between a walk of the display lists and the pixels: the
// field's viewports and, for every model to draw, a leaf with its viewport,
// model, colour table, node path, matrix and node state. The walk records
// one while its recording flag is set; the CPU path turns a list into
// vertices and batches, and the choice of output (r3d_output.h) picks the
// CPU path or the GPU frame by the GPU switch.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "r3d/walk/r3d_work.h"

// A viewport of the list: its node's address, its record, its lighting
// values and the first three rows of its camera matrix.
struct r3d_dl_vp_t {
  uint32_t address;
  r3d_vp_t record;
  r3d_lighting_t light;
  float camera[3][4];
};

// A model to draw.
struct r3d_dl_leaf_t {
  uint32_t viewport;     // index of the viewport item (and record)
  uint32_t model;        // model address in polygon RAM or VROM
  uint32_t ctab;         // the colour-table base when the leaf was made
  uint32_t path_offset;  // the leaf's first word in the path words
  uint32_t path_length;  // 0..96
  float matrix[16];      // model-view, row-major, translation in the fourth column
  r3d_node_state_t state;
  uint64_t identity;  // 0: none (always for the walk's leaves)
  uint32_t snap;      // non-zero: not blended between fields
  uint64_t owner;     // the owning identity along the path; 0 for the walk's
};

struct r3d_drawlist_t {
  r3d_dl_vp_t* viewports;
  uint32_t viewport_count;  // at most 64
  r3d_dl_leaf_t* leaves;
  uint32_t leaf_count;
  uint32_t* path_words;  // node addresses, shared by all leaves
  uint32_t path_word_count;
  uint32_t final_ctab;  // the colour-table base at the end of the scene
};

// The walk's draw list.
r3d_drawlist_t* r3d_sc_walk_drawlist();
// Empties the walk's list (its three counts to 0); its arrays stay.
void r3d_dl_clear();

// The walk's model hook: decodes the model at once, or while the work
// state records, appends a leaf to the walk's list (null when it cannot).
r3d_dl_leaf_t* draw_model(uint32_t model, const float matrix[16], r3d_node_state_t state);
// Appends a viewport item to the walk's list for the record the current
// viewport added, with the work state's lighting values and the camera.
void r3d_dl_add_viewport(uint32_t address, const float camera[16]);

// CPU vertices and batches for the whole list; answers its final
// colour-table base.
uint32_t render_drawlist(const r3d_drawlist_t* list);
uint32_t r3d_sc_render(const r3d_drawlist_t* list);

// The model decoder's entry: the model's vertices and batches into the work
// state.
void draw_model_impl(uint32_t model, const float matrix[16], r3d_node_state_t state);

// Threads for render_drawlist: a runner calls job(context, part) once for
// every part in [0, parts), on the calling thread and its own, and returns
// when every part is done. With a runner of more than one thread set, a
// long list is cut into runs of leaves, one a part, each drawn into a work
// state of its own; the runs are then joined in order, so the vertices and
// batches are those of the leaves drawn one after the other. The owner of
// the threads sets its runner while they run and clears it (null) before
// they stop; the runner serves only the thread that set it (the builds of
// any other thread draw their lists alone).
using r3d_dl_job_fn = void (*)(void* context, int part);
using r3d_dl_runner_fn = void (*)(r3d_dl_job_fn job, void* context, int parts);
void r3d_dl_set_runner(r3d_dl_runner_fn runner, int threads);

// ---- the GPU switch ----

// KT_R3D_GPU as read once: 1 with *value its number when it is set (0
// never a GPU frame, 1 a GPU frame, 2 CPU batches and a GPU frame compared
// with them), 0 when it is unset.
int r3d_gpu_env(int* value);
// The switch in force: the value read when it is 0..2, else 1 while a GPU
// back end is enabled and 0 without one.
[[nodiscard]] int r3d_gpu_switch();
// A GPU back end says whether it takes GPU frames.
void r3d_gpu_enable(int on);
[[nodiscard]] int r3d_gpu_backend();

// ---- growing arrays ----

// The reallocation with which the build's growing arrays (the draw list's
// and the final batch array) grow, and how many it has made, failed or not.
void* r3d_dl_grow(void* old, size_t bytes);
[[nodiscard]] uint64_t r3d_dl_allocs();

// Gives *array room for new_capacity elements. When it cannot, the array is
// freed and both its count and capacity become 0.
template <class T>
bool r3d_dl_resize(T** array, uint32_t* count, uint32_t* capacity, uint64_t new_capacity) {
  void* grown = new_capacity <= UINT32_MAX ? r3d_dl_grow(*array, new_capacity * sizeof(T)) : nullptr;
  if (!grown) {
    std::free(*array);
    *array = nullptr;
    *count = 0;
    *capacity = 0;
    return false;
  }
  *array = static_cast<T*>(grown);
  *capacity = uint32_t(new_capacity);
  return true;
}

// Room for need elements, the capacity doubling from first.
template <class T>
bool r3d_dl_room(T** array, uint32_t* count, uint32_t* capacity, uint64_t need, uint32_t first) {
  if (need <= *capacity) return true;
  uint64_t grown = *capacity ? *capacity : first;
  while (grown < need) grown *= 2;
  return r3d_dl_resize(array, count, capacity, grown);
}

// ---- tests, benchmarks and start-up ----

// Tests only: the model decoder the list hands its models to (null: the
// real one).
using r3d_model_decoder_fn = void (*)(uint32_t model, const float matrix[16], r3d_node_state_t state);
void r3d_dl_test_decoder(r3d_model_decoder_fn decoder);
// Tests and start-up only: the walk's list freed and empty, the GPU switch
// forgotten, no back end, the hooks removed.
void r3d_drawlist_reset();
