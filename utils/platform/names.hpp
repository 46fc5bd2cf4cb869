// Archive entry names as this platform's file system takes them.
//
// An entry's name is bytes; the file system decides which file they name.
// POSIX keeps every byte and tells every spelling apart. Windows folds
// letter case, so "Backup.toml" and "BACKUP.TOML" are one file; it knows a
// directory by its short 8.3 name too ("USRCON~1" for "usrconfig"). The
// extraction asks here which spellings name one file, and what an element
// it opened really is.
#pragma once

#include <string>
#include <string_view>

#include "utils/platform/path.hpp"

namespace corvix::platform {

// Whether two different spellings may name one file here (Windows: letter
// case).
inline constexpr bool kSpellingsMeet = kPathStyle == PathStyle::kWindows;

// The form two names share when the file system here takes them for one
// file: Windows upper-cases them; elsewhere the name itself. Separators
// stay where they are.
std::string NameKey(std::string_view name);

// When the last element of path opens an existing file or directory under
// another name (Windows: a short 8.3 name such as "USRCON~1" for
// "usrconfig"), the name the file system holds for it; empty otherwise,
// also when nothing exists there and always on POSIX.
std::string LongNameOfAlias(std::string_view path);

}  // namespace corvix::platform
