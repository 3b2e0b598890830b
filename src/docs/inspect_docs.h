// Help texts of the Model members that read a model back and write its
// reports to the log.
#pragma once

namespace zemlorpy::model::docs {

// Defines the help strings of Model routines as compile-time character arrays, with no logic and
// no mutable state; a reader picks one by the name of the member it describes. The longer texts
// are raw literals with a fixed order of sections, ROUTINE through EXAMPLE, and their line breaks
// and indentation belong to the value, so reformatting the source changes the help. The last two
// are ordinary one-sentence literals. Being inline, an array is one object across the translation
// units that include this header.
inline constexpr const char message[] = R"DOC(
    ROUTINE:
      message(msg)

    PURPOSE:
      Write a message to the Zemlor log file.

    ARGUMENTS:
      msg (string): Message to append to log file.

    RETURN VALUE:
      None.

    EXAMPLE:
      model.message("Found a new solution with objective " + str(model.objVal))
    )DOC";

// The result covers only the left-hand side: for x + 2y <= 4 it is the expression x + 2y, without
// the sense or the 4.
inline constexpr const char getRow[] = R"DOC(
    ROUTINE:
      getRow(constr)

    PURPOSE:
      Obtain all terms associated with a constraint.

    ARGUMENTS:
      constr (Constr): The constraint of interest.

    RETURN VALUE:
      A LinExpr object containing the left-hand side of the constraint.

    EXAMPLE:
      print(model.getRow(model.getConstrs()[0]))
    )DOC";

// Counterpart of getRow for the other direction of the matrix. The return types differ, a Column
// here and a LinExpr there, so text copied between the two needs that section changed.
inline constexpr const char getCol[] = R"DOC(
    ROUTINE:
      getCol(var)

    PURPOSE:
      Obtain all terms associated with a Var.

    ARGUMENTS:
      var (Var): The variable of interest.

    RETURN VALUE:
      A Column object containing a list of terms associated with the Var.

    EXAMPLE:
      print(model.getCol(model.getVars()[0]))
    )DOC";

// The return type is QuadExpr rather than getRow's LinExpr because a linear expression can't hold
// products of variables.
inline constexpr const char getQCRow[] = R"DOC(
    ROUTINE:
      getQCRow(qc)

    PURPOSE:
      Obtain all terms associated with a quadratic constraint.

    ARGUMENTS:
      qc (QConstr): The quadratic constraint of interest.

    RETURN VALUE:
      A QuadExpr object containing the left-hand side of the constraint.

    EXAMPLE:
      print(model.getQCRow(model.getQConstrs()[0]))
    )DOC";

// Constraint comes before variable, the usual row-then-column order. With x + 2y <= 4 as constr
// and y as var, the coefficient is 2.
inline constexpr const char getCoeff[] = R"DOC(
    ROUTINE:
      getCoeff(constr, var)

    PURPOSE:
      Retrieve a coefficient from the constraint matrix.

    ARGUMENTS:
      constr (Constr): The constraint of interest.
      var (Var): The variable of interest.

    RETURN VALUE:
      The coefficient for 'var' in 'constr'

    EXAMPLE:
      print(model.getCoeff(constr, var))
    )DOC";

// CSR stores a matrix row by row, which suits access by constraint. getQ names a different sparse
// format, so the two descriptions aren't interchangeable.
inline constexpr const char getA[] = R"DOC(
    ROUTINE:
      getA()

    PURPOSE:
      Retrieve the linear constraint matrix of the model.
      NOTE: You need to have 'scipy' installed for this function to work.

    ARGUMENTS:
      None.

    RETURN VALUE:
      The matrix as a scipy.sparse matrix in CSR format.

    EXAMPLE:
      A = model.getA()
    )DOC";

// The type of the result depends on the objective, so a caller has to cope with both expression
// classes.
inline constexpr const char getObjective[] = R"DOC(
    ROUTINE:
      getObjective()

    PURPOSE:
      Query the model objective

    ARGUMENTS:
      None.

    RETURN VALUE:
      The model objective function, as either a LinExpr or QuadExpr object.

    EXAMPLE:
      expr = model.getObjective()
    )DOC";

// The points describe the function through its corners: (0, 0), (1, 1), (3, 5) would mean slope 1
// up to x = 1 and slope 2 from there to 3.
inline constexpr const char getPWLObj[] = R"DOC(
    ROUTINE:
      getPWLObj(var)

    PURPOSE:
      Retrieves the piecewise-linear objective for a variable

    ARGUMENTS:
      var: the Var whose piecewise objective is returned.

    RETURN VALUE:
      A list of tuples, each tuple a point on the piecewise-linear function.

    EXAMPLE:
      print(model.getPWLObj(v))
    )DOC";

// A missing name is reported by None, not by an exception, so the result needs a check before use.
inline constexpr const char getVarByName[] = R"DOC(
    ROUTINE:
      getVarByName(name)

    PURPOSE:
      Retrieve a variable with the specified name from the model.

    ARGUMENTS:
      name (string): The name of the variable.

    RETURN VALUE:
      The variable with that name, or None when the model has none.

    EXAMPLE:
      x = model.getVarByName("x")
    )DOC";

// Same None convention as getVarByName, but limited to linear constraints.
inline constexpr const char getConstrByName[] = R"DOC(
    ROUTINE:
      getConstrByName(name)

    PURPOSE:
      Retrieve a linear constraint with the specified name from the model.

    ARGUMENTS:
      name (string): The name of the linear constraint.

    RETURN VALUE:
      The constraint with that name, or None when the model has none.

    EXAMPLE:
      c = model.getConstrByName("c0")
    )DOC";

// The order inside the tuple is part of the contract, since the example unpacks it by position.
inline constexpr const char getSOS[] = R"DOC(
    ROUTINE:
      getSOS(sos)

    PURPOSE:
      Obtain all variables and weights associated with an SOS constraint.

    ARGUMENTS:
      sos (SOS): The SOS constraint of interest.

    RETURN VALUE:
      A tuple (type, vars, weights): the SOS type, the list of its member
      variables and the list of their weights.

    EXAMPLE:
      (type, vars, weights) = model.getSOS(model.getSOSs()[0])
    )DOC";

// The example solves first because the JSON describes a solution. Its line starting with # lies
// inside the raw literal, so it is a Python comment in the text and not a preprocessor directive.
inline constexpr const char getJSONSolution[] = R"DOC(
    ROUTINE:
      getJSONSolution()

    PURPOSE:
      After a call to 'optimize' on a model, the resulting solution and
      related model attributes can be queried as a JSON string.

    ARGUMENTS:
      None.

    RETURN VALUE:
      A JSON string representation to the current solution.

    EXAMPLE:
      model.optimize()
      # Print solution in JSON format
      print(model.getJSONSolution())
    )DOC";

// Unlike printQuality, the example needs no optimize() first: these figures describe the model,
// not a solution.
inline constexpr const char printStats[] = R"DOC(
    ROUTINE:
      printStats()

    PURPOSE:
      Print model statistics.

    ARGUMENTS:
      None.

    RETURN VALUE:
      None.

    EXAMPLE:
      model.printStats()
    )DOC";

// The example calls optimize() first because there is no solution quality to report before a
// solve.
inline constexpr const char printQuality[] = R"DOC(
    ROUTINE:
      printQuality()

    PURPOSE:
      Print solution quality statistics.

    ARGUMENTS:
      None.

    RETURN VALUE:
      None.

    EXAMPLE:
      model.optimize()
      model.printQuality()
    )DOC";

// The two example calls show the two accepted forms: a single name with a filter, and a list of
// names without one. Wrapped argument lines are indented two further spaces to stay visibly under
// their argument.
inline constexpr const char printAttr[] = R"DOC(
    ROUTINE:
      printAttr(attrname, filter)

    PURPOSE:
      Print model attribute data.

    ARGUMENTS:
      attrname (string): Name of attribute to print.  For attributes with
        numerical values, only non-zero entries are printed.  Can also be a
        list of attribute names, in which case all listed attributes are
        printed.
      filter (string): Regular expression for filtering results.  Only
        variables or constraints whose names match the optional filter (a
        wildcard pattern) are printed.

    RETURN VALUE:
      None.

    EXAMPLE:
      model.optimize()
      model.printAttr("x", "v*")
      model.printAttr(["lb", "ub"])
    )DOC";

// One text serves both uses of the member, with and without obj.
inline constexpr const char display[] =
    "Deprecated: print the model, or the constraint obj, in readable form.";
// Adjacent literals are joined with nothing between them, so the space after "per" is what keeps
// "per variable" from running together.
inline constexpr const char getQ[] =
    "Return the quadratic objective matrix as a scipy.sparse coo_matrix, one row and column per "
    "variable (needs scipy).";

}  // namespace zemlorpy::model::docs
