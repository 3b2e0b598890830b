// Help texts of MQuadExpr.
#pragma once

namespace zemlorpy::docs {

// Provides the help texts for the matrix quadratic expression: one for the class, and one for each
// documented property or method, under names that start with MQuadExpr_. That prefix is needed
// because the enclosing namespace also holds texts for other parts of the interface. The compiler
// joins the adjacent literals into one string, so a line break exists only where \n is written;
// leaving one out would run two help lines together. The constants are pointers, so sizeof gives
// the size of a pointer and not the length of the text.
inline constexpr const char* MQuadExpr =
    "\n"
    "    Matrix quadratic expression handle, acting as an array of QuadExpr objects.\n"
    "    You create such objects through operations with MVar and MLinExpr objects\n"
    "    (add, multipliy, matrix multiply, etc.).  You can create an all-zero\n"
    "    expression using the MQuadExpr.zeros function.\n"
    "\n"
    "    Many concepts, properties and methods of the MQuadxpr class lean on\n"
    "    equivalents in NumPy's ndarray class.  For explanations of concepts like\n"
    "    shape, dimensions, or broadcasting, we refer you to the NumPy documentation.\n"
    "    ";

// The three property texts are single phrases without the ROUTINE layout, as a property takes no
// arguments. For an expression of shape (2, 3) they describe (2, 3), 2 and 6.
inline constexpr const char* MQuadExpr_shape = "The shape of the expression, as a tuple of ints";
inline constexpr const char* MQuadExpr_ndim = "The number of dimensions of this expression";
inline constexpr const char* MQuadExpr_size = "The number of elements in this expression";

// In the example mqe has four elements, so calling item() on it directly would raise the
// ValueError; indexing with [0, 0] first leaves a single element.
inline constexpr const char* MQuadExpr_item =
    "\n"
    "        ROUTINE:\n"
    "          item()\n"
    "\n"
    "        PURPOSE:\n"
    "          For an MQuadExpr of size 1, return a copy of its sole element as a\n"
    "          QuadExpr object.\n"
    "\n"
    "        ARGUMENTS:\n"
    "          None.\n"
    "\n"
    "        EXAMPLE:\n"
    "          mqe = 2 * model.addMVar((2, 2))**2 + 1\n"
    "          mqe_0d = mqe[0, 0]  # A 0-D MQuadExpr encapsulating one QuadExpr object\n"
    "          qe = mqe_0d.item()  # A copy of the resident QuadExpr object\n"
    "\n"
    "        NOTES:\n"
    "          This method works only for an MQuadExpr of size 1; any other size\n"
    "          raises a ValueError.\n"
    "        ";

// Called on the class and not on an existing expression. The example uses the result as the start
// of a sum, so its shape 3 has to fit the three-element product added to it.
inline constexpr const char* MQuadExpr_zeros =
    "\n"
    "        ROUTINE:\n"
    "          zeros(shape)\n"
    "\n"
    "        PURPOSE:\n"
    "          Construct an all-zero MQuadExpr object of given shape.\n"
    "\n"
    "        ARGUMENTS:\n"
    "          shape: (int, or tuple of ints):  The requested shape.\n"
    "\n"
    "        RETURN VALUE:\n"
    "          An MQuadExpr object, filled with zeros.\n"
    "\n"
    "        EXAMPLE:\n"
    "          mqe = zemlorpy.MQuadExpr.zeros(3)\n"
    "          x = model.addMVar(3)\n"
    "          mqe += 2 * x * x\n"
    "        ";

inline constexpr const char* MQuadExpr_copy =
    "\n"
    "        ROUTINE:\n"
    "          copy()\n"
    "\n"
    "        PURPOSE:\n"
    "          Create a copy of this expression.\n"
    "\n"
    "        ARGUMENTS:\n"
    "          None.\n"
    "\n"
    "        EXAMPLE:\n"
    "          orig = 2 * model.addMVar(3)**2 + 1.0\n"
    "          copy = orig.copy()\n"
    "          copy += 2.0  # Leaves 'orig' untouched\n"
    "        ";

// For the (2, 2) example, axis=0 removes the first dimension and axis=1 the second, leaving two
// entries each time. Without an axis all four entries fold into one.
inline constexpr const char* MQuadExpr_sum =
    "\n"
    "        ROUTINE:\n"
    "          sum(axis=None)\n"
    "\n"
    "        PURPOSE:\n"
    "          Sum the elements of this matrix quadratic expression.\n"
    "\n"
    "        ARGUMENTS:\n"
    "          axis (int, optional):\n"
    "                Sum along the specified axis.  If set to None, summation takes\n"
    "                place along all axes of this MQuadExpr.\n"
    "\n"
    "        RETURN VALUE:\n"
    "          An MQuadExpr representing the sum.\n"
    "\n"
    "        EXAMPLE:\n"
    "          expr = 2 * model.addMVar((2, 2))**2 - 1\n"
    "          sum_row = expr.sum(axis=0)  # Sum along the rows\n"
    "          sum_col = expr.sum(axis=1)  # Sum along the columns\n"
    "          sum_all = expr.sum()  # Sum all elements; result is 0-D\n"
    "        ";

// The result holds plain numbers, so unlike sum() or copy() it cannot serve as an expression to
// build on.
inline constexpr const char* MQuadExpr_getValue =
    "\n"
    "        ROUTINE:\n"
    "          getValue()\n"
    "\n"
    "        PURPOSE:\n"
    "          Compute the value of this expression, using the current solution.\n"
    "\n"
    "        ARGUMENTS:\n"
    "          None.\n"
    "\n"
    "        RETURN VALUE:\n"
    "          The computed matrix expression value, as a NumPy ndarray.\n"
    "\n"
    "        EXAMPLE:\n"
    "          expr = x @ Q @ x + p @ x\n"
    "          print(expr.getValue())\n"
    "        ";

// Works in place, in contrast to zeros(), which creates a new object. The constant 1 of the
// example disappears along with the quadratic terms.
inline constexpr const char* MQuadExpr_clear =
    "\n"
    "        ROUTINE:\n"
    "          clear()\n"
    "\n"
    "        PURPOSE:\n"
    "          Reset this expression to all-zero.\n"
    "\n"
    "        ARGUMENTS:\n"
    "          None.\n"
    "\n"
    "        EXAMPLE:\n"
    "          expr = 2 * model.addMVar(3)**2 + 1\n"
    "          expr.clear()  # All three entries are reset to constant 0.0\n"
    "        ";

}  // namespace zemlorpy::docs
