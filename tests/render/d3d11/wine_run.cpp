// The Windows test programs' start and hidden window. See wine_run.h.
#include "tests/render/d3d11/wine_run.h"

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <set>
#include <string>

namespace kt_test::wine {

namespace {

// Prints the failing result line itself, since the program never gets back to its own. Output is
// flushed by hand because ExitProcess skips the C runtime's normal exit, which could lose buffered
// lines.
LONG WINAPI report_crash(EXCEPTION_POINTERS* fault) {
  std::printf("CRASH: exception %08lX at %p\nRESULT: FAIL\n",
              static_cast<unsigned long>(fault->ExceptionRecord->ExceptionCode),
              fault->ExceptionRecord->ExceptionAddress);
  std::fflush(stdout);
  ExitProcess(1);
}

}  // namespace

void run_begin() {
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
  SetUnhandledExceptionFilter(report_crash);
  _setmode(_fileno(stdout), _O_BINARY);
}

HWND hidden_window(const char* class_name, int width, int height) {
  static std::set<std::string> registered;
  const HINSTANCE instance = GetModuleHandleA(nullptr);
  // True only the first time a name is seen; registering the same class again would fail. The set
  // has no lock, so windows are to be made from one thread at a time.
  if (registered.insert(class_name).second) {
    WNDCLASSA wc{};
    wc.lpfnWndProc = DefWindowProcA;
    wc.hInstance = instance;
    wc.lpszClassName = class_name;
    RegisterClassA(&wc);
  }
  return CreateWindowExA(0, class_name, class_name, WS_POPUP, 0, 0, width, height, nullptr, nullptr, instance,
                         nullptr);
}

}  // namespace kt_test::wine
