// Help texts of the matrix handles (MVar, MConstr, MQConstr, MGenConstr),
// Model.addMVar and the array functions hstack, vstack and concatenate.
#pragma once

namespace zemlorpy::docs {

// ---------------------------------------------------------------------------
// MVar

inline constexpr const char* MVar = R"doc(
    Matrix variable handle, acting as an array of Var objects.
    You create such objects through Model.addMVar() or MVar.fromlist().

    Many concepts, properties and methods of the MVar class lean on equivalents
    in NumPy's ndarray class.  For explanations of concepts like shape,
    dimensions, or broadcasting, we refer you to the NumPy documentation.
    )doc";

// Member texts carry the class name as a prefix because the constants share the namespace
// zemlorpy::docs, where a bare copy could be defined only once. The copy is of the array, not of
// the model's variables: y in the example refers to the same three Var objects as x, so no new
// variables enter the model.
inline constexpr const char* MVar_copy = R"doc(
        ROUTINE:
          copy()

        PURPOSE:
          Return a copy of this MVar.

        ARGUMENTS:
          None.

        RETURN VALUE:
          An MVar object holding the same Var objects.

        EXAMPLE:
          x = model.addMVar(3)
          y = x.copy()
        )doc";

// Inverse of fromlist: the three-element MVar of the example becomes a list of three Var objects,
// and passing that list to MVar_fromlist's routine gives a 1-D MVar again.
inline constexpr const char* MVar_tolist = R"doc(
        ROUTINE:
          tolist()

        PURPOSE:
          Convert this matrix variable into a list of individual Var objects.

        ARGUMENTS:
          None.

        RETURN VALUE:
          List of Var objects.

        EXAMPLE:
          x = model.addMVar(3)
          xlist = x.tolist()
        )doc";

// Nesting depth sets the number of dimensions. [x0, x1] has depth one and gives shape (2,), while
// [[x0, x1]] has depth two and gives shape (1, 2).
inline constexpr const char* MVar_fromlist = R"doc(
        ROUTINE:
          fromlist(varlist)

        PURPOSE:
          Convert a list of Var objects into an MVar object.  The shape of
          the result follows the nesting of the list: a list of Var objects
          gives a 1-D MVar, a list of lists of Var objects a 2-D MVar, and
          so on.

        ARGUMENTS:
          varlist: A (nested) list of Var objects.

        RETURN VALUE:
          The MVar object corresponding to the input Var objects.

        EXAMPLE:
          x0 = model.addVar()
          x1 = model.addVar()
          x = MVar.fromlist([x0, x1])  # A 1-D MVar of shape (2,)
        )doc";

// Shape () means no axes but still one element, since the product of no lengths is 1. That makes
// the result a size-1 MVar, which is what item() requires to hand the Var back. A list of one Var
// passed to fromlist gives shape (1,) instead.
inline constexpr const char* MVar_fromvar = R"doc(
        ROUTINE:
          fromvar(var)

        PURPOSE:
          Convert a single Var object into a 0-dimensional MVar object.

        ARGUMENTS:
          var: A Var object.

        RETURN VALUE:
          A 0-dimensional MVar object holding var.

        EXAMPLE:
          v = model.addVar()
          x = MVar.fromvar(v)  # shape ()
        )doc";

// Reversing the axes turns (2, 3) into (3, 2), so y[2, 1] is x[1, 2]. A 1-D shape reads the same
// in both directions, so the result doesn't become a column; that takes a reshape to two
// dimensions.
inline constexpr const char* MVar_transpose = R"doc(
        ROUTINE:
          transpose()

        PURPOSE:
          Return a view of this MVar with its axes reversed.

        ARGUMENTS:
          None.

        RETURN VALUE:
          The transposed MVar object.

        EXAMPLE:
          x = model.addMVar((2, 3))
          y = x.transpose()  # shape (3, 2)

        NOTES:
          For a 1-D MVar, the result is a copy of the MVar.
        )doc";

// Headed PROPERTY, not ROUTINE, because it is read without parentheses; hence there are no
// ARGUMENTS either. It gives the same axis reversal as transpose(), so a change to one text
// usually belongs in the other.
inline constexpr const char* MVar_T = R"doc(
        PROPERTY:
          T

        PURPOSE:
          Return a view of this MVar with its axes reversed.

        EXAMPLE:
          x = model.addMVar((2, 3))
          y = x.T  # shape (3, 2)
        )doc";

// The element count must stay the same: the six elements of a (2, 3) MVar fit (3, 2) or (6,), but
// not (4,). With -1 the length is worked out, so (3, -1) gives 6 / 3 = 2 columns. Order decides
// the sequence: 'C' reads x[0,0], x[0,1], x[0,2], x[1,0] and so on, whereas 'F' reads x[0,0],
// x[1,0], x[0,1] and so on.
inline constexpr const char* MVar_reshape = R"doc(
        ROUTINE:
          reshape(shape, order='C')

        PURPOSE:
          Return an MVar with the same Var objects in a new shape.

        ARGUMENTS:
          shape: An integer or a tuple of integers.  The new shape must be
            compatible with the present shape; one entry may be -1, which
            takes the length that the number of elements and the other
            lengths leave.
          order (optional): 'C' or 'F'.  Read the elements in C-like (row by
            row) or Fortran-like (column by column) order and place them in
            the new shape in the same order.

        EXAMPLE:
          x = model.addMVar((2, 3))
          y = x.reshape(-1)  # shape (6,)
        )doc";

// Indexing down to one element still yields an MVar, as x[0, 1] in the example shows, so item() is
// the step that leaves the matrix classes. The condition is on size and not on dimensions: shapes
// (), (1,) and (1, 1) all qualify, while the (2, 2) variable itself raises ValueError.
inline constexpr const char* MVar_item = R"doc(
        ROUTINE:
          item()

        PURPOSE:
          For a size-1 MVar, returns a copy its sole element as a Var object.

        ARGUMENTS:
          None.

        EXAMPLE:
          x = model.addMVar((2, 2))
          x_sub = x[0, 1]  # A 0D MVar encapsulating one Var object
          x_var = x[0, 1].item()  # The resident Var object itself

        NOTES:
          This method only works for MVars of size 1.  Calling this
          method on an MVar of a different size will raise a ValueError.
        )doc";

// The axis named is the one that disappears, as in NumPy. For a (2, 3) variable, axis=0 adds down
// the columns and leaves three sums, axis=1 adds along the rows and leaves two, and None leaves a
// single sum over six elements. The result is an expression, not an MVar, because a sum of
// variables is no variable of the model.
inline constexpr const char* MVar_sum = R"doc(
        ROUTINE:
          sum(axis=None)

        PURPOSE:
          Sum the elements of the MVar.

        ARGUMENTS:
          axis (optional int): Axis to sum along.  None means summation
            along all axes.

        RETURN VALUE:
          An MLinExpr representing the sum.

        EXAMPLE:
          x = model.addMVar((2, 2))
          x.sum(axis=0)
          x.sum(axis=1)
          x.sum()
        )doc";

// In the 8 by 8 example, offset 1 picks x[0,1] through x[6,7], so the length drops from 8 to 7;
// offset -1 picks x[1,0] through x[7,6], also seven elements. The defaults axis1=0 and axis2=1
// already name the only plane of a 2-D MVar, which is why those arguments matter just for higher
// dimensions.
inline constexpr const char* MVar_diagonal = R"doc(
        ROUTINE:
          diagonal(offset=0, axis1=0, axis2=1)

        PURPOSE:
          Return an MVar holding the Var objects of one diagonal.

        ARGUMENTS:
          offset (optional): The distance of the diagonal from the main
            diagonal: above it when positive, below it when negative.
          axis1 (optional): The first axis of the 2-D planes from which the
            diagonal is taken.  Give it only for MVar objects of more than
            two dimensions.
          axis2 (optional): The second axis of those planes.  Give it only
            for MVar objects of more than two dimensions.

        RETURN VALUE:
          The MVar object of the diagonal.

        EXAMPLE:
          x = model.addMVar((8, 8))
          d = x.diagonal()  # shape (8,)
          u = x.diagonal(1)  # shape (7,)
        )doc";

// The example calls update() between adding and reading because model changes are queued, as the
// notes of MVar_setAttr explain; without it the new variables aren't yet there to be queried.
inline constexpr const char* MVar_getAttr = R"doc(
        ROUTINE:
          getAttr(attrname)

        PURPOSE:
          Request the values of a variable attribute.

        ARGUMENTS:
          attrname (string): The name of the requested attribute.

        RETURN VALUE:
          NumPy ndarray of values.

        EXAMPLE:
          x = model.addMVar(3)
          model.update()
          lb = x.getAttr("LB")

        NOTES:
          See help(ZMR.attr) for a list of all available attributes.
        )doc";

// Two separate update points are involved. The update() in the example makes the new variables
// available to setAttr; the new bound itself is queued in turn and needs another update() or an
// optimize() before getAttr shows it. The scalar 1.0 stands for the same bound on all three
// elements.
inline constexpr const char* MVar_setAttr = R"doc(
        ROUTINE:
          setAttr(attrname, value)

        PURPOSE:
          Change the values of a variable attribute.

        ARGUMENTS:
          attrname (string): The name of the attribute.
          value: NumPy ndarray of the new values.  Its dtype should be
            compatible with the type of the attribute (an integer attribute
            takes integer values).  A scalar is promoted to the appropriate
            shape.

        RETURN VALUE:
          None.

        EXAMPLE:
          x = model.addMVar(3)
          model.update()
          x.setAttr("UB", 1.0)

        NOTES:
          Attribute changes are handled in a lazy fashion: you won't see the
          effect of a change until after the next call to Model.update() or
          Model.optimize().
          See help(ZMR.attr) for a list of all available attributes.
        )doc";

// The three properties are tied together: ndim is the length of shape and size is the product of
// its entries. Shape (2, 3) goes with ndim 2 and size 6, and shape () with ndim 0 and size 1.
inline constexpr const char* MVar_shape = "The shape of the matrix variable, as a tuple of ints";
inline constexpr const char* MVar_ndim = "The number of dimensions of this matrix variable";
inline constexpr const char* MVar_size = "The number of elements in this matrix variable";

// ---------------------------------------------------------------------------
// The matrix constraint handles

inline constexpr const char* MConstr = R"doc(Matrix constraint handle, acting as an array of Constr objects.
    Usually you don't create such objects directly, but receive them as a
    result of Model.addConstr(MLinExpr).
    )doc";

// The text starts right after the opening delimiter, so it has no leading blank line, unlike
// MVar's. The later lines carry a four-space margin that the first one lacks; Python's
// inspect.cleandoc handles this by leaving the first line out when it computes the margin.
inline constexpr const char* MQConstr =
    R"doc(Matrix quadratic constraint handle, acting as an array of QConstr objects.
    Usually you don't create such objects directly, but receive them as a
    result of Model.addConstr(MQuadExpr ...).
    )doc";

// Kept apart from MVar_shape because the wording names the constraint class, even though shape,
// ndim and size relate in the same way.
inline constexpr const char* MConstr_shape = "The shape of the matrix constraint, as a tuple of ints";
// The \n and the eight spaces after it are part of the value: they wrap the sentence and align its
// second line with the margin used in the method texts. The wrapped properties and item texts
// below follow the same pattern.
inline constexpr const char* MConstr_size =
    "The number of Constr objects encapsulated by this matrix\n        constraint";
inline constexpr const char* MConstr_ndim = "The number of dimensions of this matrix constraint";

inline constexpr const char* MQConstr_shape =
    "The shape of this matrix quadratic constraint, as a tuple of ints";
// Counts individual QConstr objects, not matrix rows: a constraint of shape (2, 3) has size 6.
inline constexpr const char* MQConstr_size =
    "The number of QConstr objects encapsulated by this matrix quadratic\n        constraint";
inline constexpr const char* MQConstr_ndim = "The number of dimensions of this matrix quadratic constraint";

inline constexpr const char* MGenConstr_shape =
    "The shape of the matrix general constraint, as a tuple of ints ";
inline constexpr const char* MGenConstr_size =
    "The number of GenConstr objects encapsulated by this matrix general\n        constraint";
inline constexpr const char* MGenConstr_ndim = "The number of dimensions of this matrix general constraint";
// The precondition is one element in total, whatever the number of dimensions. For larger handles
// tolist() is the way to reach the individual Constr objects.
inline constexpr const char* MConstr_item =
    "If this matrix constraint contains exactly one Constr object, return\n        the object";
inline constexpr const char* MQConstr_item =
    "If this matrix quadratic constraint contains exactly one QConstr\n        object, return the object";
// Built from adjacent literals instead of a raw one, so each line break has to be written as \n.
// The closing \n and four spaces reproduce the ending that the raw class texts get from their
// indented closing delimiter.
inline constexpr const char* MGenConstr =
    "Matrix general constraint handle, acting as an array of GenConstr objects.\n"
    "    Usually you don't create such objects directly, but receive them as a\n"
    "    result of Model.addGenConstrIndicator with matrix arguments.\n    ";
inline constexpr const char* MGenConstr_item =
    "If this matrix general constraint contains exactly one GenConstr\n        object, return the object";

// For a matrix A with two rows and a 1-D b, A @ x <= b holds two constraints, so the list in the
// example has two Constr objects, one per row.
inline constexpr const char* MConstr_tolist = R"doc(
        ROUTINE:
          tolist()

        PURPOSE:
          Convert this matrix constraint into a list of individual Constr
          objects.

        ARGUMENTS:
          None.

        RETURN VALUE:
          List of Constr objects.

        EXAMPLE:
          mc = model.addConstr(A @ x <= b)
          constrlist = mc.tolist()
        )doc";

// The product x * y works element by element, as with NumPy arrays, so two 1-D variables of length
// 3 give three quadratic constraints and a list of three QConstr objects. Using @ there would give
// a single inner product instead.
inline constexpr const char* MQConstr_tolist = R"doc(
        ROUTINE:
          tolist()

        PURPOSE:
          Convert this matrix quadratic constraint into a list of individual
          QConstr objects.

        ARGUMENTS:
          None.

        RETURN VALUE:
          List of QConstr objects.

        EXAMPLE:
          mqc = model.addConstr(x * y == 0)
          qconstrlist = mqc.tolist()
        )doc";

// The indicator constraint is expanded by element: with two rows in A, the list holds two
// GenConstr objects, each tying one row to its indicator.
inline constexpr const char* MGenConstr_tolist = R"doc(
        ROUTINE:
          tolist()

        PURPOSE:
          Convert this matrix general constraint into a list of individual
          GenConstr objects.

        ARGUMENTS:
          None.

        RETURN VALUE:
          List of GenConstr objects.

        EXAMPLE:
          mgc = model.addGenConstrIndicator(z, True, A @ x <= b)
          genconstrlist = mgc.tolist()
        )doc";

// Gathers constraints that were added one at a time so they can be handled as one array, for
// instance to set an attribute with a single setAttr call. In the example the result has shape
// (2,). It adds nothing to the model, since c0 and c1 already belong to it.
inline constexpr const char* MConstr_fromlist = R"doc(
        ROUTINE:
          fromlist(constrlist)

        PURPOSE:
          Convert a list of Constr objects into an MConstr object.  The
          shape follows the nesting of the list: a list of Constr objects
          gives a 1-D MConstr, a list of lists a 2-D MConstr, and so on.

        ARGUMENTS:
          constrlist: A (nested) list of Constr objects.

        RETURN VALUE:
          The MConstr object corresponding to the input Constr objects.

        EXAMPLE:
          c0 = model.addConstr(x0 <= 1)
          c1 = model.addConstr(x1 <= 1)
          mc = MConstr.fromlist([c0, c1])
        )doc";

// Takes QConstr objects where MConstr_fromlist takes Constr objects. The products x0 * x0 and x1 *
// x1 are what make the example's constraints quadratic; with linear ones the example would belong
// to the other class.
inline constexpr const char* MQConstr_fromlist = R"doc(
        ROUTINE:
          fromlist(qconstrlist)

        PURPOSE:
          Convert a list of QConstr objects into an MQConstr object.  The
          shape follows the nesting of the list: a list of QConstr objects
          gives a 1-D MQConstr, a list of lists a 2-D MQConstr, and so on.

        ARGUMENTS:
          qconstrlist: A (nested) list of QConstr objects.

        RETURN VALUE:
          The MQConstr object corresponding to the input QConstr objects.

        EXAMPLE:
          qc0 = model.addConstr(x0 * x0 <= 1)
          qc1 = model.addConstr(x1 * x1 <= 1)
          mqc = MQConstr.fromlist([qc0, qc1])
        )doc";

// The two calls show how nesting becomes shape: a flat list of two gives (2,), while two inner
// lists of two give (2, 2), with gc2 at position [1, 0]. The inner lists need equal lengths to
// form a rectangular array.
inline constexpr const char* MGenConstr_fromlist = R"doc(
        ROUTINE:
          fromlist(genconstrlist)

        PURPOSE:
          Convert a list of GenConstr objects into an MGenConstr object.
          The shape follows the nesting of the list: a list of GenConstr
          objects gives a 1-D MGenConstr, a list of lists a 2-D MGenConstr,
          and so on.

        ARGUMENTS:
          genconstrlist: A (nested) list of GenConstr objects.

        RETURN VALUE:
          The MGenConstr object corresponding to the input GenConstr objects.

        EXAMPLE:
          mgc = MGenConstr.fromlist([gc0, gc1])  # shape (2,)
          mgc = MGenConstr.fromlist([[gc0, gc1], [gc2, gc3]])  # shape (2, 2)
        )doc";

// The example's update() comes before the read because a newly added constraint is queued until
// then. The result has one value per constraint, so two rows in A give two right-hand sides.
inline constexpr const char* MConstr_getAttr = R"doc(
        ROUTINE:
          getAttr(attrname)

        PURPOSE:
          Request the values of a constraint attribute.

        ARGUMENTS:
          attrname (string): The name of the requested attribute.

        RETURN VALUE:
          NumPy ndarray of values.

        EXAMPLE:
          mc = model.addConstr(A @ x <= b)
          model.update()
          rhs = mc.getAttr("RHS")

        NOTES:
          See help(ZMR.attr) for a list of all available attributes.
        )doc";

// Quadratic constraints have attribute names of their own, so the example reads QCRHS where the
// MConstr text reads RHS.
inline constexpr const char* MQConstr_getAttr = R"doc(
        ROUTINE:
          getAttr(attrname)

        PURPOSE:
          Request the values of a quadratic constraint attribute.

        ARGUMENTS:
          attrname (string): The name of the requested attribute.

        RETURN VALUE:
          NumPy ndarray of values.

        EXAMPLE:
          mqc = model.addConstr(x * y == 0)
          model.update()
          qcrhs = mqc.getAttr("QCRHS")

        NOTES:
          See help(ZMR.attr) for a list of all available attributes.
        )doc";

// The example runs computeIIS() and not just update(), because the attribute it reads reports
// membership in the infeasible subsystem which that call computes.
inline constexpr const char* MGenConstr_getAttr = R"doc(
        ROUTINE:
          getAttr(attrname)

        PURPOSE:
          Request the values of a general constraint attribute.

        ARGUMENTS:
          attrname (string): The name of the requested attribute.

        RETURN VALUE:
          NumPy ndarray of values.

        EXAMPLE:
          mgc = model.addGenConstrIndicator(z, 1.0, A @ x <= b)
          model.computeIIS()
          iis = mgc.getAttr("IISGenConstr")

        NOTES:
          See help(ZMR.attr) for a list of all available attributes.
        )doc";

// np.arange(A.shape[0]) supplies one value per row: with three rows the right-hand sides become 0,
// 1 and 2 in place of the 0 the constraint was created with. Those values show up only after a
// further update() or optimize(), since the update() in the example precedes the change.
inline constexpr const char* MConstr_setAttr = R"doc(
        ROUTINE:
          setAttr(attrname, value)

        PURPOSE:
          Change the values of a constraint attribute.

        ARGUMENTS:
          attrname (string): The name of the attribute.
          value: NumPy ndarray of the new values.  Its dtype should be
            compatible with the type of the attribute (an integer attribute
            takes integer values).  A scalar is promoted to the appropriate
            shape.

        RETURN VALUE:
          None.

        EXAMPLE:
          mc = model.addConstr(A @ x <= 0)
          model.update()
          mc.setAttr("RHS", np.arange(A.shape[0]))

        NOTES:
          Attribute changes are handled in a lazy fashion: you won't see the
          effect of a change until after the next call to Model.update() or
          Model.optimize().
          See help(ZMR.attr) for a list of all available attributes.
        )doc";

// The array needs as many values as there are constraints. Since x * y is taken element by
// element, x.size is that number for variables of equal shape: four elements give right-hand sides
// 0, 1, 2 and 3.
inline constexpr const char* MQConstr_setAttr = R"doc(
        ROUTINE:
          setAttr(attrname, value)

        PURPOSE:
          Change the values of a quadratic constraint attribute.

        ARGUMENTS:
          attrname (string): The name of the attribute.
          value: NumPy ndarray of the new values.  Its dtype should be
            compatible with the type of the attribute (an integer attribute
            takes integer values).  A scalar is broadcast to the appropriate
            shape.

        RETURN VALUE:
          None.

        EXAMPLE:
          mqc = model.addConstr(x * y == 0)
          model.update()
          mqc.setAttr("QCRHS", np.arange(x.size))

        NOTES:
          Attribute changes are handled in a lazy fashion: you won't see the
          effect of a change until after the next call to Model.update() or
          Model.optimize().
          See help(ZMR.attr) for a list of all available attributes.
        )doc";

// Order matters in the example: the force attribute is an input to the IIS computation, so it is
// set before computeIIS() runs. The scalar 1 applies to every element of the handle.
inline constexpr const char* MGenConstr_setAttr = R"doc(
        ROUTINE:
          setAttr(attrname, value)

        PURPOSE:
          Change the values of a general constraint attribute.

        ARGUMENTS:
          attrname (string): The name of the attribute.
          value: NumPy ndarray of the new values.  Its dtype should be
            compatible with the type of the attribute (an integer attribute
            takes integer values).  A scalar is promoted to the appropriate
            shape.

        RETURN VALUE:
          None.

        EXAMPLE:
          mgc = model.addGenConstrIndicator(z, 1.0, A @ x <= b)
          mgc.setAttr("IISGenConstrForce", 1)
          model.computeIIS()

        NOTES:
          Attribute changes are handled in a lazy fashion: you won't see the
          effect of a change until after the next call to Model.update() or
          Model.optimize().
          See help(ZMR.attr) for a list of all available attributes.
        )doc";

// ---------------------------------------------------------------------------
// Model.addMVar

inline constexpr const char* addMVar = R"DOC(
    ROUTINE:
      addMVar(shape, lb, ub, obj, vtype, name)

    PURPOSE:
      Add a matrix variable (MVar object) to the model.

    ARGUMENTS:
      shape: An int or a tuple of ints, the shape of the new matrix variable.
      lb (optional): Lower bounds (default is 0).
      ub (optional): Upper bounds (default is ZMR.INFINITY).
      obj (optional): Objective coefficients (default is 0.0).
      vtype (optional): Variable types (default is ZMR.CONTINUOUS).
      name (optional): Names (default is "", no name).

      The arguments lb, ub, obj and vtype can be scalars, lists or ndarrays
      that can be broadcast to the given shape.  The argument name is either
      a single string, used as a common prefix of all element names, or an
      ndarray of strings of identical shape.

    RETURN VALUE:
      The created MVar object.

    EXAMPLE:
      x = model.addMVar((4, 2), vtype=ZMR.BINARY)
      y = model.addMVar((3,), lb=[-1, -2, -1])
)DOC";

// ---------------------------------------------------------------------------
// Array functions

inline constexpr const char* vstack =
    "\n    ROUTINE:\n      vstack(tup)\n\n"
    "    PURPOSE:\n      Stack arrays in sequence vertically (row wise).\n\n"
    "    ARGUMENTS:\n      tup: A sequence of matrix-friendly API objects\n\n"
    "    RETURN VALUE:\n      A matrix-friendly API object. The return type depends on the types\n"
    "      of the input objects.\n\n"
    "    EXAMPLE\n      X =\u00a0model.addMVar((n, k))\n      Y =\u00a0model.addMVar((m, k))\n"
    "      XY = zp.vstack((X, Y))     # (n+m, k) MVar\n    ";

inline constexpr const char* hstack =
    "\n    ROUTINE:\n      hstack(tup)\n\n"
    "    PURPOSE:\n      Stack arrays in sequence horizontally (column wise).\n\n"
    "    ARGUMENTS:\n      tup: A sequence of matrix-friendly API objects\n\n"
    "    RETURN VALUE:\n      A matrix-friendly API object. The return type depends on the types\n"
    "      of the input objects.\n\n"
    "    EXAMPLE\n      X =\u00a0model.addMVar((k, n))\n      Y =\u00a0model.addMVar((k, m))\n"
    "      XY = zp.hstack((X, Y))     # (k, n+m) MVar\n    ";

// Passing axis=1 reproduces the hstack example, while the default axis=0 joins 2-D inputs as
// vstack does and then needs equal column counts. The axis must already exist in the inputs, so
// 1-D arrays can't be joined along axis 1.
inline constexpr const char* concatenate =
    "\n    ROUTINE:\n      concatenate(tup, axis=0)\n\n"
    "    PURPOSE:\n      Join a sequence of arrays along an existing axis.\n\n"
    "    ARGUMENTS:\n      tup: A sequence of matrix-friendly API objects\n\n"
    "    RETURN VALUE:\n      A matrix-friendly API object. The return type depends on the types\n"
    "      of the input objects.\n\n"
    "    EXAMPLE\n      X =\u00a0model.addMVar((k, n))\n      Y =\u00a0model.addMVar((k, m))\n"
    "      XY = zp.concatenate((X, Y), axis=1)  # (k, n+m) MVar\n    ";

}  // namespace zemlorpy::docs
