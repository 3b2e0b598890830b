// What the model's reports share with its queries: attribute reads in the
// attribute style (Model.__getattr__), comparisons as Python makes them,
// the interpreter's % formatting, and one line through the model's own
// message channel.
#pragma once

#include "runtime/py.h"

#include <initializer_list>

// Kept in their own namespace: other Model topic files have helpers of
// the same names of their own.
namespace zemlorpy::model::inspect {

long long to_long(PyObject* value);

// self.<name>, as the model's attribute forwarding answers it.
Ref read_attr(PyObject* self, const char* name);
// The same, as an integer count.
long long read_count(PyObject* self, const char* name);

// a <op> b with a Python float or int on the right.
bool compare(PyObject* a, double b, int op);
bool compare_long(PyObject* a, long b, int op);

// format % (values...), with the interpreter's printf-style conversions.
Ref percent_format(const char* format, std::initializer_list<PyObject*> values);

// self.message(text): overridable, as every report line goes through it.
void write_line(PyObject* self, PyObject* text);
void write_line(PyObject* self, const char* text);

// ModelName, or "Unnamed" for the empty name.
Ref model_name_or_unnamed(PyObject* self);

// Inside a catch of PyErrorSet: clears a pending Exception and returns
// true; anything else (KeyboardInterrupt, SystemExit) is left pending.
bool catch_exception();

}  // namespace zemlorpy::model::inspect
