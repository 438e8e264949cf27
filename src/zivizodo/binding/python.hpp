#pragma once
// The one place that includes Python.h for the binding layer.
#define PY_SSIZE_T_CLEAN
#include <Python.h>
