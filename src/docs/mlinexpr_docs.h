// Help texts of MLinExpr and of Model.addMConstr.
#pragma once

namespace zemlorpy::docs {

// Holds the help strings for matrix linear expressions and for adding a constraint in explicit
// matrix form, as constant pointers to literals with no logic or state. The names share the
// namespace zemlorpy::docs with the matrix handle texts, so the class prefix also keeps them from
// colliding there. Since these are pointers, sizeof gives the pointer's size and a length has to
// come from the text itself.
inline constexpr const char* MLinExpr = R"doc(
    Matrix linear expression handle, acting as an array of LinExpr objects.
    You create such objects through operations with MVar objects (add,
    multipliy, matrix multiply, etc.).  You can create an all-zero expression
    using the MLinExpr.zeros function.

    Many concepts, properties and methods of the MLinExpr class lean on
    equivalents in NumPy's ndarray class.  For explanations of concepts like
    shape, dimensions, or broadcasting, we refer you to the NumPy documentation.
    )doc";

inline constexpr const char* MLinExpr_shape = "The shape of the expression, as a tuple of ints";
inline constexpr const char* MLinExpr_ndim = "The number of dimensions of this expression";
inline constexpr const char* MLinExpr_size = "The number of elements in this expression";

// A tuple gives its lengths directly: (2, 3) yields six expressions, each zero, ready to
// accumulate terms. An int n stands for the 1-D shape (n,).
inline constexpr const char* MLinExpr_zeros = R"doc(
        ROUTINE:
          zeros(shape)

        PURPOSE:
          Construct an all-zero matrix linear expression of the given shape.

        ARGUMENTS:
          shape: An int, or tuple of int, the shape of the expression.

        RETURN VALUE:
          An MLinExpr object.
        )doc";

// Leaves the matrix classes for a plain LinExpr, for instance after sum() over all axes has
// reduced an expression to one element.
inline constexpr const char* MLinExpr_item = R"doc(
        ROUTINE:
          item()

        PURPOSE:
          Return the single LinExpr of an expression holding one element.

        RETURN VALUE:
          A LinExpr object.
        )doc";

// Works on the existing object, whereas zeros builds a new one; a caller that still needs the old
// terms should take a copy() first.
inline constexpr const char* MLinExpr_clear = R"doc(
        ROUTINE:
          clear()

        PURPOSE:
          Reset every element of this expression to zero.
        )doc";

// Reads only the part without variables: for an element 2x + 3 it is 3, whatever the solution.
// Compare getValue.
inline constexpr const char* MLinExpr_getConstant = R"doc(
        ROUTINE:
          getConstant()

        PURPOSE:
          Return the constant of every element.

        RETURN VALUE:
          A NumPy ndarray of the expression's shape.
        )doc";

inline constexpr const char* MLinExpr_copy = R"doc(
        ROUTINE:
          copy()

        PURPOSE:
          Return a copy of this expression.

        RETURN VALUE:
          An MLinExpr object.
        )doc";

// As in NumPy, the axis given is the one removed: shape (2, 3) becomes (3,) with axis=0 and (2,)
// with axis=1.
inline constexpr const char* MLinExpr_sum = R"doc(
        ROUTINE:
          sum(axis=None)

        PURPOSE:
          Sum the elements of this expression, over all of them or along
          one axis.

        ARGUMENTS:
          axis (int, optional): The axis to sum over.

        RETURN VALUE:
          An MLinExpr object.
        )doc";

// Depends on a solution, unlike getConstant: with x = 4, an element 2x + 3 evaluates to 2 * 4 + 3
// = 11.
inline constexpr const char* MLinExpr_getValue = R"doc(
        ROUTINE:
          getValue()

        PURPOSE:
          Compute the value of every element in the current solution.

        RETURN VALUE:
          A NumPy ndarray of the expression's shape.
        )doc";

// Shapes must line up: the columns of A match the length of x, and its rows match b. In the
// example A is 2 by 3, x has three elements and b two, giving two constraints x0 + x1 + x2 <= 1.
inline constexpr const char* addMConstr = R"doc(
    ROUTINE:
      addMConstr(A, x, sense, b, name="")

    PURPOSE:
      Add a matrix linear constraint to the model using matrix semantics.
      The added matrix constraint is of the form 'A x = b' (except
      that the constraint sense is determined by the 'sense' argument).

    ARGUMENTS:
      A (NumPy ndarray or SciPy sparse matrix): Constraint matrix
      x (MVar, or a list of Var, or None): Vector of Zemlor variables.
          A 'None' argument uses all variables in the model.
      sense (char, or 1-d NumPy ndarray): Constraint sense
      b (1-d NumPy ndarray): Constraint right-hand side values
      name (string or 1-d list of strings): Constraint names

    RETURN VALUE:
      An MConstr object representing the matrix constraint.

    EXAMPLE:
      A = numpy.full((2, 3), 1.0)
      x = model.addMVar(3)
      b = numpy.full(2, 1.0)
      c = model.addMConstr(A, x, ZMR.LESS_EQUAL, b)
    )doc";

}  // namespace zemlorpy::docs
