// Path texts: cleaning, joining, directory and extension.
//
// Paths are UTF-8 texts in the platform's form. On Windows a backslash
// separates and a forward slash is accepted too; a cleaned Windows path uses
// backslashes only and keeps its volume name ("C:", "\\host\share"). The
// *As variants take the style explicitly so both can be checked anywhere.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace corvix::platform {

enum class PathStyle : unsigned char { kPosix, kWindows };

#if defined(_WIN32)
inline constexpr PathStyle kPathStyle = PathStyle::kWindows;
inline constexpr char kSeparator = '\\';
#else
inline constexpr PathStyle kPathStyle = PathStyle::kPosix;
inline constexpr char kSeparator = '/';
#endif

bool IsSeparator(char c, PathStyle style = kPathStyle);

// The length of the leading volume name ("C:", "\\host\share"); 0 on POSIX.
std::size_t VolumeNameLength(std::string_view path, PathStyle style = kPathStyle);

// The shortest lexically equal path: doubled separators and "." elements
// dropped, ".." resolved against the element before it where there is one
// (a rooted path drops ".." at its root), "." for an empty result.
std::string Clean(std::string_view path, PathStyle style = kPathStyle);

// The non-empty elements joined with the separator, then cleaned; empty when
// every element is empty.
std::string JoinAs(PathStyle style, std::initializer_list<std::string_view> elements);
inline std::string Join(std::initializer_list<std::string_view> elements) {
  return JoinAs(kPathStyle, elements);
}

// Everything before the last separator, cleaned; "." for a bare name.
std::string Dir(std::string_view path, PathStyle style = kPathStyle);

// The text from the last "." after the last "/" or "\" to the end, or empty.
std::string_view Ext(std::string_view path);

// Whether the path starts at a root or volume, not at the current directory.
bool IsAbs(std::string_view path, PathStyle style = kPathStyle);

// Why a file-name element would not name the file it says in that style,
// or empty when it would (always on POSIX, and for "." and ".."). On
// Windows: a DOS device name ("CON", "nul", "aux.cfg", "COM7 .txt",
// "COM0", "LPT¹"), whose file is the device; an element ending in a dot or a
// space, which Windows drops; a ":", which names an alternate data stream.
std::string_view ElementProblem(std::string_view element, PathStyle style = kPathStyle);

// Whether the path names a device by its text alone (always false on
// POSIX): on Windows a "\\.\" device path ("\\.\CON", "\\.\COM3") or a
// last element that is a DOS device name ("CON", "CONIN$", "dir\\aux.txt").
bool NamesDevice(std::string_view path, PathStyle style = kPathStyle);

}  // namespace corvix::platform
