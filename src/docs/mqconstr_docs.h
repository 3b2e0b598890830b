// Help text of Model.addMQConstr.
#pragma once

namespace zemlorpy::docs {

// Supplies the help text for adding a quadratic constraint from matrices. The raw string lets the
// signature show name="" without escapes. In the example Q has 2 rows and 3 columns, so xL needs 2
// variables and xR needs 3; with c as None, the constraint bounds the sum of the six products by
// 1.0.
inline constexpr const char* addMQConstr = R"doc(
    ROUTINE:
      addMQConstr(self, Q, c, sense, rhs, xQ_L=None, xQ_R=None, xc=None, name="")

    PURPOSE:
      Add a quadratic constraint to the model using matrix semantics.
      The added constraint is 'xQ_L' Q xQ_R + c' xc = rhs'
      (except that the constraint sense is determined by the 'sense'
      argument).

    ARGUMENTS:

      Q (2-D NumPy ndarray or SciPy.sparse matrix): Quadratic constraint matrix
      c (1-D NumPy ndarray, or None): Linear constraint vector
      sense (str): Constraint sense
      rhs (float): Constraint right-hand side value
      xQ_L, xQ_R, xc (MVar, or a list of Var, or None): Vector of Zemlor
         variables.  A 'None' argument uses all variables in the model.
      name (string): Constraint name

    RETURN VALUE:
      The created QConstr object.

    EXAMPLE:
      Q = numpy.full((2, 3), 1.0)
      xL = model.addMVar(2)
      xR = model.addMVar(3)
      c = model.addMQConstr(Q, None, ZMR.LESS_EQUAL, 1.0, xL, xR)
    )doc";

}  // namespace zemlorpy::docs
