#pragma once

namespace zentravik::infra {

// Keeps the library that holds the driver's code mapped until the process ends, whatever the
// host unloads: a thread that outlives the call that started it runs that code. The first call
// pins; later calls do nothing. Linked into a program instead of a library it pins that program,
// which stays anyway. A pin that cannot be taken is no failure of the caller.
void pin_library();

}  // namespace zentravik::infra
