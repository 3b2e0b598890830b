// Help texts of the SOS and general-constraint members of Model.
#pragma once

namespace zemlorpy::genconstr::docs {

// The raw literal keeps its line breaks and indentation as written, so the newline after the
// opening parenthesis and the spaces before the closing one belong to the text; only the sequence
// with DOC ends it, which lets quotes and parentheses stand unescaped. Being inline, the constant
// can be included from many source files and remain one definition. Weights order the members: the
// example passes none, so x, y, z get 1, 2, 3. Type 1 lets at most one member be nonzero; type 2
// lets two be nonzero if they are neighbours in that order.
inline constexpr const char addSOS[] = R"DOC(
    ROUTINE:
      addSOS(type, vars, wts)

    PURPOSE:
      Add an SOS constraint to the model.

    ARGUMENTS:
      type (int): SOS type 1 (ZMR.SOS_TYPE1) or type 2 (ZMR.SOS_TYPE2)
      vars (list of Var): Member variables of the SOS
      wts (list of float, optional): Weights of the members (default is 1, 2, 3, ...)

    RETURN VALUE:
      The created SOS object.

    EXAMPLE:
      sos = model.addSOS(ZMR.SOS_TYPE1, [x, y, z])
    )DOC";

// The constant takes part in the maximum like one more argument. With 17.5, as in the example, x1,
// x2, x3 = 3, 20, 5 give z = 20, while 3, 4, 5 give z = 17.5. It sits before the name in the
// signature, so a caller who passes only a name has to use the keyword.
inline constexpr const char addGenConstrMax[] = R"DOC(
    ROUTINE:
      addGenConstrMax(resvar, vars, constant, name)

    PURPOSE:
      Add a general constraint of type MAX to the model.

    ARGUMENTS:
      resvar (Var): Resultant variable of MAX constraint
      vars (list of Var, or tupledict): Argument variables of MAX constraint
      constant (float, optional): Constant of MAX constraint
      name (string, optional): Constraint name (default is no name)

    RETURN VALUE:
      The created general constraint object.

    EXAMPLE:
      genconstr = model.addGenConstrMax(z, [x1, x2, x3], 17.5, "myMaxConstr")
    )DOC";

// Mirrors the MAX text with the same argument order, so an edit to one usually belongs in the
// other. Here the constant caps the result: with 17.5, the values 20, 30, 25 give z = 17.5, and
// 20, 4, 25 give z = 4.
inline constexpr const char addGenConstrMin[] = R"DOC(
    ROUTINE:
      addGenConstrMin(resvar, vars, constant, name)

    PURPOSE:
      Add a general constraint of type MIN to the model.

    ARGUMENTS:
      resvar (Var): Resultant variable of MIN constraint
      vars (list of Var, or tupledict): Argument variables of MIN constraint
      constant (float, optional): Constant of MIN constraint
      name (string, optional): Constraint name (default is no name)

    RETURN VALUE:
      The created general constraint object.

    EXAMPLE:
      genconstr = model.addGenConstrMin(z, [x1, x2, x3], 17.5, "myMinConstr")
    )DOC";

// Unlike MAX and MIN, this form takes a single Var instead of a list and has no constant, so the
// name is the third positional argument. An argument value of -3 gives a resultant of 3.
inline constexpr const char addGenConstrAbs[] = R"DOC(
    ROUTINE:
      addGenConstrAbs(resvar, argvar, name)

    PURPOSE:
      Add a general constraint of type ABS to the model.

    ARGUMENTS:
      resvar (Var): Resultant variable of ABS constraint
      argvar (Var): Argument variable of ABS constraint
      name (string): Constraint name (default is no name)

    RETURN VALUE:
      The created general constraint object.

    EXAMPLE:
      genconstr = model.addGenConstrAbs(z, x1, "myAbsConstr")
    )DOC";

// No constant argument exists here, so the name follows the list directly, where the MAX and MIN
// signatures would expect a number. For binary values 1, 1, 0 the resultant is 0; it is 1 only
// when each argument is 1.
inline constexpr const char addGenConstrAnd[] = R"DOC(
    ROUTINE:
      addGenConstrAnd(resvar, vars, name)

    PURPOSE:
      Add a general constraint of type AND to the model.

    ARGUMENTS:
      resvar (Var): Resultant variable of AND constraint
      vars (list of Var, or tupledict): Argument variables of AND constraint
      name (string): Constraint name (default is no name)

    RETURN VALUE:
      The created general constraint object.

    EXAMPLE:
      genconstr = model.addGenConstrAnd(z, [x1, x2, x3], "myAndConstr")
    )DOC";

// Same signature as the AND text, with the opposite rule for mixed values: arguments 1, 1, 0 give
// a resultant of 1, and it is 0 only when each argument is 0.
inline constexpr const char addGenConstrOr[] = R"DOC(
    ROUTINE:
      addGenConstrOr(resvar, vars, name)

    PURPOSE:
      Add a general constraint of type OR to the model.

    ARGUMENTS:
      resvar (Var): Resultant variable of OR constraint
      vars (list of Var, or tupledict): Argument variables of OR constraint
      name (string): Constraint name (default is no name)

    RETURN VALUE:
      The created general constraint object.

    EXAMPLE:
      genconstr = model.addGenConstrOr(z, [x1, x2, x3], "myOrConstr")
    )DOC";

// The norm selector comes between the variables and the name and is listed without a default. For
// argument values 3, -4, 0 the choices give: 0 counts the nonzeros, 2; 1 sums absolute values, 7;
// 2 is the Euclidean length, 5; infinity takes the largest absolute value, 4. This text also
// admits a one-dimensional MVar, which the MAX, MIN, AND and OR texts do not list.
inline constexpr const char addGenConstrNorm[] = R"DOC(
    ROUTINE:
      addGenConstrNorm(resvar, vars, which, name)

    PURPOSE:
      Add a general constraint of type NORM to the model.

    ARGUMENTS:
      resvar (Var): Resultant variable of NORM constraint
      vars (list of Var, tupledict, or 1-dim MVar): Argument variables of NORM constraint
      which (float): Which norm to use: 0, 1, 2, or ZMR.INFINITY
      name (string): Constraint name (default is no name)

    RETURN VALUE:
      The created general constraint object.

    EXAMPLE:
      genconstr = model.addGenConstrNorm(z, [x1, x2, x3], 1.0, "myNormConstr")
    )DOC";

// Two call shapes share one signature, which is why the arguments are split into options. In the
// example the TempConstr fills lhs, so name is passed by keyword; given by position it would land
// in the sense slot. With b = 1 the sum x + y may not exceed 3; with b = 0 the linear constraint
// is not enforced, so x = 5, y = 5 is allowed. The implication runs one way: x + y <= 3 holding
// does not force b to 1.
inline constexpr const char addGenConstrIndicator[] = R"DOC(
    ROUTINE:
      addGenConstrIndicator(binvar, binval, lhs, sense, rhs, name)

    PURPOSE:
      Add a general constraint of type INDICATOR to the model.
      Whenever the binary variable binvar takes the value binval, the
      linear constraint must hold.

    ARGUMENTS:
      binvar (Var): The binary indicator variable
      binval (Boolean): The value of binvar that activates the linear constraint

      Option 1 (linear constraint given by its parts):
        lhs (float, Var, or LinExpr): Left-hand side of the linear constraint
        sense (char): Sense of the linear constraint (ZMR.LESS_EQUAL,
          ZMR.EQUAL, or ZMR.GREATER_EQUAL)
        rhs (float): Right-hand side of the linear constraint

      Option 2 (linear constraint as a TempConstr):
        lhs (TempConstr): The linear constraint, written with a comparison
          operator; sense and rhs must then be left out

      name (string): Constraint name (default is no name)

    RETURN VALUE:
      The created general constraint object.

    EXAMPLE:
      genconstr = model.addGenConstrIndicator(b, True, x + y <= 3, name="myIndicator")
    )DOC";

// The two lists are paired by index, so they need equal lengths. The example describes the points
// (0, 1.5), (1, 0) and (2, 3) joined by straight lines: x = 0.5 gives y = 0.75, and x = 1.5 also
// gives y = 1.5. No options argument appears, since the caller supplies the pieces directly.
inline constexpr const char addGenConstrPWL[] = R"DOC(
    ROUTINE:
      addGenConstrPWL(xvar, yvar, xpts, ypts, name)

    PURPOSE:
      Add a general constraint of type PWL to the model.

    ARGUMENTS:
      xvar (Var): x variable for constraint
      yvar (Var): y variable for constraint
      xpts (list of float): x coordinates of the breakpoints
      ypts (list of float): y coordinates of the breakpoints
      name (string): Constraint name (default is no name)

    RETURN VALUE:
      The created general constraint object.

    EXAMPLE:
      genconstr = model.addGenConstrPWL(x, y, [0, 1, 2], [1.5, 0, 3], "myPWLConstr")
    )DOC";

// A coefficient's power follows from its position, so zero terms must be kept: in the example the
// 0 holds the place of x. Four entries mean degree 3, and x = 2 gives 16 + 6 + 0 + 1 = 23.
// Dropping the 0 would turn the list into 2 x^2 + 1.5 x + 1, which gives 12 at the same point.
inline constexpr const char addGenConstrPoly[] = R"DOC(
    ROUTINE:
      addGenConstrPoly(xvar, yvar, p, name, options)

    PURPOSE:
      Add a general constraint of type POLY to the model.

    ARGUMENTS:
      xvar (Var): x variable for constraint
      yvar (Var): y variable for constraint
      p (list of float): Coefficients of the polynomial, highest power first
        ([2, 1.5, 0, 1] stands for y = 2 x^3 + 1.5 x^2 + 1)
      name (string): Constraint name (default is no name)
      options (string): String to specify options for PWL approximiation

    RETURN VALUE:
      The created general constraint object.

    EXAMPLE:
      genconstr = model.addGenConstrPoly(x, y, [2, 1.5, 0, 1])
    )DOC";

// No base argument is taken, as the base is the constant e; x = 0 gives y = 1. A different base
// belongs to the EXPA form, whose third positional argument is the base and not the name.
inline constexpr const char addGenConstrExp[] = R"DOC(
    ROUTINE:
      addGenConstrExp(xvar, yvar, name, options)

    PURPOSE:
      Add a general constraint of type EXP to the model.

    ARGUMENTS:
      xvar (Var): x variable for constraint
      yvar (Var): y variable for constraint
      name (string): Constraint name (default is no name)
      options (string): String to specify options for PWL approximiation

    RETURN VALUE:
      The created general constraint object.

    EXAMPLE:
      genconstr = model.addGenConstrExp(x, y)
    )DOC";

// The logistic function is 1 / (1 + e^-x), so x = 0 gives y = 0.5 and the values lie strictly
// between 0 and 1. The argument list is the same as for EXP, so only the type word and the routine
// name tell the two texts apart.
inline constexpr const char addGenConstrLogistic[] = R"DOC(
    ROUTINE:
      addGenConstrLogistic(xvar, yvar, name, options)

    PURPOSE:
      Add a general constraint of type LOGISTIC to the model.

    ARGUMENTS:
      xvar (Var): x variable for constraint
      yvar (Var): y variable for constraint
      name (string): Constraint name (default is no name)
      options (string): String to specify options for PWL approximiation

    RETURN VALUE:
      The created general constraint object.

    EXAMPLE:
      genconstr = model.addGenConstrLogistic(x, y)
    )DOC";

// This is the natural logarithm, the inverse of EXP: x = 1 gives y = 0. It is defined only for
// positive x. Another base is handled by the LOGA form, which takes it as an extra argument.
inline constexpr const char addGenConstrLog[] = R"DOC(
    ROUTINE:
      addGenConstrLog(xvar, yvar, name, options)

    PURPOSE:
      Add a general constraint of type LOG to the model.

    ARGUMENTS:
      xvar (Var): x variable for constraint
      yvar (Var): y variable for constraint
      name (string): Constraint name (default is no name)
      options (string): String to specify options for PWL approximiation

    RETURN VALUE:
      The created general constraint object.

    EXAMPLE:
      genconstr = model.addGenConstrLog(x, y)
    )DOC";

// The roles of the variables are fixed by position: xvar is the angle and yvar the sine, so
// swapping them states a different relation. x = 0 gives y = 0.
inline constexpr const char addGenConstrSin[] = R"DOC(
    ROUTINE:
      addGenConstrSin(xvar, yvar, name, options)

    PURPOSE:
      Add a general constraint of type SIN to the model.

    ARGUMENTS:
      xvar (Var): x variable for constraint
      yvar (Var): y variable for constraint
      name (string): Constraint name (default is no name)
      options (string): String to specify options for PWL approximiation

    RETURN VALUE:
      The created general constraint object.

    EXAMPLE:
      genconstr = model.addGenConstrSin(x, y)
    )DOC";

// Shares its argument list with the SIN text; the function differs in that x = 0 gives y = 1.
inline constexpr const char addGenConstrCos[] = R"DOC(
    ROUTINE:
      addGenConstrCos(xvar, yvar, name, options)

    PURPOSE:
      Add a general constraint of type COS to the model.

    ARGUMENTS:
      xvar (Var): x variable for constraint
      yvar (Var): y variable for constraint
      name (string): Constraint name (default is no name)
      options (string): String to specify options for PWL approximiation

    RETURN VALUE:
      The created general constraint object.

    EXAMPLE:
      genconstr = model.addGenConstrCos(x, y)
    )DOC";

// Tangent has poles where the cosine is zero, so unlike sine and cosine its values are unbounded.
// x = 0 gives y = 0.
inline constexpr const char addGenConstrTan[] = R"DOC(
    ROUTINE:
      addGenConstrTan(xvar, yvar, name, options)

    PURPOSE:
      Add a general constraint of type TAN to the model.

    ARGUMENTS:
      xvar (Var): x variable for constraint
      yvar (Var): y variable for constraint
      name (string): Constraint name (default is no name)
      options (string): String to specify options for PWL approximiation

    RETURN VALUE:
      The created general constraint object.

    EXAMPLE:
      genconstr = model.addGenConstrTan(x, y)
    )DOC";

// The base is a fixed number while the variable is the exponent, the reverse of POW. With the
// example's base 3, x = 2 gives y = 9 and x = 0 gives y = 1. The base precedes the name, so
// positional calls written for EXP do not carry over.
inline constexpr const char addGenConstrExpA[] = R"DOC(
    ROUTINE:
      addGenConstrExpA(xvar, yvar, a, name, options)

    PURPOSE:
      Add a general constraint of type EXPA to the model.

    ARGUMENTS:
      xvar (Var): x variable for constraint
      yvar (Var): y variable for constraint
      a (float): Base of exponential function
      name (string): Constraint name (default is no name)
      options (string): String to specify options for PWL approximiation

    RETURN VALUE:
      The created general constraint object.

    EXAMPLE:
      genconstr = model.addGenConstrExpA(x, y, 3)
    )DOC";

// With the example's base 10, x = 1000 gives y = 3. As with LOG, x has to be positive, and a base
// of 1 has no logarithm, because each power of 1 is 1.
inline constexpr const char addGenConstrLogA[] = R"DOC(
    ROUTINE:
      addGenConstrLogA(xvar, yvar, a, name, options)

    PURPOSE:
      Add a general constraint of type LOGA to the model.

    ARGUMENTS:
      xvar (Var): x variable for constraint
      yvar (Var): y variable for constraint
      a (float): Base of logarithmic function
      name (string): Constraint name (default is no name)
      options (string): String to specify options for PWL approximiation

    RETURN VALUE:
      The created general constraint object.

    EXAMPLE:
      genconstr = model.addGenConstrLogA(x, y, 10)
    )DOC";

// Here the variable is the base and the number a the exponent. With the example's exponent 2, x =
// 3 gives y = 9, whereas EXPA with a = 2 would give 8 for the same x.
inline constexpr const char addGenConstrPow[] = R"DOC(
    ROUTINE:
      addGenConstrPow(xvar, yvar, a, name, options)

    PURPOSE:
      Add a general constraint of type POW to the model.

    ARGUMENTS:
      xvar (Var): x variable for constraint
      yvar (Var): y variable for constraint
      a (float): The exponent of the function
      name (string): Constraint name (default is no name)
      options (string): String to specify options for PWL approximiation

    RETURN VALUE:
      The created general constraint object.

    EXAMPLE:
      genconstr = model.addGenConstrPow(x, y, 2)
    )DOC";

// Starts the query texts, each the counterpart of an add text. The tuple follows the argument
// order of addGenConstrMax without the name, and its variables are listed as a plain list even
// where a tupledict was accepted on creation. The example takes the first general constraint of
// the model, so it fits only when that one is of type MAX.
inline constexpr const char getGenConstrMax[] = R"DOC(
    ROUTINE:
      getGenConstrMax(genconstr)

    PURPOSE:
      Obtain all data associated with a general constraint of type MAX.

    ARGUMENTS:
      genconstr (GenConstr): The general constraint of type MAX whose data is
        being queried

    RETURN VALUE:
      A tuple (resvar, vars, constant) that contains the data associated
      with the general constraint:
        resvar (Var): Resultant variable of MAX constraint
        vars (list of Var): Argument variables of MAX constraint
        constant (float): Constant of MAX constraint

    EXAMPLE:
      (resvar, vars, constant) = model.getGenConstrMax(model.getGenConstrs()[0])
    )DOC";

// Has the same three-part tuple as the MAX query, so unpacking cannot reveal which type was meant;
// the caller has to know that the constraint is of type MIN.
inline constexpr const char getGenConstrMin[] = R"DOC(
    ROUTINE:
      getGenConstrMin(genconstr)

    PURPOSE:
      Obtain all data associated with a general constraint of type MIN.

    ARGUMENTS:
      genconstr (GenConstr): The general constraint of type MIN whose data is
        being queried

    RETURN VALUE:
      A tuple (resvar, vars, constant) that contains the data associated
      with the general constraint:
        resvar (Var): Resultant variable of MIN constraint
        vars (list of Var): Argument variables of MIN constraint
        constant (float): Constant of MIN constraint

    EXAMPLE:
      (resvar, vars, constant) = model.getGenConstrMin(model.getGenConstrs()[0])
    )DOC";

// The second element is a single Var and not a list, matching addGenConstrAbs. Code that loops
// over the arguments of MAX or MIN cannot treat this tuple the same way.
inline constexpr const char getGenConstrAbs[] = R"DOC(
    ROUTINE:
      getGenConstrAbs(genconstr)

    PURPOSE:
      Obtain all data associated with a general constraint of type ABS.

    ARGUMENTS:
      genconstr (GenConstr): The general constraint of type ABS whose data is
        being queried

    RETURN VALUE:
      A tuple (resvar, argvar) that contains the data associated
      with the general constraint:
        resvar (Var): Resultant variable of ABS constraint
        argvar (Var): Argument variable of ABS constraint

    EXAMPLE:
      (resvar, argvar) = model.getGenConstrAbs(model.getGenConstrs()[0])
    )DOC";

// Two elements come back, one fewer than for MAX and MIN, because AND has no constant. The second
// is a list, unlike the single argument variable of the ABS query.
inline constexpr const char getGenConstrAnd[] = R"DOC(
    ROUTINE:
      getGenConstrAnd(genconstr)

    PURPOSE:
      Obtain all data associated with a general constraint of type AND.

    ARGUMENTS:
      genconstr (GenConstr): The general constraint of type AND whose data is
        being queried

    RETURN VALUE:
      A tuple (resvar, vars) that contains the data associated
      with the general constraint:
        resvar (Var): Resultant variable of AND constraint
        vars (list of Var): Argument variables of AND constraint

    EXAMPLE:
      (resvar, vars) = model.getGenConstrAnd(model.getGenConstrs()[0])
    )DOC";

// The tuple has the same shape as for AND, so code that unpacks one can unpack the other; only the
// meaning of the resultant differs.
inline constexpr const char getGenConstrOr[] = R"DOC(
    ROUTINE:
      getGenConstrOr(genconstr)

    PURPOSE:
      Obtain all data associated with a general constraint of type OR.

    ARGUMENTS:
      genconstr (GenConstr): The general constraint of type OR whose data is
        being queried

    RETURN VALUE:
      A tuple (resvar, vars) that contains the data associated
      with the general constraint:
        resvar (Var): Resultant variable of OR constraint
        vars (list of Var): Argument variables of OR constraint

    EXAMPLE:
      (resvar, vars) = model.getGenConstrOr(model.getGenConstrs()[0])
    )DOC";

// The third element is the norm selector, in the slot that holds the constant for MAX and MIN. It
// is documented as a float, so the Euclidean norm reads back as 2.0.
inline constexpr const char getGenConstrNorm[] = R"DOC(
    ROUTINE:
      getGenConstrNorm(genconstr)

    PURPOSE:
      Obtain all data associated with a general constraint of type NORM.

    ARGUMENTS:
      genconstr (GenConstr): The general constraint of type NORM whose data is
        being queried

    RETURN VALUE:
      A tuple (resvar, vars, which) that contains the data associated
      with the general constraint:
        resvar (Var): Resultant variable of NORM constraint
        vars (list of Var): Argument variables of NORM constraint
        which (float): Which norm (0, 1, 2, or infinity)

    EXAMPLE:
      (resvar, vars, which) = model.getGenConstrNorm(model.getGenConstrs()[0])
    )DOC";

// The linear constraint is described by its parts, expr, sense and rhs, whichever option was used
// to create it, so no TempConstr is returned. The activating value is listed as an int here but as
// a Boolean on creation: True corresponds to 1 and False to 0.
inline constexpr const char getGenConstrIndicator[] = R"DOC(
    ROUTINE:
      getGenConstrIndicator(genconstr)

    PURPOSE:
      Obtain all data associated with a general constraint of type INDICATOR.

    ARGUMENTS:
      genconstr (GenConstr): The general constraint of type INDICATOR whose data is
        being queried

    RETURN VALUE:
      A tuple (binvar, binval, expr, sense, rhs) that contains the data associated
      with the general constraint:
        binvar (Var): The binary indicator variable
        binval (int): The value of binvar that activates the constraint
        expr (LinExpr): Left-hand side of the linear constraint
        sense (char): Sense of the linear constraint
        rhs (float): Right-hand side of the linear constraint

    EXAMPLE:
      (binvar, binval, expr, sense, rhs) = model.getGenConstrIndicator(model.getGenConstrs()[0])
    )DOC";

// The breakpoint lists are read together by index, as on creation: xpts [0, 1, 2] with ypts [1.5,
// 0, 3] means that x = 2 belongs to y = 3. Sorting or filtering one list alone would break the
// pairing.
inline constexpr const char getGenConstrPWL[] = R"DOC(
    ROUTINE:
      getGenConstrPWL(genconstr)

    PURPOSE:
      Obtain all data associated with a general constraint of type PWL.

    ARGUMENTS:
      genconstr (GenConstr): The general constraint of type PWL whose data is
        being queried

    RETURN VALUE:
      A tuple (xvar, yvar, xpts, ypts) that contains the data associated
      with the general constraint:
        xvar (Var): x variable of the constraint
        yvar (Var): y variable of the constraint
        xpts (list of float): x coordinates of the breakpoints
        ypts (list of float): y coordinates of the breakpoints

    EXAMPLE:
      (xvar, yvar, xpts, ypts) = model.getGenConstrPWL(model.getGenConstrs()[0])
    )DOC";

// The degree is the list length minus one, and the last entry is the constant term. To evaluate,
// start at 0 and for each entry multiply by x and add it: [2, 1.5, 0, 1] at x = 2 runs through 2,
// 5.5, 11, 23.
inline constexpr const char getGenConstrPoly[] = R"DOC(
    ROUTINE:
      getGenConstrPoly(genconstr)

    PURPOSE:
      Obtain all data associated with a general constraint of type POLY.

    ARGUMENTS:
      genconstr (GenConstr): The general constraint of type POLY whose data is
        being queried

    RETURN VALUE:
      A tuple (xvar, yvar, p) that contains the data associated
      with the general constraint:
        xvar (Var): x variable of the constraint
        yvar (Var): y variable of the constraint
        p (list of float): Coefficients of the polynomial, highest power first

    EXAMPLE:
      (xvar, yvar, p) = model.getGenConstrPoly(model.getGenConstrs()[0])
    )DOC";

// The order (xvar, yvar) carries the meaning, since y is the function value; unpacking it reversed
// would describe a logarithm instead. The name and options accepted on creation are not part of
// the tuple.
inline constexpr const char getGenConstrExp[] = R"DOC(
    ROUTINE:
      getGenConstrExp(genconstr)

    PURPOSE:
      Obtain all data associated with a general constraint of type EXP.

    ARGUMENTS:
      genconstr (GenConstr): The general constraint of type EXP whose data is
        being queried

    RETURN VALUE:
      A tuple (xvar, yvar) that contains the data associated
      with the general constraint:
        xvar (Var): x variable for constraint
        yvar (Var): y variable for constraint

    EXAMPLE:
      (xvar, yvar) = model.getGenConstrExp(model.getGenConstrs()[0])
    )DOC";

// Only the two variables are listed, as the natural base is implied by the type. The LOGA query
// adds the base as a third element, so the two cannot share one unpacking statement.
inline constexpr const char getGenConstrLog[] = R"DOC(
    ROUTINE:
      getGenConstrLog(genconstr)

    PURPOSE:
      Obtain all data associated with a general constraint of type LOG.

    ARGUMENTS:
      genconstr (GenConstr): The general constraint of type LOG whose data is
        being queried

    RETURN VALUE:
      A tuple (xvar, yvar) that contains the data associated
      with the general constraint:
        xvar (Var): x variable for constraint
        yvar (Var): y variable for constraint

    EXAMPLE:
      (xvar, yvar) = model.getGenConstrLog(model.getGenConstrs()[0])
    )DOC";

// As with EXP and LOG, the pair holds no parameter, because the logistic form has none to set; the
// type alone determines the function.
inline constexpr const char getGenConstrLogistic[] = R"DOC(
    ROUTINE:
      getGenConstrLogistic(genconstr)

    PURPOSE:
      Obtain all data associated with a general constraint of type LOGISTIC.

    ARGUMENTS:
      genconstr (GenConstr): The general constraint of type LOGISTIC whose data is
        being queried

    RETURN VALUE:
      A tuple (xvar, yvar) that contains the data associated
      with the general constraint:
        xvar (Var): x variable for constraint
        yvar (Var): y variable for constraint

    EXAMPLE:
      (xvar, yvar) = model.getGenConstrLogistic(model.getGenConstrs()[0])
    )DOC";

// The pair looks the same for SIN, COS and TAN, so the function has to be known from the
// constraint's type and not from the result.
inline constexpr const char getGenConstrSin[] = R"DOC(
    ROUTINE:
      getGenConstrSin(genconstr)

    PURPOSE:
      Obtain all data associated with a general constraint of type SIN.

    ARGUMENTS:
      genconstr (GenConstr): The general constraint of type SIN whose data is
        being queried

    RETURN VALUE:
      A tuple (xvar, yvar) that contains the data associated
      with the general constraint:
        xvar (Var): x variable for constraint
        yvar (Var): y variable for constraint

    EXAMPLE:
      (xvar, yvar) = model.getGenConstrSin(model.getGenConstrs()[0])
    )DOC";

// The first element is the angle variable and the second the cosine, in the order used by
// addGenConstrCos.
inline constexpr const char getGenConstrCos[] = R"DOC(
    ROUTINE:
      getGenConstrCos(genconstr)

    PURPOSE:
      Obtain all data associated with a general constraint of type COS.

    ARGUMENTS:
      genconstr (GenConstr): The general constraint of type COS whose data is
        being queried

    RETURN VALUE:
      A tuple (xvar, yvar) that contains the data associated
      with the general constraint:
        xvar (Var): x variable for constraint
        yvar (Var): y variable for constraint

    EXAMPLE:
      (xvar, yvar) = model.getGenConstrCos(model.getGenConstrs()[0])
    )DOC";

// Last of the queries whose tuple is only a pair; the three that follow add a number as third
// element.
inline constexpr const char getGenConstrTan[] = R"DOC(
    ROUTINE:
      getGenConstrTan(genconstr)

    PURPOSE:
      Obtain all data associated with a general constraint of type TAN.

    ARGUMENTS:
      genconstr (GenConstr): The general constraint of type TAN whose data is
        being queried

    RETURN VALUE:
      A tuple (xvar, yvar) that contains the data associated
      with the general constraint:
        xvar (Var): x variable for constraint
        yvar (Var): y variable for constraint

    EXAMPLE:
      (xvar, yvar) = model.getGenConstrTan(model.getGenConstrs()[0])
    )DOC";

// The number returned is the base and the variable is the exponent: a = 3 stands for y = 3^x. The
// POW query returns a tuple of the same shape with these roles exchanged.
inline constexpr const char getGenConstrExpA[] = R"DOC(
    ROUTINE:
      getGenConstrExpA(genconstr)

    PURPOSE:
      Obtain all data associated with a general constraint of type EXPA.

    ARGUMENTS:
      genconstr (GenConstr): The general constraint of type EXPA whose data is
        being queried

    RETURN VALUE:
      A tuple (xvar, yvar, a) that contains the data associated
      with the general constraint:
        xvar (Var): x variable for constraint
        yvar (Var): y variable for constraint
        a (float): Base of exponential function

    EXAMPLE:
      (xvar, yvar, a) = model.getGenConstrExpA(model.getGenConstrs()[0])
    )DOC";

// Here a is the base of the logarithm, so a = 10 means that 10^y = x.
inline constexpr const char getGenConstrLogA[] = R"DOC(
    ROUTINE:
      getGenConstrLogA(genconstr)

    PURPOSE:
      Obtain all data associated with a general constraint of type LOGA.

    ARGUMENTS:
      genconstr (GenConstr): The general constraint of type LOGA whose data is
        being queried

    RETURN VALUE:
      A tuple (xvar, yvar, a) that contains the data associated
      with the general constraint:
        xvar (Var): x variable for constraint
        yvar (Var): y variable for constraint
        a (float): Base of logarithmic function

    EXAMPLE:
      (xvar, yvar, a) = model.getGenConstrLogA(model.getGenConstrs()[0])
    )DOC";

// The third element is the exponent, so a = 2 stands for y = x^2. Reading it as a base, as is
// right for EXPA and LOGA, would give a different function without any unpacking error.
inline constexpr const char getGenConstrPow[] = R"DOC(
    ROUTINE:
      getGenConstrPow(genconstr)

    PURPOSE:
      Obtain all data associated with a general constraint of type POW.

    ARGUMENTS:
      genconstr (GenConstr): The general constraint of type POW whose data is
        being queried

    RETURN VALUE:
      A tuple (xvar, yvar, a) that contains the data associated
      with the general constraint:
        xvar (Var): x variable for constraint
        yvar (Var): y variable for constraint
        a (float): The exponent of the function

    EXAMPLE:
      (xvar, yvar, a) = model.getGenConstrPow(model.getGenConstrs()[0])
    )DOC";

}  // namespace zemlorpy::genconstr::docs
