// The transport of a VST 3 ProcessContext record (the VST 3 front end's
// conversion; the processing context itself knows no plug-in format).
#pragma once

#include "framework/process/context.h"
#include "framework/vst3/abi.h"

namespace vexa::process {

// The host's transport; all zero for a null record.
TransportInfo TransportFromHost(const vst3::ProcessContext* pc);

}  // namespace vexa::process
