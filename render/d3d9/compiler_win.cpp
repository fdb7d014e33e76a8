// The HLSL compiler as the Direct3D 9 back end has it on Windows: the
// compiler library loaded on first need from the system folder alone (a
// library of that name beside the program or in the current folder is
// never run), D3DCompile with the row's macro defined to "1", no include
// handler and flags 0. Built into the Windows back end only.
#ifdef _WIN32
#include <windows.h>
#include <d3dcompiler.h>

#include <string>

#include "render/d3d9/backend.h"

namespace {

using compile_fn = HRESULT(WINAPI*)(LPCVOID, SIZE_T, LPCSTR, const D3D_SHADER_MACRO*, ID3DInclude*, LPCSTR,
                                    LPCSTR, UINT, UINT, ID3DBlob**, ID3DBlob**);

compile_fn g_compile = nullptr;
int g_tried = 0;
ID3DBlob* g_code = nullptr;
std::string g_message;

int load_compiler() {
  if (!g_tried) {
    g_tried = 1;
    g_compile = reinterpret_cast<compile_fn>(d3d9_compiler_entry("D3DCompile"));
  }
  return g_compile != nullptr;
}

int32_t compile_row(const char* text, uint32_t length, const char* source_name, const char* macro, const char* entry,
                    const char* profile, const uint8_t** code, uint32_t* bytes, const char** message) {
  if (g_code) g_code->Release();
  g_code = nullptr;
  g_message.clear();
  const D3D_SHADER_MACRO macros[2] = {{macro, "1"}, {nullptr, nullptr}};
  ID3DBlob* errors = nullptr;
  const HRESULT hr = g_compile(text, SIZE_T(length), source_name, macros, nullptr, entry, profile, 0, 0, &g_code,
                               &errors);
  if (errors) {
    // Read by its size: the message need not end in a NUL.
    g_message.assign(static_cast<const char*>(errors->GetBufferPointer()), errors->GetBufferSize());
    while (!g_message.empty() && g_message.back() == '\0') g_message.pop_back();
    errors->Release();
  }
  *message = g_message.empty() ? nullptr : g_message.c_str();
  if (FAILED(hr) || !g_code) return int32_t(hr ? hr : E_FAIL);
  *code = static_cast<const uint8_t*>(g_code->GetBufferPointer());
  *bytes = uint32_t(g_code->GetBufferSize());
  return 0;
}

const d3d9_compiler_t k_system = {load_compiler, compile_row, "D3DCompile"};

}  // namespace

void* d3d9_compiler_entry(const char* name) {
  static HMODULE library = LoadLibraryExW(L"d3dcompiler_47.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  FARPROC entry = library ? GetProcAddress(library, name) : nullptr;
  return reinterpret_cast<void*>(entry);
}

const d3d9_compiler_t* d3d9_compiler_system() { return &k_system; }
#endif
