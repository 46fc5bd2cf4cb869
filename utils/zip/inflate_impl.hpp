// Constructors of the Inflater implementations, for inflate.cpp only.
#pragma once

#include <memory>

#include "utils/zip/inflate.hpp"

namespace corvix::zip {

std::unique_ptr<Inflater> NewZlibInflater();
// Defined only in builds with ISA-L.
std::unique_ptr<Inflater> NewIsalInflater();

}  // namespace corvix::zip
