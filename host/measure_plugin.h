// The measurement's view of a plug-in of any format (host/plugin.h): main
// audio ports only, parameters by name through the host's controls (applied
// from the first block on), blocks without changes.
//
// Threads: a subject is made and driven on one thread.
#pragma once

#include <memory>

#include "host/measure.h"
#include "host/plugin.h"

namespace vexa::host::measure {

// Makes subjects: new instances of one audio effect class of a loaded file.
SubjectMaker PluginSubjects(std::shared_ptr<plugin::Library> library, plugin::ClassDesc cls);

}  // namespace vexa::host::measure
