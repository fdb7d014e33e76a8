// The HLSL compiler, loaded on first need. See d3d11_compile.h.
#include "render/d3d11/d3d11_compile.h"

#include <windows.h>
#include <d3dcompiler.h>

#include <atomic>
#include <mutex>
#include <string>

#include "runtime/core/log.h"

namespace {

using compile_fn = HRESULT(WINAPI*)(LPCVOID, SIZE_T, LPCSTR, const D3D_SHADER_MACRO*, ID3DInclude*, LPCSTR,
                                    LPCSTR, UINT, UINT, ID3DBlob**, ID3DBlob**);

constexpr UINT k_compile_flags = D3DCOMPILE_OPTIMIZATION_LEVEL3;

std::once_flag g_loaded;
compile_fn g_compile = nullptr;
std::atomic<int> g_test_missing{0};

// Only the system folder is searched, never the program's own or the
// current one, so that a library of that name put beside the program is
// not run.
compile_fn compiler() {
  if (g_test_missing.load()) return nullptr;
  std::call_once(g_loaded, [] {
    HMODULE library = LoadLibraryExA("d3dcompiler_47.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (!library) return;
    FARPROC entry = GetProcAddress(library, "D3DCompile");
    if (!entry) {
      FreeLibrary(library);
      return;
    }
    g_compile = reinterpret_cast<compile_fn>(reinterpret_cast<void*>(entry));
  });
  return g_compile;
}

// The compiler's message as one line: read by its size (wine's is not
// NUL-terminated), its lines trimmed and joined with "; ".
std::string message_of(ID3DBlob* errors) {
  std::string text;
  if (errors) text.assign(static_cast<const char*>(errors->GetBufferPointer()), errors->GetBufferSize());
  std::string joined, line;
  auto flush_line = [&] {
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.pop_back();
    if (!line.empty()) joined += (joined.empty() ? "" : "; ") + line;
    line.clear();
  };
  for (char c : text) {
    if (c == '\0') break;
    if (c == '\r' || c == '\n')
      flush_line();
    else
      line += c;
  }
  flush_line();
  return joined.empty() ? "compile failed" : joined;
}

}  // namespace

bool d3d11_compile(const char* source, const char* hlsl, uint64_t hlsl_bytes, const char* entry,
                   const char* profile, std::vector<uint8_t>* code) {
  code->clear();
  compile_fn compile = compiler();
  if (!compile) {
    kt_log_write("[d3d11] d3dcompiler_47.dll not found\n");
    return false;
  }
  ID3DBlob* made = nullptr;
  ID3DBlob* errors = nullptr;
  const HRESULT hr = compile(hlsl, SIZE_T(hlsl_bytes), source, nullptr, nullptr, entry, profile,
                             k_compile_flags, 0, &made, &errors);
  const bool compiled = SUCCEEDED(hr) && made && made->GetBufferSize() > 0;
  if (compiled) {
    const uint8_t* bytes = static_cast<const uint8_t*>(made->GetBufferPointer());
    code->assign(bytes, bytes + made->GetBufferSize());
  } else {
    kt_log_write("[d3d11] %s %s: %s\n", source, entry, message_of(errors).c_str());
  }
  if (made) made->Release();
  if (errors) errors->Release();
  return compiled;
}

void d3d11_compile_test_missing(int on) { g_test_missing.store(on ? 1 : 0); }
