// Building many Python objects in one go (a batch, a whole document) with the cyclic collector
// paused. The objects built are plain data that form no cycles, yet every few hundred of them
// would start a collection that walks them all again, and every older generation with them; a
// GcPause holds the collector off for its scope and gives the caller's setting back on every way
// out, errors and internal faults included. A caller that switched the collector off keeps it off.
// Nothing is collected when the scope ends: the collector resumes its own schedule.
//
// Lock held for the whole scope. Keep the scope to work done with the lock held, so that other
// threads run with the collector as the program set it while this one works without the lock.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

namespace zorva::py {

class GcPause {
 public:
  GcPause() noexcept : resume_(PyGC_Disable() != 0) {}
  GcPause(const GcPause&) = delete;
  GcPause& operator=(const GcPause&) = delete;
  ~GcPause() {
    if (resume_) PyGC_Enable();
  }

 private:
  bool resume_;  // the collector was enabled when the pause began
};

}  // namespace zorva::py
