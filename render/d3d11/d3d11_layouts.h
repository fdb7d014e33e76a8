// The vertex layouts of the device record as Direct3D 11 input elements,
// and the check of a layout against a vertex program's input signature,
// read from the program's code (the DXBC container the compiler makes).
// Pure functions over bytes: the device makes its input layouts from these
// tables and refuses a pair before Direct3D is asked.
#pragma once
#include <cstdint>

#include "render/device.h"

// One element of a layout: the semantic the program reads it by, where the
// stream holds it and what it is (float32 or uint32 components).
struct d3d11_element {
  const char* semantic;
  uint32_t semantic_index;
  uint32_t stream;  // 1: the instance stream, stepped once per instance
  uint32_t components;
  bool integer;
  uint32_t offset;
};

struct d3d11_layout_table {
  const d3d11_element* elements;
  int count;
  uint64_t stream_bytes[2];  // the bytes of one element that the layout reads, per stream
};

// The 64-byte CPU vertex; the 88-byte mesh vertex with the 80-byte
// instance; no elements for k_rd_layout_none (and any other value).
d3d11_layout_table d3d11_layout_of(rd_layout layout);

// 1 when the bytes are one DXBC container whose chunks lie inside it.
int d3d11_code_is_container(const uint8_t* code, uint64_t bytes);

// 1 when every input of the vertex program's signature that is not a
// system value (the vertex or instance index) is an element of the layout
// with the same semantic and index, the same base type (float32 or
// uint32) and as many components; 0 when one is not, or the code holds no
// input signature that can be read.
int d3d11_inputs_supplied(const uint8_t* code, uint64_t bytes, rd_layout layout);
