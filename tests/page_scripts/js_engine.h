#pragma once
// JavaScript contexts for tests, all on one engine instance that lives as long as the process: destroying
// the engine calls into the C++ runtime from an uninstrumented library, which the sanitizers misreport.
#include <jsc/jsc.h>

namespace wispkins::test {

inline JSCContext* new_js_context() {
  static JSCVirtualMachine* machine = jsc_virtual_machine_new();
  return jsc_context_new_with_virtual_machine(machine);
}

}  // namespace wispkins::test
