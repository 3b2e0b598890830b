// Ids of the rows of the attribute and parameter tables, generated from the
// same .def files the tables are built from: one enumerator per row, in table
// order, so that an id's value is the row's index. The library names the
// attributes and parameters it reads itself by these ids, never by text: a
// misspelt id fails to compile, where a misspelt text would only fail when
// the line runs.
#pragma once

namespace libzemlor {

enum class AttrId : int {
#define ZMR_ATTR(name, ...) name,
#include "attributes.def"
};

enum class BatchAttrId : int {
#define ZMR_BATCH_ATTR(name, ...) name,
#include "batch_attributes.def"
};

enum class ParamId : int {
#define ZMR_PARAM(name, ...) name,
#include "params.def"
};

}  // namespace libzemlor
