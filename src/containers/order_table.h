// The order numbers of a tupledict in compact form: a sequence of distinct
// keys, key i numbered i, kept as key pointers (with their hashes and a
// table of positions once a look-up needs them) instead of a dict of int
// objects. It stands in the instance dictionary in place of the order dict
// and is turned into that dict as soon as anyone outside tupledict reads
// the attribute, or a change leaves the form (a key numbered again).
#pragma once

#include "runtime/py.h"

namespace zemlorpy::containers {

// True for the compact form.
bool is_order_table(PyObject* o);

// True for a key whose hash and equality run no Python code and that holds
// no container: None, bool, int, float, str, and tuples of such values. Only
// these enter a compact table, so a table never runs Python code of its own
// and is never part of a reference cycle.
bool plain_key(PyObject* key);

// A new table numbering the items of seq (a list or tuple, read directly)
// in turn. The caller checked that they are distinct plain keys.
Ref order_table_of(PyObject* seq);

// The number of entries.
Py_ssize_t order_table_size(PyObject* table);

// Entry i (borrowed); i < order_table_size.
PyObject* order_table_key(PyObject* table, Py_ssize_t i);

enum class Append { added, present, full };

// Numbers a plain key with the next number unless the table has it already
// (present: nothing changes) or cannot hold more entries (full).
Append order_table_append(PyObject* table, PyObject* key, Py_hash_t hash);

// Numbers a plain key that the caller knows the table lacks, without
// looking it up: the look-ups to come hash it and place it (full as above).
Append order_table_push(PyObject* table, PyObject* key);

// Asks the processor for the slot that a look-up of hash starts at, so that
// the look-up to come does not wait for it. Changes nothing.
void order_table_prefetch(PyObject* table, Py_hash_t hash);

// The number of key, or -1 when the table has no entry for it. A key that is
// not plain may run Python code (hash, equality) and may so change the table:
// the look-up then starts again, as the dict's own does.
Py_ssize_t order_table_find(PyObject* table, PyObject* key);

// The table as the order dict: {key i: i}.
Ref order_table_dict(PyObject* table);

}  // namespace zemlorpy::containers
