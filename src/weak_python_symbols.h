#pragma once
// Compiled into every unit (see CMakeLists.txt). Each module's entry refuses
// an interpreter other than the one it was built for with an ImportError, but
// only once the dynamic linker has loaded it. pybind11 calls
// _PyThreadState_UncheckedGet, which later CPython versions no longer export;
// as a weak reference it binds as usual under 3.12 and is left null elsewhere,
// where the entry refuses before anything calls it. Declared here rather than
// by pragma, so that units without Python.h compile cleanly too.
extern "C" struct _ts* _PyThreadState_UncheckedGet(void) __attribute__((weak));
