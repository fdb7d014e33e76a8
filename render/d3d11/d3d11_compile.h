// The HLSL compiler of the Direct3D 11 back end: D3DCompile from
// d3dcompiler_47.dll, loaded from the system folder when it is first needed
// and kept, so that a build whose programs are precompiled runs where the
// library is missing.
#pragma once
#include <cstdint>
#include <vector>

// Compiles the text's entry point for the profile (optimisation level 3,
// no macros, no includes): true with its code, or false with a
// "[d3d11] ..." line (the compiler's message under the source's name and
// the entry point, or that the library is missing).
bool d3d11_compile(const char* source, const char* hlsl, uint64_t hlsl_bytes, const char* entry,
                   const char* profile, std::vector<uint8_t>* code);

// Tests only: while on is 1 the compiler is missing, as if the library were
// not installed (every compile fails with its log line).
void d3d11_compile_test_missing(int on);
