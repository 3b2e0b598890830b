// The checks and term handling that every call adding a linear row shares,
// so that the module's block of rows and ZMRaddconstr treat a row alike.
#pragma once

#include "model.h"

namespace libzemlor {

// A term list checked against `kind`'s pre-update numbering; copied and
// normalised into `row`.
int take_terms(Model& m, Kind kind, int n, const int* ind, const double* val, const char* what, Row& row);

// A NaN value is refused with "NaN <what>".
int check_bound(Model& m, double v, const char* what);

// Stores the name of object `at` of the kind (NULL or "" stores nothing).
void set_name(ElementState& s, int at, const char* name);

// Adds one linear row as ZMRaddconstr does: everything checked first, the
// terms normalised, the row appended with its name.
int add_linear_row(Model& m, int numnz, const int* cind, const double* cval, char sense, double rhs,
                   const char* name);
// The same for terms already in `row`, which is normalised in place.
int add_row_from(Model& m, Row& row, char sense, double rhs, const char* name);

// Terms whose indices strictly increase and whose values are all nonzero
// are already normal: the usual rows of sorted sparse data skip the merge.
inline bool terms_already_normal(int n, const int* ind, const double* val) {
  for (int k = 0; k < n; ++k) {
    if (val[k] == 0.0 || (k > 0 && ind[k] <= ind[k - 1])) return false;
  }
  return true;
}

}  // namespace libzemlor
