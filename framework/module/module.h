// Module initialisation: the plug-in collection linked into a module defines
// vexaRegisterProduct(), which registers its product (Product::MustRegister).
// It runs once, before any entry point is served.
#pragma once

namespace vexa::module {

// True once registration has succeeded; false if it failed (the fault has then
// been reported and the module offers no factory).
bool ensureInitialized();

}  // namespace vexa::module

// Defined by each module's registration unit.
void vexaRegisterProduct();
