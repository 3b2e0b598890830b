// Help texts of the handles, the expressions, Column, TempConstr and
// quicksum, in the module's ROUTINE/PURPOSE/ARGUMENTS/RETURN VALUE/EXAMPLE
// layout.
#pragma once

namespace zemlorpy::docs {

// ---------------------------------------------------------------------------
// Handle classes

inline constexpr const char* Var = R"doc(
  Zemlor variable object.  Variables have a number of attributes.
  Some can be set (e.g., v.ub = 0.0), while others can only be queried
  (e.g., print(v.x)).  The most commonly used variable attributes are:
    obj: Linear objective coefficient.
    lb: Lower bound.
    ub: Upper bound.
    varName: Variable name.
    vType: Variable type ('C', 'B', 'I', 'S', or 'N').
    x: Solution value.
    rc: Solution reduced cost.
    xn: Solution value in an alternate MIP solution.

  Type "help(ZMR.attr)" for a list of all available attributes.

  Note that attribute modifications are handled in a lazy fashion.  You
  won't see the effect of a change until after the next call to
  Model.update() or Model.optimize().
  )doc";

// The delimiter doc is needed: the text contains a closing parenthesis followed by a double quote,
// after help(ZMR.attr, which would end a plain R"(...)" literal early. Because this is a pointer
// and not an array, sizeof does not give the text's length. On lazy changes: after c.rhs = 5.0,
// reading c.rhs still gives the old value until update() or optimize().
inline constexpr const char* Constr = R"doc(
  Zemlor constraint object.  Constraints have a number of attributes.
  Some can be set (e.g., c.rhs = 0.0), while others can only be queried
  (e.g., print(c.pi)).  The most commonly used constraint attributes are:
    sense: Constraint sense ('<', '>', or '=').
    rhs: Right-hand-side value.
    constrName: Constraint name.
    pi: Dual value.
    slack: Slack value.

  Type "help(ZMR.attr)" for a list of all available attributes.

  Note that attribute modifications are handled in a lazy fashion.  You
  won't see the effect of a change until after the next call to
  Model.update() or Model.optimize().
  )doc";

// IISSOS has a meaning only once an IIS is available, so the IIS must come before the query.
inline constexpr const char* SOS = R"doc(
  Zemlor SOS object.  The most commonly used attribute of an SOS
  object is IISSOS.  When an IIS is available, this attribute
  indicates whether the SOS object participates in the IIS.
  )doc";

// The attributes carry a QC prefix, so code written for linear constraints does not carry over:
// rhs, pi and slack there are QCRHS, QCPi and QCSlack here.
inline constexpr const char* QConstr = R"doc(
  Zemlor quadratic constraint object. Quadratic constraints have a
  number of attributes.  Some can be set (e.g., c.QCRHS = 0.0), while
  others can only be queried (e.g., print(c.QCPi)).  The most commonly
  used quadratic constraint attributes are:
    QCSense: Constraint sense ('<', '>', or '=').
    QCRHS: Right-hand-side value.
    QCName: Constraint name.
    QCPi: Dual value.
    QCSlack: Slack value.
  Type "help(ZMR.attr)" for a list of all available attributes.
  Note that attribute modifications are handled in a lazy fashion.  You
  won't see the effect of a change until after the next call to
  Model.update() or Model.optimize().
  )doc";

// Which attributes apply depends on the kind of constraint, so check GenConstrType before using
// one such as FuncPieces.
inline constexpr const char* GenConstr = R"doc(
  Zemlor GenConstr object.  GenConstr objects have several attributes.
  Some can be set (e.g., gc.GenConstrName = "gc"), while others can only
  be queried (e.g., print(gc.GenConstrType)).  Some attributes apply only
  to the function constraints, such as FuncPieces.

  Type "help(ZMR.attr)" for a list of all available attributes.

  Note that attribute modifications are handled in a lazy fashion.  You
  won't see the effect of a change until after the next call to
  Model.update() or Model.optimize().
  )doc";

// The blank before the first closing quote matters: the two literals are joined directly, and
// without it the text would read "readsneed". Calling the method changes no later read; its one
// effect is the check of the name.
inline constexpr const char* prefetchAttr =
    "Announce reads of the attribute attrname; here it only checks that the name is known (reads "
    "need no prefetch).";

// The wording says "this object" so that the text can serve more than one handle class. The two
// example calls ask for the same attribute, once by constant and once by string.
inline constexpr const char* handle_getAttr = R"doc(
  ROUTINE:
    getAttr(attrname)

  PURPOSE:
    Query the value of an attribute of this object.

  ARGUMENTS:
    attrname: The attribute being queried.

  RETURN VALUE:
    The current value of the requested attribute.

  EXAMPLE:
    print(var.getAttr(ZMR.Attr.X))
    print(var.getAttr("x"))
  )doc";

// The change is lazy, as the class texts explain: after setAttr("ub", 0.0), getAttr("ub") gives
// the former bound until the model is updated or optimized.
inline constexpr const char* handle_setAttr = R"doc(
  ROUTINE:
    setAttr(attrname, newval)

  PURPOSE:
    Set the value of an attribute of this object.

  ARGUMENTS:
    attrname: The attribute being modified.
    newval: The desired new value of the attribute.

  EXAMPLE:
    var.setAttr(ZMR.Attr.UB, 0.0)
    var.setAttr("ub", 0.0)
  )doc";

// An attribute and not a method, hence no parentheses. Check for a negative result before using it
// as a list index: Python accepts -1 and -2 and silently picks an item from the end of the list.
inline constexpr const char* handle_index = R"doc(
  ROUTINE:
    index

  PURPOSE:
    The index of this object in the model.

  RETURN VALUE:
    -2: removed
    -1: not in model
    0 or more: the index of the object in the model

  EXAMPLE:
    print(var.index)
  )doc";

// Needed because == between variables does not give a plain truth value; it is overloaded to build
// a constraint.
inline constexpr const char* handle_sameAs = R"doc(
  ROUTINE:
    sameAs(other)

  PURPOSE:
    Tell whether this object and another one name the same model object.

  ARGUMENTS:
    other: The other object.

  RETURN VALUE:
    True when both name the same object, else False.

  EXAMPLE:
    print(model.getVars()[0].sameAs(x))
  )doc";

// ---------------------------------------------------------------------------
// TempConstr, GenExpr, Column

inline constexpr const char* TempConstr = R"doc(
  Zemlor temporary constraint object.  Objects of this class are created
  as intermediate results when building constraints using overloaded
  operators.
  )doc";

// An ordinary literal, with the newline and two-blank margin written out so that it is framed like
// the raw texts around it.
inline constexpr const char* GenExpr = "\n  General expression class.  Used by General constraints.\n  ";

// The general expressions that max_(), min_(), abs_(), and_(), or_() and
// norm() return; an equation of a variable with one is a general constraint.
inline constexpr const char* GenExprAbs =
    "General expression abs_(x): set a variable equal to it with addConstr.";
// The trailing underscore is forced by Python, where "and" is a keyword. The result is 1 only if
// all operands are 1: x = 1 and y = 0 give 0.
inline constexpr const char* GenExprAnd =
    "General expression and_(x, y, ...): set a variable equal to it with addConstr.";
// Also named around a Python keyword. One operand at 1 is enough: x = 1 and y = 0 give 1.
inline constexpr const char* GenExprOr =
    "General expression or_(x, y, ...): set a variable equal to it with addConstr.";
// The constant competes with the variables: with x = 1, y = 2 and constant=3 the result is 3.
inline constexpr const char* GenExprMax =
    "General expression max_(x, y, ..., constant=c): set a variable equal to it with addConstr.";
// The constant takes part here too: with x = 5, y = 4 and constant=3 the result is 3.
inline constexpr const char* GenExprMin =
    "General expression min_(x, y, ..., constant=c): set a variable equal to it with addConstr.";
// The argument which selects the norm. For values 3 and -4 the 1-norm is 7 and the 2-norm is 5.
inline constexpr const char* GenExprNorm =
    "General expression norm(vars, which): set a variable equal to it with addConstr.";

// In 2 * x + y - 1 the constant is -1 and there are two terms, with coefficients 2 and 1. A
// comparison yields a temporary constraint object and not True or False.
inline constexpr const char* LinExpr =
    "Zemlor linear expression object: a constant plus coefficients times\n"
    "  variables, built with the arithmetic operators (2 * x + y - 1) or\n"
    "  LinExpr(coeffs, vars), and compared (<=, >=, ==) to make a constraint.";
// The linear expression inside holds the constant and the single-variable terms; x * x + 2 * x * y
// has two product terms and leaves that linear part at zero.
inline constexpr const char* QuadExpr =
    "Zemlor quadratic expression object: a linear expression plus\n"
    "  coefficients times products of two variables, built with the\n"
    "  arithmetic operators (x * x + 2 * x * y) or QuadExpr(expr).";

// Coefficients and constraints pair up by position: a variable with the sample column enters c0
// with 1.0 and c1 with 2.0. The methods listed match the Column_ constants below, so update both
// together.
inline constexpr const char* Column = R"doc(
  Zemlor column object.  A column is a set of coefficient, constraint
  pairs, which capture the linear constraints in which a variable
  participates, and the associated coefficients.

  The constructor takes two arguments, Column(coeffs, constrs), where
  constrs is one Constr or a list of them and coeffs the corresponding
  coefficients:

    col = Column([1.0, 2.0], [c0, c1])

  The methods on column objects are:
    addTerms(coeffs, constrs): Add terms into a column.
    clear(): Set a column to zero.
    copy(): Copy a column.
    getCoeff(i): Return the coefficient for the term at index 'i'.
    getConstr(i): Return the constraint for the term at index 'i'.
    remove(i): Remove a term from the column.
    size(): Return the number of terms in the column.

  Type "help(Column.method)" for help on a method (e.g., help(Column.size)).
  )doc";

// In the method examples c0 is a column, whereas in the class text above c0 is a constraint. Both
// arguments take the same form, two single values or two lists.
inline constexpr const char* Column_addTerms = R"doc(
  ROUTINE:
    addTerms(coeffs, constrs)

  PURPOSE:
    Add a list of terms into a column.

  ARGUMENTS:
    coeffs (float or list of float): The coefficients of the terms.
    constrs (Constr or list of Constr): The constraints of the terms.

  EXAMPLE:
    c0.addTerms(1.0, constr0)
    c0.addTerms([1.0, 2.0], [constr0, constr1])
  )doc";

// Works in place, so other names bound to the same column see it emptied too.
inline constexpr const char* Column_clear = R"doc(
  ROUTINE:
    clear()

  PURPOSE:
    Clear a column.

  EXAMPLE:
    c0.clear()
  )doc";

// Plain assignment, c1 = c0, only gives the same column a second name; a copy is needed before
// changing one without the other.
inline constexpr const char* Column_copy = R"doc(
  ROUTINE:
    copy()

  PURPOSE:
    Copy a column.

  EXAMPLE:
    c1 = c0.copy()
  )doc";

// Valid indices run from 0 to size() - 1, and the same index passed to getConstr() gives the
// constraint that belongs to this coefficient.
inline constexpr const char* Column_getCoeff = R"doc(
  ROUTINE:
    getCoeff(i)

  PURPOSE:
    Return the coefficient for the term at index 'i'.

  ARGUMENTS:
    i (int): The index of the term.

  RETURN VALUE:
    The coefficient of the term at index 'i'.

  EXAMPLE:
    print(c0.getCoeff(0))
  )doc";

// Together with getCoeff() this lets a loop over range(c0.size()) visit the column as pairs.
inline constexpr const char* Column_getConstr = R"doc(
  ROUTINE:
    getConstr(i)

  PURPOSE:
    Return the constraint for the term at index 'i'.

  ARGUMENTS:
    i (int): The index of the term.

  RETURN VALUE:
    The constraint of the term at index 'i'.

  EXAMPLE:
    print(c0.getConstr(0))
  )doc";

// The type of the argument selects the action. Removal by constraint can take out several terms,
// so size() may fall by more than one; indices noted earlier should be looked up again.
inline constexpr const char* Column_remove = R"doc(
  ROUTINE:
    remove(which)

  PURPOSE:
    Remove a term from a column.

  ARGUMENTS:
    which: An integer removes the term at that index; a Constr removes
      all terms that involve that constraint.

  EXAMPLE:
    c0.remove(0)
    c0.remove(constr0)
  )doc";

// The count gives the upper limit for getCoeff() and getConstr(): with size 2 the indices are 0
// and 1.
inline constexpr const char* Column_size = R"doc(
  ROUTINE:
    size()

  PURPOSE:
    Return the number of terms in a column.

  ARGUMENTS:
    None.

  RETURN VALUE:
    The number of terms in the column.

  EXAMPLE:
    print(c0.size())
  )doc";

// ---------------------------------------------------------------------------
// LinExpr

inline constexpr const char* LinExpr_add = R"doc(
  ROUTINE:
    add(expr, mult=1.0)

  PURPOSE:
    Add a linear multiple of one expression into another.

  ARGUMENTS:
    expr: The expression (or variable, or number) to add.
    mult: The multiplier.

  EXAMPLE:
    expr = x + y
    expr.add(z, 2.0)
  )doc";

// Adds to the constant and does not replace it: with -1 already there, addConstant(2.0) leaves 1.
inline constexpr const char* LinExpr_addConstant = R"doc(
  ROUTINE:
    addConstant(constant)

  PURPOSE:
    Add a constant into a linear expression.

  ARGUMENTS:
    constant: The constant to add.

  EXAMPLE:
    expr.addConstant(2.0)
  )doc";

// Terms are added to what is there. Starting from zero, the two example calls together give 1x +
// 1x + 2y, which is worth 2x + 2y.
inline constexpr const char* LinExpr_addTerms = R"doc(
  ROUTINE:
    addTerms(coeffs, vars)

  PURPOSE:
    Add a list of terms into a linear expression.

  ARGUMENTS:
    coeffs: The coefficients of the terms, one number or a list.
    vars: The variables of the terms, one Var or a list.

  EXAMPLE:
    expr.addTerms(1.0, x)
    expr.addTerms([1.0, 2.0], [x, y])
  )doc";

// The constant is not a term: 2 * x + y - 1 has size 2, and the -1 is read with getConstant().
inline constexpr const char* LinExpr_size = R"doc(
  ROUTINE:
    size()

  PURPOSE:
    Return the number of terms in a linear expression.

  ARGUMENTS:
    None.

  RETURN VALUE:
    The number of terms in the expression.

  EXAMPLE:
    print(expr.size())
  )doc";

// A loop over the terms misses this part, so code that rebuilds or prints an expression must add
// it separately.
inline constexpr const char* LinExpr_getConstant = R"doc(
  ROUTINE:
    getConstant()

  PURPOSE:
    Return the constant terms from a linear expression.

  ARGUMENTS:
    None.

  RETURN VALUE:
    The constant of the expression.

  EXAMPLE:
    print(expr.getConstant())
  )doc";

// The index goes from 0 to size() - 1 and is shared with getVar(), so coefficient and variable of
// one term are read with the same i.
inline constexpr const char* LinExpr_getCoeff = R"doc(
  ROUTINE:
    getCoeff(i)

  PURPOSE:
    Return the coefficient for the term at index 'i'.

  ARGUMENTS:
    i: The index of the term.

  RETURN VALUE:
    The coefficient of the term at index 'i'.

  EXAMPLE:
    print(expr.getCoeff(0))
  )doc";

// The same variable may turn up at more than one index, so code that wants its total coefficient
// has to add up the matching terms.
inline constexpr const char* LinExpr_getVar = R"doc(
  ROUTINE:
    getVar(i)

  PURPOSE:
    Return the variable for the term at index 'i'.

  ARGUMENTS:
    i: The index of the term.

  RETURN VALUE:
    The variable of the term at index 'i'.

  EXAMPLE:
    print(expr.getVar(0))
  )doc";

// Needs a solution to work from, so optimize first. With x = 3 and y = 4, the expression 2 * x + y
// - 1 gives 6 + 4 - 1 = 9.
inline constexpr const char* LinExpr_getValue = R"doc(
  ROUTINE:
    getValue()

  PURPOSE:
    Compute the value of the expression, using the current solution.

  ARGUMENTS:
    None.

  RETURN VALUE:
    The value of the expression.

  EXAMPLE:
    print(expr.getValue())
  )doc";

// An integer is taken as a position and not as a constant to subtract. After a removal the
// remaining terms may have other indices, so do not reuse old ones.
inline constexpr const char* LinExpr_remove = R"doc(
  ROUTINE:
    remove(item)

  PURPOSE:
    Remove a term from the expression.

  ARGUMENTS:
    item: An integer removes the term at that index; a Var removes all
      terms that involve that variable.

  EXAMPLE:
    expr.remove(0)
    expr.remove(x)
  )doc";

// Zero includes the constant, which removing the terms one by one would leave behind.
inline constexpr const char* LinExpr_clear = R"doc(
  ROUTINE:
    clear()

  PURPOSE:
    Set a linear expression to zero.

  ARGUMENTS:
    None.

  EXAMPLE:
    expr.clear()
  )doc";

// The methods add(), addTerms(), addConstant(), remove() and clear() change the expression itself,
// so copy it first if the earlier form is still wanted.
inline constexpr const char* LinExpr_copy = R"doc(
  ROUTINE:
    copy()

  PURPOSE:
    Copy a linear expression.

  ARGUMENTS:
    None.

  RETURN VALUE:
    A copy of the expression.

  EXAMPLE:
    expr2 = expr.copy()
  )doc";

// ---------------------------------------------------------------------------
// QuadExpr

inline constexpr const char* QuadExpr_add = R"doc(
  ROUTINE:
    add(expr, mult=1.0)

  PURPOSE:
    Add a multiple of one expression into a quadratic expression.

  ARGUMENTS:
    expr: The expression (or variable, or number) to add.
    mult: The multiplier.

  EXAMPLE:
    expr = x * x
    expr.add(y * y, 2.0)
  )doc";

// The constant belongs to the linear part, so it is read back through getLinExpr().getConstant().
inline constexpr const char* QuadExpr_addConstant = R"doc(
  ROUTINE:
    addConstant(constant)

  PURPOSE:
    Add a constant into a quadratic expression.

  ARGUMENTS:
    constant: The constant to add.

  EXAMPLE:
    expr.addConstant(2.0)
  )doc";

// Whether vars2 is given decides the kind of term. The first example adds 1.0 * x; the second
// pairs the lists by position and adds 2.0 * x * x and 3.0 * y * z.
inline constexpr const char* QuadExpr_addTerms = R"doc(
  ROUTINE:
    addTerms(coeffs, vars, vars2=None)

  PURPOSE:
    Add linear terms (without vars2) or quadratic terms into a quadratic
    expression.

  ARGUMENTS:
    coeffs: The coefficients of the terms, one number or a list.
    vars: The (first) variables of the terms, one Var or a list.
    vars2: The second variables of quadratic terms, one Var or a list.

  EXAMPLE:
    expr.addTerms(1.0, x)
    expr.addTerms([2.0, 3.0], [x, y], [x, z])
  )doc";

// Linear terms are not counted: x * x + 2 * x * y + y has size 2, and getLinExpr().size() gives
// the other one. A size of 0 therefore does not mean an empty expression.
inline constexpr const char* QuadExpr_size = R"doc(
  ROUTINE:
    size()

  PURPOSE:
    Return the number of quadratic terms in a quadratic expression.

  ARGUMENTS:
    None.

  RETURN VALUE:
    The number of quadratic terms.

  EXAMPLE:
    print(expr.size())
  )doc";

// Since the result is not a copy, changing it changes the quadratic expression as well; call
// copy() on it to work on it separately.
inline constexpr const char* QuadExpr_getLinExpr = R"doc(
  ROUTINE:
    getLinExpr()

  PURPOSE:
    Return the linear part of a quadratic expression.

  ARGUMENTS:
    None.

  RETURN VALUE:
    The linear part, a LinExpr (not a copy).

  EXAMPLE:
    print(expr.getLinExpr())
  )doc";

// The index covers quadratic terms only, from 0 to size() - 1; linear coefficients come from
// getLinExpr().getCoeff().
inline constexpr const char* QuadExpr_getCoeff = R"doc(
  ROUTINE:
    getCoeff(i)

  PURPOSE:
    Return the coefficient for the quadratic term at index 'i'.

  ARGUMENTS:
    i: The index of the term.

  RETURN VALUE:
    The coefficient of the quadratic term at index 'i'.

  EXAMPLE:
    print(expr.getCoeff(0))
  )doc";

// Use the same index with getCoeff() and getVar2() to read one whole product term.
inline constexpr const char* QuadExpr_getVar1 = R"doc(
  ROUTINE:
    getVar1(i)

  PURPOSE:
    Return the first variable for the quadratic term at index 'i'.

  ARGUMENTS:
    i: The index of the term.

  RETURN VALUE:
    The first variable of the quadratic term at index 'i'.

  EXAMPLE:
    print(expr.getVar1(0))
  )doc";

// For a square such as x * x this is the same variable as getVar1() gives.
inline constexpr const char* QuadExpr_getVar2 = R"doc(
  ROUTINE:
    getVar2(i)

  PURPOSE:
    Return the second variable for the quadratic term at index 'i'.

  ARGUMENTS:
    i: The index of the term.

  RETURN VALUE:
    The second variable of the quadratic term at index 'i'.

  EXAMPLE:
    print(expr.getVar2(0))
  )doc";

// Linear and quadratic parts both count. With x = 3 and y = 4, x * x + 2 * x * y + y gives 9 + 24
// + 4 = 37.
inline constexpr const char* QuadExpr_getValue = R"doc(
  ROUTINE:
    getValue()

  PURPOSE:
    Compute the value of the expression, using the current solution.

  ARGUMENTS:
    None.

  RETURN VALUE:
    The value of the expression.

  EXAMPLE:
    print(expr.getValue())
  )doc";

// The two forms reach differently far: an index names quadratic terms only, while a Var covers all
// terms with it. Removing x from x * x + 2 * x * y + y leaves y.
inline constexpr const char* QuadExpr_remove = R"doc(
  ROUTINE:
    remove(item)

  PURPOSE:
    Remove a term from a quadratic expression.

  ARGUMENTS:
    item: An integer removes the quadratic term at that index; a Var
      removes all terms that involve that variable.

  EXAMPLE:
    expr.remove(0)
    expr.remove(x)
  )doc";

// The linear part and its constant go as well, not just the products that size() counts.
inline constexpr const char* QuadExpr_clear = R"doc(
  ROUTINE:
    clear()

  PURPOSE:
    Set a quadratic expression to zero.

  ARGUMENTS:
    None.

  EXAMPLE:
    expr.clear()
  )doc";

// Unlike getLinExpr(), which hands out the expression's own linear part, this gives an object to
// be changed on its own.
inline constexpr const char* QuadExpr_copy = R"doc(
  ROUTINE:
    copy()

  PURPOSE:
    Copy a quadratic expression.

  ARGUMENTS:
    None.

  RETURN VALUE:
    A copy of the expression.

  EXAMPLE:
    expr2 = expr.copy()
  )doc";

// ---------------------------------------------------------------------------
// quicksum

inline constexpr const char* quicksum = R"doc(
  ROUTINE:
    quicksum(list)

  PURPOSE:
    A quicker version of the Python built-in 'sum' function for building
    expressions.

  ARGUMENTS:
    list: A list of terms.

  RETURN VALUE:
    An expression that represents the sum of the input terms.

  EXAMPLE:
    expr = quicksum([x, y, z])
    expr = quicksum([1.0, 2 * y, 3 * z * z])
  )doc";

}  // namespace zemlorpy::docs
