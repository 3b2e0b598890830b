// The model's text reports: statistics, solution quality, attribute tables
// and the model listing. Every line goes through the model's message
// channel, so a report reaches the log file, standard output and the
// zemlorpy logger alike; no report opens a file or prints by itself.
#include "attrutil.h"
#include "docs/inspect_docs.h"
#include "expr.h"
#include "model.h"
#include "model_inspect.h"
#include "util.h"

#include <string>
#include <vector>

namespace zemlorpy::model {

namespace {

using namespace inspect;

// Labelled report lines put their values in one column: two blanks, the
// label padded to 28 characters, a colon and a blank.
Ref labelled(const char* label, PyObject* rest) {
  std::string head = "  ";
  head += label;
  // "SOS constraints" has 15 characters, so the head is 17 long and gets 13 blanks. A label longer
  // than 28 characters is not cut and pushes its colon to the right.
  if (head.size() < 30) head.append(30 - head.size(), ' ');
  head += ": ";
  Ref prefix = str(head);
  return check(PyUnicode_Concat(prefix.get(), rest));
}

// The pointers in values are borrowed, so the caller's references must last until the call
// returns.
void write_labelled(PyObject* self, const char* label, const char* format,
                    std::initializer_list<PyObject*> values) {
  Ref rest = percent_format(format, values);
  Ref line = labelled(label, rest.get());
  write_line(self, line.get());
}

// ---- statistics ----

ZEMLORPY_MODEL_MEMBER("printStats", model_print_stats, docs::printStats);
Ref model_print_stats(Call& c) {
  PyObject* self = c[0];
  // Every attribute is read before the first line is written, so a model
  // that cannot answer writes nothing.
  static const char* const names[] = {
      "NumConstrs",    "NumVars",  "NumNZs",        "NumBinVars", "NumIntVars", "NumSOS",   "NumQConstrs",
      "NumGenConstrs", "NumQCNZs", "NumPWLObjVars", "ModelName",  "MinCoeff",   "MaxCoeff", "MinObjCoeff",
      "MaxObjCoeff",   "MinRHS",   "MaxRHS",        "MinBound",   "MaxBound"};
  std::vector<Ref> v;
  for (const char* name : names) v.push_back(read_attr(self, name));
  // These positions index v, so the enumerators must stay in exactly the order of the names array;
  // an entry added to one needs its counterpart at the same place in the other.
  enum {
    constrs,
    vars,
    nzs,
    bins,
    ints,
    sos,
    qconstrs,
    genconstrs,
    qcnzs,
    pwlvars,
    modelname,
    mincoeff,
    maxcoeff,
    minobj,
    maxobj,
    minrhs,
    maxrhs,
    minbound,
    maxbound
  };
  Ref name = Ref::borrow(v[modelname].get());
  Ref empty = str("");
  // Only the local reference changes; v still holds the name as it was read.
  if (equals(name.get(), empty.get())) name = str("Unnamed");

  write_line(self, "");
  Ref header = percent_format("Statistics for model %s:", {name.get()});
  write_line(self, header.get());
  write_labelled(self, "Linear constraint matrix", "%d Constrs, %d Vars, %d NZs",
                 {v[constrs].get(), v[vars].get(), v[nzs].get()});
  Ref integral = check(PyNumber_Add(v[bins].get(), v[ints].get()));
  // The sum serves only as a test for any integer or binary variables. The counts below treat
  // binaries as part of the integers: 10 variables with 4 integer and 3 binary give "6
  // Continuous," and then "4 Integer (3 Binary)".
  if (compare_long(integral.get(), 0, Py_GT)) {
    Ref continuous = check(PyNumber_Subtract(v[vars].get(), v[ints].get()));
    write_labelled(self, "Variable types", "%d Continuous,", {continuous.get()});
    Ref line = compare_long(v[bins].get(), 0, Py_GT)
                   ? percent_format("%d Integer (%d Binary)", {v[ints].get(), v[bins].get()})
                   : percent_format("%d Integer", {v[ints].get()});
    write_line(self, line.get());
  }
  // From here to the general constraints, a count of zero leaves its line out, whereas the four
  // range lines after them are written for any model.
  if (compare_long(v[pwlvars].get(), 0, Py_GT))
    write_labelled(self, "PWL Objective variables", "%d", {v[pwlvars].get()});
  if (compare_long(v[sos].get(), 0, Py_GT)) write_labelled(self, "SOS constraints", "%d", {v[sos].get()});
  if (compare_long(v[qconstrs].get(), 0, Py_GT))
    write_labelled(self, "Quadratic constraints", "%d Constrs, %d NZs", {v[qconstrs].get(), v[qcnzs].get()});
  if (compare_long(v[genconstrs].get(), 0, Py_GT))
    write_labelled(self, "General constraints", "%d Constrs", {v[genconstrs].get()});
  write_labelled(self, "Matrix coefficient range", "[ %g, %g ]", {v[mincoeff].get(), v[maxcoeff].get()});
  write_labelled(self, "Objective coefficient range", "[ %g, %g ]", {v[minobj].get(), v[maxobj].get()});
  write_labelled(self, "Variable bound range", "[ %g, %g ]", {v[minbound].get(), v[maxbound].get()});
  write_labelled(self, "RHS coefficient range", "[ %g, %g ]", {v[minrhs].get(), v[maxrhs].get()});
  return none();
}

// ---- solution quality ----

Ref decimal_name(const char* prefix, PyObject* number) {
  // %S applies str() to the number, so prefix "R" with position 4 gives "R4".
  return check(PyUnicode_FromFormat("%s%S", prefix, number));
}

// A name attribute of the handle at `position` of the list `getter` gives,
// or the generated name when it is empty.
Ref named_or(PyObject* self, PyObject* getter, PyObject* position, const char* attr, const char* prefix) {
  // The position is a Python object and goes to the list's own item lookup, so one outside the
  // list raises there and the error reaches the caller.
  Ref list = call_method(self, getter);
  Ref handle = check(PyObject_GetItem(list.get(), position));
  Ref name = getattr(handle.get(), attr);
  Ref empty = str("");
  if (!equals(name.get(), empty.get())) return name;
  return decimal_name(prefix, position);
}

// Turns one running index over all constraint kinds into a name. The order is linear, quadratic,
// SOS, general, and the count of each kind passed is subtracted. With 10 linear, 3 quadratic and 2
// SOS constraints, index 11 becomes quadratic 1, index 14 becomes "SOS1" and index 16 becomes
// general constraint 1, or "GC1" when that has no name.
Ref constr_name(PyObject* self, PyObject* index_arg) {
  Ref index = Ref::borrow(index_arg);
  Ref n = read_attr(self, "NumConstrs");
  if (check_rc(PyObject_RichCompareBool(index.get(), n.get(), Py_LT)) == 1)
    return named_or(self, ZSTR("getConstrs"), index.get(), "ConstrName", "R");
  n = read_attr(self, "NumConstrs");
  index = check(PyNumber_Subtract(index.get(), n.get()));
  n = read_attr(self, "NumQConstrs");
  if (check_rc(PyObject_RichCompareBool(index.get(), n.get(), Py_LT)) == 1)
    return named_or(self, ZSTR("getQConstrs"), index.get(), "QCName", "QC");
  n = read_attr(self, "NumQConstrs");
  index = check(PyNumber_Subtract(index.get(), n.get()));
  n = read_attr(self, "NumSOS");
  // SOS constraints have no name lookup here, so the remaining index itself makes the name.
  if (check_rc(PyObject_RichCompareBool(index.get(), n.get(), Py_LT)) == 1)
    return decimal_name("SOS", index.get());
  n = read_attr(self, "NumSOS");
  index = check(PyNumber_Subtract(index.get(), n.get()));
  // No count is checked for the last kind; an index past the end fails in the list lookup of
  // named_or.
  return named_or(self, ZSTR("getGenConstrs"), index.get(), "GenConstrName", "GC");
}

ZEMLORPY_MODEL_MEMBER("_getConstrName", model_get_constr_name, nullptr, .params = {"index"});
Ref model_get_constr_name(Call& c) {
  PyObject *self = c[0], *index = c[1];
  return constr_name(self, index);
}

// The " (name)" part of a violation line, or nothing when any read on the
// way fails.
Ref try_name_part(PyObject* self, Ref (*find)(PyObject*, const char*), const char* index_attr) {
  try {
    // The index read, the list lookup and the name read all happen inside find, so a failure in
    // one of them costs the line its name and not the report.
    Ref name = find(self, index_attr);
    return percent_format(" (%s)", {name.get()});
  } catch (PyErrorSet&) {
    // A KeyboardInterrupt or SystemExit is still pending at this point and must travel on, or the
    // user could not stop a report.
    if (!catch_exception()) throw;
    return Ref{};
  }
}

Ref var_name_at(PyObject* self, const char* index_attr) {
  Ref index = read_attr(self, index_attr);
  Ref vars = call_method(self, ZSTR("getVars"));
  Ref v = check(PyObject_GetItem(vars.get(), index.get()));
  // The name is returned as stored, with no generated one for an empty name.
  return getattr(v.get(), "varName");
}

Ref constr_name_at(PyObject* self, const char* index_attr) {
  Ref index = read_attr(self, index_attr);
  return constr_name(self, index.get());
}

// Looks the index up among the linear constraints alone, without the walk over the other kinds
// that constr_name makes, and does not replace an empty name.
Ref dual_constr_name_at(PyObject* self, const char* index_attr) {
  Ref index = read_attr(self, index_attr);
  Ref constrs = call_method(self, ZSTR("getConstrs"));
  Ref cn = check(PyObject_GetItem(constrs.get(), index.get()));
  return getattr(cn.get(), "constrName");
}

void write_violation(PyObject* self, Ref line, PyObject* value, Ref (*find)(PyObject*, const char*),
                     const char* index_attr) {
  // The name is looked up only for a violation above zero, so a clean value costs no list fetch.
  // The line itself is written in either case.
  if (compare_long(value, 0, Py_GT)) {
    Ref part = try_name_part(self, find, index_attr);
    if (part) line = check(PyUnicode_Concat(line.get(), part.get()));
  }
  write_line(self, line.get());
}

[[noreturn]] void no_solution_information() { raise_zemlor(0, "No solution information available"); }

// Reads an attribute; on any Exception, nothing (the caller decides).
Ref read_or_empty(PyObject* self, const char* name) {
  try {
    return read_attr(self, name);
  } catch (PyErrorSet&) {
    if (!catch_exception()) throw;
    return Ref{};
  }
}

ZEMLORPY_MODEL_MEMBER("printQuality", model_print_quality, docs::printQuality);
Ref model_print_quality(Call& c) {
  PyObject* self = c[0];
  // The blank line and the header go out before any solution attribute is read, so a model without
  // a solution leaves them in the log and then raises.
  write_line(self, "");
  Ref name = model_name_or_unnamed(self);
  Ref header = percent_format("Solution quality statistics for model %s :", {name.get()});
  write_line(self, header.get());
  Ref is_mip = read_attr(self, "IsMIP");
  if (compare_long(is_mip.get(), 1, Py_EQ)) {
    Ref solcount = read_attr(self, "SolCount");
    // Without this check a MIP with no solution would go on to the violation reads below. Those
    // use read_attr, so their own errors reach the caller unchanged.
    if (compare_long(solcount.get(), 0, Py_EQ)) no_solution_information();
    // All three values are read before the section heading is written, so a failing read does not
    // leave a heading with nothing under it.
    Ref bound = read_attr(self, "BoundVio");
    Ref constr = read_attr(self, "ConstrVio");
    Ref integrality = read_attr(self, "IntVio");
    write_line(self, "  Maximum violation:");
    Ref bl = str("Bound");
    Ref cl = str("Constraint");
    Ref il = str("Integrality");
    // The width of 11 is the length of "Integrality", the longest label in this branch, which
    // lines up the colons.
    write_violation(self, percent_format("    %-11s : %.8e", {bl.get(), bound.get()}), bound.get(),
                    var_name_at, "BoundVioIndex");
    write_violation(self, percent_format("    %-11s : %.8e", {cl.get(), constr.get()}), constr.get(),
                    constr_name_at, "ConstrVioIndex");
    write_violation(self, percent_format("    %-11s : %.8e", {il.get(), integrality.get()}),
                    integrality.get(), var_name_at, "IntVioIndex");
    return none();
  }

  Ref bound = read_or_empty(self, "BoundVio");
  // Each read runs only if the one before it succeeded, so an empty constr_s at the end stands for
  // a failure anywhere in the chain, and one test below covers all four.
  Ref bound_s = bound ? read_or_empty(self, "BoundSVio") : Ref{};
  Ref constr = bound_s ? read_or_empty(self, "ConstrVio") : Ref{};
  Ref constr_s = constr ? read_or_empty(self, "ConstrSVio") : Ref{};
  if (!constr_s) no_solution_information();
  Ref dual = read_or_empty(self, "DualVio");
  Ref dual_s = dual ? read_or_empty(self, "DualSVio") : Ref{};
  // The dual pair is used whole or not at all: when only the scaled value is missing, the unscaled
  // one is discarded too.
  if (!dual_s) {
    // -1 marks the dual values as unavailable.
    dual = from_long(-1);
    dual_s = from_long(-1);
  }
  Ref compl_vio = read_or_empty(self, "ComplVio");
  // Zero stays below the 1e-12 threshold further down, so a value that cannot be read simply
  // leaves its line out.
  if (!compl_vio) compl_vio = from_long(0);

  write_line(self, "  Maximum violation (unscaled/scaled):");
  Ref bl = str("Bound");
  Ref cl = str("Constraint");
  Ref dl = str("Dual");
  // The unscaled value decides whether a name is looked up; a violation seen only in the scaled
  // value is printed without one. The width of 15 fits "Complementarity", the longest label here.
  write_violation(self, percent_format("    %-15s : %.8e / %.8e", {bl.get(), bound.get(), bound_s.get()}),
                  bound.get(), var_name_at, "BoundVioIndex");
  write_violation(self, percent_format("    %-15s : %.8e / %.8e", {cl.get(), constr.get(), constr_s.get()}),
                  constr.get(), constr_name_at, "ConstrVioIndex");
  // A dual violation of 0 is still reported, since only the -1 set above fails this test.
  if (compare_long(dual.get(), -1, Py_GT))
    write_violation(self, percent_format("    %-15s : %.8e / %.8e", {dl.get(), dual.get(), dual_s.get()}),
                    dual.get(), dual_constr_name_at, "DualVioIndex");
  if (compare(compl_vio.get(), 1e-12, Py_GT)) {
    Ref label = str("Complementarity");
    Ref line = percent_format("    %-15s : %.8e", {label.get(), compl_vio.get()});
    try {
      // The lookup is not left to write_violation because the name part needs its own padding.
      // line is replaced only by the last step of the block, so an error before that leaves the
      // plain line to be written.
      Ref name = var_name_at(self, "ComplVioIndex");
      // Seventeen blanks stand where the other lines have " / " and a
      // second value, so the names line up.
      const std::string format = std::string(17, ' ') + " (%s)";
      // The separator takes 3 characters and a value such as 1.00000000e-07 takes 14, which makes
      // the 17.
      Ref part = percent_format(format.c_str(), {name.get()});
      line = check(PyUnicode_Concat(line.get(), part.get()));
    } catch (PyErrorSet&) {
      if (!catch_exception()) throw;
    }
    write_line(self, line.get());
  }
  return none();
}

// ---- attribute tables ----

struct ElementKind {
  // Text over the first column of the table.
  const char* label;
  // Model method that gives the objects, one table row for each at most.
  const char* getter;
  const char* name_attr;  // nullptr: SOS, named by number
};

const ElementKind* element_kind(long kind) {
  static const ElementKind kinds[] = {{"Variable", "getVars", "VarName"},
                                      {"Constraint", "getConstrs", "ConstrName"},
                                      {"SOS", "getSOSs", nullptr},
                                      {"QConstraint", "getQConstrs", "QCName"},
                                      {"GenConstr", "getGenConstrs", "GenConstrName"}};
  // Kinds 1 to 5 map to entries 0 to 4. Zero, which stands for attributes of the model itself, and
  // unknown kinds give null, so callers must test the result.
  if (kind < 1 || kind > 5) return nullptr;
  return &kinds[kind - 1];
}

// Both forms make a cell of 13 characters, 12 for the right-aligned value and one blank. Longer
// text is not cut and shifts the rest of its row.
Ref field_text(PyObject* value, bool numeric) { return percent_format(numeric ? "%12g " : "%12s ", {value}); }

Ref join(const std::vector<Ref>& pieces) {
  Ref list = check(PyList_New(static_cast<Py_ssize_t>(pieces.size())));
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    // PyList_SET_ITEM takes over a reference, while the vector keeps its own, so the list needs an
    // extra one.
    Py_INCREF(pieces[i].get());
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), pieces[i].get());
  }
  Ref empty = str("");
  return check(PyUnicode_Join(empty.get(), list.get()));
}

ZEMLORPY_MODEL_MEMBER("printAttr", model_print_attr, docs::printAttr, .params = {"attrname", "filter"},
                      .defaults = {S("*")});
// The names are collected and their types checked before the first line is written, so a bad
// argument prints nothing. After that the heading goes out, then either one row for the model or
// one for each object that passes the filter and the small-value test.
Ref model_print_attr(Call& c) {
  PyObject *self = c[0], *attrname = c[1], *filter = c[2];

  std::vector<Ref> names;
  // Strings are tested first because a str is iterable as well and would otherwise be taken apart
  // into letters.
  if (PyUnicode_Check(attrname)) {
    names.push_back(Ref::borrow(attrname));
  } else if (is_iterable(attrname)) {
    // Items are fetched by length and index, so lists and tuples work, but a generator, which has
    // no length, raises here.
    const Py_ssize_t n = check_size(PyObject_Size(attrname));
    for (Py_ssize_t i = 0; i < n; ++i) {
      Ref at = from_long(i);
      names.push_back(check(PyObject_GetItem(attrname, at.get())));
    }
  } else {
    raise_zemlor(0, "Invalid argument");
  }

  std::vector<bool> numeric;
  long kind = 0;
  for (std::size_t i = 0; i < names.size(); ++i) {
    attr::Info in = attr::info(self, names[i].get());
    // Types 1 and 2 are printed with %g and take part in the small-value test below; other types
    // are printed as text.
    numeric.push_back(in.type == 1 || in.type == 2);
    // The first attribute fixes the kind, and the others must agree, because one table has one
    // list of objects for its rows.
    if (i == 0) {
      kind = in.size;
    } else if (in.size != kind) {
      raise_zemlor(0, "Attribute types are not compatible");
    }
  }

  write_line(self, "");
  const ElementKind* ek = element_kind(kind);
  std::vector<Ref> heading;
  if (ek != nullptr) {
    Ref label = str(ek->label);
    heading.push_back(field_text(label.get(), false));
  }
  for (const Ref& n : names) heading.push_back(field_text(n.get(), false));
  Ref heading_text = join(heading);
  write_line(self, heading_text.get());
  // Each column is 13 wide and the last blank is not underlined. Two attributes of variables give
  // 13 * 2 - 1 + 13 = 38 dashes. An empty list of names gives -1, which is turned into no dashes
  // below.
  long long rule = 13 * static_cast<long long>(names.size()) - 1 + (kind > 0 ? 13 : 0);
  Ref rule_text = str(std::string(rule > 0 ? static_cast<std::size_t>(rule) : 0, '-'));
  write_line(self, rule_text.get());

  // Model attributes have a single value each, so there is one row, and neither the filter nor the
  // small-value test applies.
  if (kind == 0) {
    std::vector<Ref> row;
    for (std::size_t i = 0; i < names.size(); ++i) {
      Ref value = call_method(self, ZSTR("getAttr"), names[i].get());
      row.push_back(field_text(value.get(), numeric[i]));
    }
    Ref line = join(row);
    write_line(self, line.get());
    return none();
  }
  // Kinds the library might add later have no object list to show.
  if (ek == nullptr) return none();

  Ref getter = str(ek->getter);
  Ref objects = call_method(self, getter.get());
  Ref object_names;
  if (ek->name_attr != nullptr) {
    Ref name_attr = str(ek->name_attr);
    // One call fetches the names of all objects together; entry k of the result is used as the
    // name of object k.
    object_names = call_method(self, ZSTR("getAttr"), name_attr.get(), objects.get());
  } else {
    object_names = check(PyList_New(0));
    Ref iterator = check(PyObject_GetIter(objects.get()));
    while (Ref o = Ref::steal(PyIter_Next(iterator.get()))) {
      // The number comes from the object itself, not from its place in the list.
      Ref number = call_method(o.get(), ZSTR("__cindex__"));
      Ref sos_name = decimal_name("SOS", number.get());
      check_rc(PyList_Append(object_names.get(), sos_name.get()));
    }
    // PyIter_Next returns null both at the end and on an error, and only the pending exception
    // tells them apart.
    if (PyErr_Occurred()) throw_pending();
  }
  std::vector<Ref> values;
  // Values are held by column: values[i] belongs to attribute i, and its item k to object k. They
  // are fetched before any row is written, so a failing attribute leaves only the heading in the
  // log.
  for (const Ref& n : names) values.push_back(call_method(self, ZSTR("getAttr"), n.get(), objects.get()));

  bool any_text = false;
  // One text column is enough to show each row that matches the filter. With numeric columns only,
  // a row needs at least one value of magnitude above 1e-6.
  for (bool num : numeric) any_text = any_text || !num;
  Ref fnmatch_module = check(PyImport_ImportModule("fnmatch"));
  Ref fnmatch = getattr(fnmatch_module.get(), ZSTR("fnmatch"));
  const Py_ssize_t count = check_size(PyObject_Size(objects.get()));
  for (Py_ssize_t k = 0; k < count; ++k) {
    Ref object_name = check(PySequence_GetItem(object_names.get(), k));
    // fnmatch understands shell patterns such as x*, and follows the platform's file name rules on
    // upper and lower case. The default "*" lets any name through.
    Ref matched = call(fnmatch.get(), object_name.get(), filter);
    if (check_rc(PyObject_IsTrue(matched.get())) != 1) continue;
    std::vector<Ref> row_values;
    bool shown = any_text;
    for (std::size_t i = 0; i < names.size(); ++i) {
      // Fetched even when the row is already known to be shown, because the output loop below
      // needs a value for each column.
      row_values.push_back(check(PySequence_GetItem(values[i].get(), k)));
      if (numeric[i] && !shown) {
        // The magnitude is compared, so -0.5 shows a row just as 0.5 does, while a row of 0 and
        // 1e-9 is skipped.
        Ref magnitude = check(PyNumber_Absolute(row_values.back().get()));
        shown = compare(magnitude.get(), 1e-6, Py_GT);
      }
    }
    if (!shown) continue;
    std::vector<Ref> row;
    row.push_back(field_text(object_name.get(), false));
    for (std::size_t i = 0; i < names.size(); ++i) row.push_back(field_text(row_values[i].get(), numeric[i]));
    Ref line = join(row);
    write_line(self, line.get());
  }
  return none();
}

// ---- model listing ----

bool is_qconstr(PyObject* obj) {
  Ref cls = global(ZSTR("QConstr"));
  return check_rc(PyObject_IsInstance(obj, cls.get())) == 1;
}

// Constants are looked up by name on each call, so the comparisons here do not depend on literal
// values.
Ref zmr(const char* name) {
  Ref key = str(name);
  return zmr_constant(key.get());
}

// One constraint entry: "  name: row sense rhs", cut at blanks.
void display_entry(PyObject* self, PyObject* con, const char* sense_attr, const char* name_attr,
                   PyObject* row_getter, const char* rhs_attr) {
  Ref equal = zmr("EQUAL");
  Ref less = zmr("LESS_EQUAL");
  Ref sense = getattr(con, sense_attr);
  // This is the fallback: a sense that equals neither EQUAL nor LESS_EQUAL is printed as ">=".
  const char* sense_text = ">=";
  if (equals(sense.get(), equal.get())) {
    sense_text = "=";
  } else {
    Ref again = getattr(con, sense_attr);
    if (equals(again.get(), less.get())) sense_text = "<=";
  }
  Ref name = getattr(con, name_attr);
  // Converted with str() first, so the line can also be built for a name that is not a string.
  Ref name_text = check(PyObject_Str(name.get()));
  Ref row = call_method(self, row_getter, con);
  Ref row_text = check(PyObject_Str(row.get()));
  Ref sense_str = str(sense_text);
  Ref rhs = getattr(con, rhs_attr);
  Ref text = percent_format("  %s: %s %s %g", {name_text.get(), row_text.get(), sense_str.get(), rhs.get()});
  call_method(self, ZSTR("_splitlongmessage"), text.get());
}

void split_names(PyObject* self, const char* heading, PyObject* names) {
  write_line(self, heading);
  // The names are one list object, so %s prints it in Python's own form, such as ['x', 'y'] with
  // brackets and quotes.
  Ref text = percent_format("  %s", {names});
  call_method(self, ZSTR("_splitlongmessage"), text.get());
}

ZEMLORPY_MODEL_MEMBER("display", model_display, docs::display, .params = {"obj"}, .defaults = {None});
Ref model_display(Call& c) {
  PyObject *self = c[0], *obj = c[1];
  Ref warnings = check(PyImport_ImportModule("warnings"));
  Ref text = str("Model.display() is deprecated");
  // Where the warning filters turn DeprecationWarning into an error, this call raises and nothing
  // is listed.
  call_method(warnings.get(), ZSTR("warn"), text.get(), PyExc_DeprecationWarning);

  // A single object prints just its own entry. One that is neither a linear nor a quadratic
  // constraint prints nothing and raises no error.
  if (obj != Py_None) {
    if (is_constr(obj)) {
      display_entry(self, obj, "sense", "constrName", ZSTR("getRow"), "rhs");
    } else if (is_qconstr(obj)) {
      display_entry(self, obj, "qcsense", "qcName", ZSTR("getQCRow"), "qcrhs");
    }
    return none();
  }

  Ref sense = read_attr(self, "modelsense");
  Ref maximize = zmr("MAXIMIZE");
  write_line(self, equals(sense.get(), maximize.get()) ? "Maximize" : "Minimize");
  Ref objective = call_method(self, ZSTR("getObjective"));
  Ref objective_text = check(PyObject_Str(objective.get()));
  Ref objective_line = percent_format("  %s", {objective_text.get()});
  {
    Ref args = tuple({objective_line.get()});
    Ref kwargs = check(PyDict_New());
    Ref signs = str("+-");
    // sep is passed by keyword, which is why the method is fetched and called through
    // PyObject_Call here and not through call_method.
    check_rc(PyDict_SetItem(kwargs.get(), ZSTR("sep"), signs.get()));
    Ref method = getattr(self, ZSTR("_splitlongmessage"));
    check(PyObject_Call(method.get(), args.get(), kwargs.get()));
  }
  write_line(self, "Subject To");
  // Each constraint goes back through self.display, so an override in a subclass sees it; the
  // deprecation warning is also issued again each time. Linear constraints come before quadratic
  // ones.
  for (PyObject* getter : {ZSTR("getConstrs"), ZSTR("getQConstrs")}) {
    Ref list = call_method(self, getter);
    Ref iterator = check(PyObject_GetIter(list.get()));
    while (Ref con = Ref::steal(PyIter_Next(iterator.get()))) call_method(self, ZSTR("display"), con.get());
    if (PyErr_Occurred()) throw_pending();
  }

  Ref binary = zmr("BINARY");
  Ref integer = zmr("INTEGER");
  Ref binaries = check(PyList_New(0));
  Ref integers = check(PyList_New(0));
  // Collected during the same pass over the variables that fills the two name lists, and printed
  // ahead of them under "Bounds".
  std::vector<Ref> bounded;
  Ref vars = call_method(self, ZSTR("getVars"));
  Ref iterator = check(PyObject_GetIter(vars.get()));
  while (Ref v = Ref::steal(PyIter_Next(iterator.get()))) {
    Ref vtype = getattr(v.get(), "vType");
    // The upper bound at or above which a variable counts as unbounded. It drops to 1e9 for
    // integer variables, so an upper bound of 1e9 is listed for a continuous variable and left out
    // for an integer one.
    double upper_limit = 1e30;
    if (equals(vtype.get(), binary.get())) {
      Ref name = getattr(v.get(), "varName");
      Ref name_text = check(PyObject_Str(name.get()));
      check_rc(PyList_Append(binaries.get(), name_text.get()));
      Ref lb = getattr(v.get(), "lb");
      // A binary variable is expected to have bounds 0 and 1, and only a departure from these is
      // listed. One fixed at 1 has lower bound 1 and therefore appears.
      bool listed = compare_long(lb.get(), 0, Py_NE);
      if (!listed) {
        Ref ub = getattr(v.get(), "ub");
        listed = compare_long(ub.get(), 1, Py_NE);
      }
      // v is empty after the move, so nothing below may use it; the next pass makes a new one.
      if (listed) bounded.push_back(std::move(v));
      continue;
    }
    if (equals(vtype.get(), integer.get())) {
      Ref name = getattr(v.get(), "varName");
      Ref name_text = check(PyObject_Str(name.get()));
      check_rc(PyList_Append(integers.get(), name_text.get()));
      upper_limit = 1e9;
    }
    Ref lb = getattr(v.get(), "lb");
    bool listed = compare_long(lb.get(), 0, Py_NE);
    if (!listed) {
      Ref ub = getattr(v.get(), "ub");
      // ub is read only when the lower bound is 0, since a nonzero lower bound already puts the
      // variable on the list.
      listed = compare(ub.get(), upper_limit, Py_LT);
    }
    if (listed) bounded.push_back(std::move(v));
  }
  if (PyErr_Occurred()) throw_pending();

  if (!bounded.empty()) {
    write_line(self, "Bounds");
    for (const Ref& v : bounded) {
      Ref name = getattr(v.get(), "varName");
      Ref name_text = check(PyObject_Str(name.get()));
      Ref lb = getattr(v.get(), "lb");
      Ref ub = getattr(v.get(), "ub");
      Ref line;
      // Equal bounds are tested first, so a fixed variable gets the short form: bounds 3 and 3
      // print as "x = 3" after the two blanks.
      if (equals(lb.get(), ub.get())) {
        line = percent_format("  %s = %g", {name_text.get(), lb.get()});
      } else if (compare(lb.get(), -1e30, Py_LE) && compare(ub.get(), 1e30, Py_GE)) {
        // Both sides must be unbounded for this form. With -1e30 and 10 the range form is used and
        // shows -1e+30 as the lower bound.
        line = percent_format("  %s free", {name_text.get()});
      } else {
        line = percent_format("  %g <= %s <= %g", {lb.get(), name_text.get(), ub.get()});
      }
      write_line(self, line.get());
    }
  }
  // An empty list is skipped together with its heading.
  if (PyList_GET_SIZE(binaries.get()) > 0) split_names(self, "Binaries", binaries.get());
  if (PyList_GET_SIZE(integers.get()) > 0) split_names(self, "General Integers", integers.get());
  return none();
}

}  // namespace

}  // namespace zemlorpy::model
