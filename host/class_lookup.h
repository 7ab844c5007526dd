// Which class of a module a user's key names, the same for every format:
// an index, else an exact name, a name in any ASCII case, or an id.
// Threads: any; a plain function.
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "framework/base/error.h"

namespace vexa::host {

// The index in `names` (one per class, in order) of the class that `key`
// names; `ids`, when given, holds the classes' ids in the same order. The
// error lists the classes.
std::expected<size_t, Error> FindClassIndex(std::string_view key,
                                            const std::vector<std::string>& names,
                                            const std::vector<std::string>& ids = {});

}  // namespace vexa::host
