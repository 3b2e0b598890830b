// Queued operations applied at update: objective replacements, coefficient
// changes and the columns of new variables.
#include <algorithm>

#include "attr_access.h"
#include "model.h"

namespace libzemlor {
namespace {

bool apply(Model& m, OpElemWrite& op) { return apply_elem_write(m, op); }
bool apply(Model& m, OpModelWrite& op) { return apply_model_write(m, op); }

// The record of changes (Model::changes) names what each operation
// changed, or gives up where it cannot.

bool apply(Model& m, OpSetObjective& op) {
  m.changes.lose();
  // Only variables that existed at the call are reset: with vars_at_call 3 and five variables now,
  // obj[3] and obj[4] are not zeroed.
  std::fill(m.obj.begin(), m.obj.begin() + std::min<std::size_t>(m.obj.size(), op.vars_at_call), 0.0);
  for (std::size_t k = 0; k < op.linear.ind.size(); ++k) m.obj[op.linear.ind[k]] = op.linear.val[k];
  m.q = std::move(op.q);
  m.obj_con = op.constant;
  // A sense of 0 leaves the model's sense as it is.
  if (op.sense != 0) m.model_sense = op.sense;
  return true;
}

bool apply(Model& m, OpSetObjectiveN& op) {
  m.changes.lose();
  const std::size_t index = static_cast<std::size_t>(op.index);
  // Grows but never shrinks: index 2 on an empty list creates objectives 0, 1 and 2.
  if (m.objectives.size() <= index) m.objectives.resize(index + 1);
  Objective& o = m.objectives[index];
  o.priority = op.objective.priority;
  o.weight = op.objective.weight;
  o.abstol = op.objective.abstol;
  o.reltol = op.objective.reltol;
  o.name = std::move(op.objective.name);
  if (index == 0) {
    // The primary objective: its linear part and constant; Q stays.
    std::fill(m.obj.begin(), m.obj.begin() + std::min<std::size_t>(m.obj.size(), op.vars_at_call), 0.0);
    for (std::size_t k = 0; k < op.linear.ind.size(); ++k) {
      m.obj[op.linear.ind[k]] = op.linear.val[k];
    }
    m.obj_con = op.objective.constant;
    // Returns before o.constant and o.coef are touched: objective 0 keeps these in obj_con and
    // obj.
    return true;
  }
  o.constant = op.objective.constant;
  o.coef.clear();
  if (!op.linear.ind.empty()) {
    // Dense over the total count, which includes variables added since the last update; an
    // objective without linear terms keeps coef empty.
    o.coef.assign(static_cast<std::size_t>(m.st(Kind::Var).total), 0.0);
    for (std::size_t k = 0; k < op.linear.ind.size(); ++k) {
      o.coef[op.linear.ind[k]] = op.linear.val[k];
    }
  }
  return true;
}

bool apply(Model& m, OpSetPwl& op) {
  m.changes.lose();
  if (op.points.x.empty()) {
    m.pwl.erase(op.var);
  } else {
    m.pwl[op.var] = std::move(op.points);
  }
  return true;
}

// Sets one coefficient of a row: 0.0 removes the entry.
void set_coeff(StoredRow& row, int var, double val) {
  auto it = std::find(row.ind.begin(), row.ind.end(), var);
  if (it == row.ind.end()) {
    if (val == 0.0) return;
    row.ind.push_back(var);
    row.val.push_back(val);
    return;
  }
  std::size_t k = static_cast<std::size_t>(it - row.ind.begin());
  if (val != 0.0) {
    row.val.set(k, val);
    return;
  }
  // Both arrays lose position k, since an index and its value are paired by position.
  row.ind.erase(row.ind.begin() + k);
  row.val.erase(row.val.begin() + k);
}

bool apply(Model& m, OpChgCoeffs& op) {
  // The total, not the updated count, because update() applies operations before it raises the
  // latter.
  const int count = m.st(Kind::Constr).total;
  for (std::size_t k = 0; k < op.row.size(); ++k) {
    set_coeff(m.rows[op.row[k]], op.col[k], op.val[k]);
    m.changes.constr(op.row[k], count);
  }
  return true;
}

bool apply(Model& m, OpAddColumns& op) {
  // beg holds one entry more than there are columns, so it must not be empty: {0, 2, 5} gives two
  // columns, with terms 0-1 and 2-4.
  const std::size_t nvars = op.beg.size() - 1;
  const int count = m.st(Kind::Constr).total;
  for (std::size_t j = 0; j < nvars; ++j) {
    const int var = op.first_var + static_cast<int>(j);
    for (int k = op.beg[j]; k < op.beg[j + 1]; ++k) {
      StoredRow& row = m.rows[op.ind[k]];
      // Appended without the search set_coeff makes, so a row repeated within one column would get
      // two entries for the variable.
      row.ind.push_back(var);
      row.val.push_back(op.val[k]);
      m.changes.constr(op.ind[k], count);
    }
  }
  return true;
}

}  // namespace

// The variant's held type selects the overload. Some overloads move data out of the operation, so
// it can be applied only once; update() clears the queue afterwards and discards the results if
// any call returned true.
bool apply_op(Model& model, Op& op) {
  return std::visit([&model](auto& o) { return apply(model, o); }, op);
}

}  // namespace libzemlor
