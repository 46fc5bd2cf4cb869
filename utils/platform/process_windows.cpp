// Process set-up on Windows.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <initializer_list>

#include "utils/platform/process.hpp"

namespace corvix::platform {

void PrepareStandardStreams() {
  for (const DWORD which : {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
    HANDLE h = ::GetStdHandle(which);
    if (h == nullptr || h == INVALID_HANDLE_VALUE) continue;
    // A parent may hand down a handle value that is open nowhere in this
    // process; the next file opened could get that very value. (GetFileType
    // also knows the console handles of older systems.)
    DWORD flags = 0;
    if (::GetHandleInformation(h, &flags)) continue;
    ::SetLastError(ERROR_SUCCESS);
    if (::GetFileType(h) == FILE_TYPE_UNKNOWN && ::GetLastError() == ERROR_INVALID_HANDLE) {
      ::SetStdHandle(which, nullptr);
    }
  }
}

bool StandardStreamWasClosed(int) { return false; }

void IgnoreBrokenPipe() {}

void IgnoreFileSizeLimit() {}

bool WriteSignalsIgnored() { return true; }

void KeepFreedMemory() {}

}  // namespace corvix::platform
