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

// The status with which the system's own handler ends a process on these
// events.
constexpr UINT kControlCExit = 0xC000013A;  // STATUS_CONTROL_C_EXIT

BOOL WINAPI OnControl(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT: {
      // Ends the process as the system's handler would, with the lock held
      // so that the run cannot end first.
      const auto held = interrupt::RemoveAllListed();
      ::ExitProcess(kControlCExit);
    }
    default:
      return FALSE;
  }
}

}  // namespace

void RemoveListedOnInterrupt() { ::SetConsoleCtrlHandler(&OnControl, TRUE); }

}  // namespace corvix::platform
