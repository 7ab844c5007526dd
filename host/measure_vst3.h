// The measurement's view of a VST 3 instance of the host harness: main buses
// only, parameters by title through the controller, blocks through a
// BlockRunner with the settings sent as parameter changes in the first block.
//
// Threads: a subject is made and driven on one thread (the harness's UI
// thread, which here is also the one that processes).
#pragma once

#include <memory>

#include "host/measure.h"
#include "host/module.h"

namespace vexa::host::measure {

// Makes subjects: new instances of one audio effect class of a loaded module,
// initialised, with their main audio buses active.
SubjectMaker VST3Subjects(std::shared_ptr<Module> module, ClassInfo cls);

}  // namespace vexa::host::measure
