// Help texts of the model-building members of Model.
#pragma once

namespace zemlorpy::build::docs {

// Holds one constant text for each model-building call, laid out in the same sections: routine,
// purpose, arguments, return value and example. They are raw string literals, so quotes,
// backslashes and line breaks stand for themselves and only the closing )DOC" ends a text. Each
// text starts with the line break after the opening parenthesis and ends with the one before the
// closing mark, so moving either mark changes the string. The constants carry the names of the
// calls they describe and stay apart from them through their own namespace. They are arrays, so
// sizeof gives the length plus the terminating zero.
inline constexpr const char addVar[] = R"DOC(
    ROUTINE:
      addVar(lb, ub, obj, vtype, name, column)

    PURPOSE:
      Add a variable to the model.

    ARGUMENTS:
      lb (float): Lower bound (default is zero)
      ub (float): Upper bound (default is infinite)
      obj (float): Objective coefficient (default is zero)
      vtype (string): Variable type (default is ZMR.CONTINUOUS)
      name (string): Variable name (default is no name)
      column (Column): Initial coefficients for column (default is None)

    RETURN VALUE:
      The created Var object.

    EXAMPLE:
      v = model.addVar(ub=2.0, name="NewVar")
)DOC";

// In the first example the counts 3 and 4 give 12 keys, (0, 0) to (2, 3), and names x[0,0] to
// x[2,3]. In the second, the tuplelist supplies two keys, and the ub list is read in key order:
// (1, 2) gets 1.0 and (3, 4) gets 2.0.
inline constexpr const char addVars[] = R"DOC(
    ROUTINE:
      addVars(*indices, lb=0.0, ub=ZMR.INFINITY, obj=0.0, vtype=ZMR.CONTINUOUS, name="")

    PURPOSE:
      Add a set of variables to the model, one for each combination of the
      given indices.

    ARGUMENTS:
      indices: One or more index arguments: a count (the integers 0 to
        count-1), a list, a tuplelist or any other iterable.  One variable
        is made for every element of their Cartesian product.
      lb, ub, obj, vtype, name: Must be given by name.  Each may be one
        value for all variables, a list in the order of the keys, or a dict
        keyed by the index.  A single text name is subscripted with each
        key (name x, key (1, 2) gives x[1,2]).

    RETURN VALUE:
      A tupledict of the new Var objects, keyed by the index values.

    EXAMPLE:
      x = model.addVars(3, 4, vtype=ZMR.BINARY, name="x")
      y = model.addVars(tuplelist([(1, 2), (3, 4)]), ub=[1.0, 2.0])
)DOC";

// The examples show three ways to call it: a finished comparison alone, the three parts by
// position, and the parts by keyword. With a comparison, sense and right-hand side are already
// inside the first argument, which is why TempConstr is listed only for lhs.
inline constexpr const char addLConstr[] = R"DOC(
    ROUTINE:
      addLConstr(lhs, sense, rhs, name)

    PURPOSE:
      Add a linear constraint to the model.

    ARGUMENTS:
      lhs (float, Var, LinExpr, or TempConstr): Left-hand side for the new
        constraint
      sense (str): Constraint sense (e.g., ZMR.LESS_EQUAL)
      rhs (float, Var, or LinExpr): Right-hand side for the new constraint
      name (string): Constraint name (default is no name)

    RETURN VALUE:
      The created Constr object.

    EXAMPLE:
      model.addLConstr(x + y <= 1)
      model.addLConstr(LinExpr([1.0, 1.0], [x, y]), ZMR.LESS_EQUAL, 1)
      model.addLConstr(lhs=5*x + y, sense=ZMR.LESS_EQUAL, rhs=3*z, name="C1")
)DOC";

// The parentheses in the indicator example are needed. In Python >> binds tighter than == and <=,
// so without them 1 >> (x + y) would be evaluated first and no indicator would be formed. The
// return type follows the kind of comparison, so a change to the kinds accepted must also reach
// the return section.
inline constexpr const char addConstr[] = R"DOC(
    ROUTINE:
      addConstr(tc, name)

    PURPOSE:
      Add a constraint to the model.

    ARGUMENTS:
      tc (TempConstr): The constraint, written with a comparison of
        expressions (<=, >= or ==), or with >> for an indicator
      name (string): Constraint name (default is no name)

    RETURN VALUE:
      A Constr for a linear or range constraint, a QConstr for a quadratic
      constraint, a GenConstr for a general or indicator constraint, and an
      MConstr, MQConstr or MGenConstr for a matrix constraint.

    EXAMPLE:
      model.addConstr(x + y <= 2.0, "c1")
      model.addConstr(x + y + z == [1.0, 2.0], "range")
      model.addConstr(x*x + y*y <= 4.0, "qc0")
      model.addConstr(z == max_(x, y, 1.0), "maxconstr")
      model.addConstr(z == abs_(x), "absconstr")
      model.addConstr((w == 1) >> (x + y <= 1), "indicator")
      model.addConstr(A @ xm <= b, "matrix")
)DOC";

// The sum x*x + y*y with ZMR.LESS_EQUAL and 1 as separate arguments states the same constraint as
// the comparison in the example.
inline constexpr const char addQConstr[] = R"DOC(
    ROUTINE:
      addQConstr(lhs, sense, rhs, name)

    PURPOSE:
      Add a quadratic constraint to the model.

    ARGUMENTS:
      lhs (float, Var, LinExpr, or QuadExpr): Left-hand side
      sense (str): Constraint sense (e.g., ZMR.LESS_EQUAL)
      rhs (float, Var, LinExpr, or QuadExpr): Right-hand side
      name (string): Constraint name (default is no name)

    RETURN VALUE:
      The created QConstr object.

    EXAMPLE:
      model.addQConstr(x*x + y*y <= 1)
)DOC";

// The example means 1.0 <= x + y <= 2.0, with the lower limit first. The addConstr text shows the
// same kind of constraint written as a comparison with a two-item list, so the two descriptions
// should agree.
inline constexpr const char addRange[] = R"DOC(
    ROUTINE:
      addRange(expr, lower, upper, name)

    PURPOSE:
      Add a range constraint to the model.

    ARGUMENTS:
      expr (Var, or LinExpr): Linear expression being constrained
      lower (float): Lower bound on linear expression
      upper (float): Upper bound on linear expression
      name (string): Constraint name (default is no name)

    RETURN VALUE:
      The created Constr object.

    EXAMPLE:
      model.addRange(x + y, 1.0, 2.0)
)DOC";

// The first example makes four constraints, c[0] to c[3]. With two loop variables the key is a
// tuple, so the second gives one entry for each pair (i, j). The inner parentheses must stay,
// because Python demands them around a generator expression that is followed by another argument.
inline constexpr const char addConstrs[] = R"DOC(
    ROUTINE:
      addConstrs(constrs, name="")

    PURPOSE:
      Add constraints in bulk from a generator expression.

    ARGUMENTS:
      constrs: A generator expression whose items are constraints
      name: The names of the new constraints, in one of three forms: a
        text that is subscripted by the generator index (name c, index
        (1, 2) gives c[1,2]); a dict from index values to names; or the
        underscore "_", which names each constraint after its index value
        (text index values only).

    RETURN VALUE:
      A dictionary (tupledict) of Constr objects, indexed by the values, or
      tuples of values, that the generator expression's loop variables held
      when each constraint was made.

    EXAMPLE:
      c = model.addConstrs((x[i] <= 1 for i in range(4)), name="c")
      d = model.addConstrs((x[i] + y[j] <= 1 for i in I for j in J), name="d")
)DOC";

// In the second example the coefficients become 1 for x, 1 for y and 2 for z, and the sense passed
// there overrides ModelSense. The first example passes no sense, so its direction depends on the
// attribute.
inline constexpr const char setObjective[] = R"DOC(
    ROUTINE:
      setObjective(expr, sense=None)

    PURPOSE:
      Set the model objective equal to a LinExpr or QuadExpr

    ARGUMENTS:
      expr: The new objective, a linear expression (LinExpr) or a quadratic
        expression (QuadExpr).  The call replaces the Obj attribute of the
        model's variables with the corresponding values of the expression.
      sense (optional): The objective sense.  By default the model
        attribute ModelSense determines it; ZMR.MINIMIZE or ZMR.MAXIMIZE
        pick a specific sense regardless of that attribute.

    RETURN VALUE:
      None.

    EXAMPLE:
      model.setObjective(x + y)
      model.setObjective(x + y + 2*z, ZMR.MAXIMIZE)
)DOC";

// The optional settings match rows of the multi-objective table in the attribute help:
// ObjNPriority, ObjNWeight, ObjNAbsTol and ObjNRelTol. A renamed attribute has to be changed in
// both places. The two examples use different indices, so they set two separate objectives.
inline constexpr const char setObjectiveN[] = R"DOC(
    ROUTINE:
      setObjectiveN(expr, index)

    PURPOSE:
      Set the model objective equal to a LinExpr or QuadExpr

    ARGUMENTS:
      expr: The new objective, a linear expression (LinExpr), a variable
        (Var) or a constant.  The call replaces the ObjNVal attribute of the
        model's variables with the corresponding values of the expression
        for multi-objective index.
      index: Identify which multi-objective to set
      priority: Set the ObjNPriority attribute for this multi-objective (default is zero)
      weight: Set the ObjNWeight attribute for this multi-objective (default is 1.0)
      abstol: Set the ObjNAbsTol  attribute for this multi-objective (default is 1e-6)
      reltol: Set the ObjNRelTol  attribute for this multi-objective (default is zero)
      name: multi-objective name (default is no name)

    RETURN VALUE:
      None.

    EXAMPLE:
      model.setObjectiveN(x + y, 1)
      model.setObjectiveN(x + y + 2*z, 2)
)DOC";

// Shapes must fit: Q has as many rows as xQ_L has variables and as many columns as xQ_R. In the
// example Q is 2 by 3 with ones throughout, so the objective is the sum of the six products xL[i]
// * xR[j]. The last None there is xc, and sense keeps its default.
inline constexpr const char setMObjective[] = R"DOC(
    ROUTINE:
      setMObjective(Q, c, constant, xQ_L=None, xQ_R=None, xc=None, sense=None)

    PURPOSE:
      Set the objective function using matrix semantics.  The new objective
      is xQ_L' Q xQ_R + c' xc + constant.

    ARGUMENTS:
      Q (NumPy or SciPy sparse matrix, or None): Quadratic objective matrix
      c (1-D NumPy array, or None): Linear objective vector
      constant (float): Objective constant
      xQ_L (MVar, list of Var, or None): Left vector of variables of the
        quadratic part; None uses all variables in the model
      xQ_R (MVar, list of Var, or None): Right vector of variables of the
        quadratic part; None uses all variables in the model
      xc (MVar, list of Var, or None): Vector of variables of the linear
        part; None uses all variables in the model
      sense (optional): The objective sense.  By default the model
        attribute ModelSense determines it; ZMR.MINIMIZE or ZMR.MAXIMIZE
        pick a specific sense regardless of that attribute.

    RETURN VALUE:
      None.

    EXAMPLE:
      Q = numpy.full((2, 3), 1.0)
      xL = model.addMVar(2)
      xR = model.addMVar(3)
      model.setMObjective(Q, None, 0.0, xL, xR, None)
)DOC";

// The two lists are read in pairs, so they need equal length. The example gives the points (1, 1),
// (2, 2) and (3, 4): slope 1 up to 2, then slope 2, so a value of 2.5 costs 3.
inline constexpr const char setPWLObj[] = R"DOC(
    ROUTINE:
      setPWLObj(var, x, y)

    PURPOSE:
      Set a piecewise-linear objective function for a variable.

    ARGUMENTS:
      var (Var): The variable whose objective is set
      x (list of float): The x values of the breakpoints
      y (list of float): The y values of the breakpoints

    RETURN VALUE:
      None.

    EXAMPLE:
      model.setPWLObj(var, [1, 2, 3], [1, 2, 4])
)DOC";

// Because dict values are taken, a tupledict returned by addVars can be passed whole. The slice in
// the second example covers at most ten constraints and, as a Python slice, does not fail on a
// shorter list; the index [0] in the first does fail on an empty one. The namespace keeps this
// name apart from the C library function remove.
inline constexpr const char remove[] = R"DOC(
    ROUTINE:
      remove(items)

    PURPOSE:
      Remove variables, linear constraints, SOS constraints, quadratic
      constraints, or general constraints from the model.

    ARGUMENTS:
      items: The items to remove: a single Constr, MConstr, Var, MVar, SOS,
        QConstr or GenConstr, or a list, tuple or dict containing such
        items.  For a dict the values are removed, not the keys.

    RETURN VALUE:
      None.

    EXAMPLE:
      model.remove(model.getVars()[0])
      model.remove(model.getConstrs()[0:10])
)DOC";

// The constraint comes before the variable, that is, row before column. The value given replaces
// the old coefficient and is not added to it: with 3.0 stored, the example leaves 1.0.
inline constexpr const char chgCoeff[] = R"DOC(
    ROUTINE:
      chgCoeff(constr, var, newvalue)

    PURPOSE:
      Change a coefficient in the constraint matrix.

    ARGUMENTS:
      constr (Constr): The constraint for the changed coefficient
      var (Var): The variable for the changed coefficient
      newvalue (float): Desired new value

    RETURN VALUE:
      None.

    EXAMPLE:
      model.chgCoeff(model.getConstrs()[0], model.getVars()[0], 1.0)
)DOC";

}  // namespace zemlorpy::build::docs
