// Interrupts on Windows: console control events reach a handler on a thread
// that the system starts for them.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include "utils/platform/interrupt.hpp"
#include "utils/platform/interrupt_common.hpp"

namespace corvix::platform {

namespace {

BOOL WINAPI OnControl(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
      interrupt::RemoveAllListed();
      break;
    default:
      break;
  }
  // Not handled: the next handler, in the end the system's, ends the
  // process as the event would have.
  return FALSE;
}

}  // namespace

void RemoveListedOnInterrupt() { ::SetConsoleCtrlHandler(&OnControl, TRUE); }

}  // namespace corvix::platform
