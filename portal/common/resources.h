// Where the programs find their shipped resources (config/, assets/): the folder above the
// executable's folder, so a copied build/ or an installed tree runs on its own. The source
// tree compiled into the library stays the last fallback for programs run from the build.
#pragma once

#include <filesystem>

namespace quorvia::portal {

// The folder above the running executable's folder (build/ for build/bin/quorvia); empty when
// /proc/self/exe can't be read.
const std::filesystem::path& program_resource_dir();

// The source folder this library was compiled from.
std::filesystem::path source_resource_dir();

}  // namespace quorvia::portal
