// Help texts of the callback-time members of Model and of the models it
// derives.
#pragma once

namespace zemlorpy::model::docs {

// Supplies the help for calls made while a solve is running: two texts in full sections and a set
// of short ones. The full texts are raw literals whose closing mark is indented, so they end in
// four blanks after the last line break. The short ones are ordinary literals joined by the
// compiler.
inline constexpr const char cbProceed[] = R"DOC(
    ROUTINE:
      cbProceed()

    PURPOSE:
      Proceed to the next algorithmic phase, from a callback.

    ARGUMENTS:
      None.

    RETURN VALUE:
      None.

    EXAMPLE:
      def mycallback(model, where):
        if where == ZMR.Callback.MIP:
          model.cbProceed()
    )DOC";

// The example tests where first because the call belongs to the multi-objective callback; the
// argument 0 picks the objective numbered 0.
inline constexpr const char cbStopOneMultiObj[] = R"DOC(
    ROUTINE:
      cbStopOneMultiObj(objnum)

    PURPOSE:
      Terminate the optimization of one objective of a multi-objective MIP
      model, from a callback.

    ARGUMENTS:
      objnum (int): The number of the objective to stop.

    RETURN VALUE:
      None.

    EXAMPLE:
      def mycallback(model, where):
        if where == ZMR.Callback.MULTIOBJ:
          model.cbStopOneMultiObj(0)
    )DOC";

// One-line help texts of the callback-time members without a longer one.
inline constexpr const char cbGet[] =
    "From a callback, return one item (an int, float or str) of the information what, a "
    "ZMR.Callback code valid where the callback was called (e.g. ZMR.Callback.MIP_OBJBST).";
inline constexpr const char cbGetNodeRel[] =
    "From a MIPNODE callback, return the values of the node relaxation for vars (a Var, MVar, or a "
    "list or dict of them), shaped like vars.";
inline constexpr const char cbGetSolution[] =
    "From a MIPSOL or MULTIOBJ callback, return the values of the new solution for vars (a Var, MVar, "
    "or a list or dict of them), shaped like vars.";
// Works as a pair with cbUseSolution: this call only stores values, and the hand-over happens at
// that call or, failing that, on return from the callback.
inline constexpr const char cbSetSolution[] =
    "From a callback, give values for vars (Var, MVar, or lists of them) of a solution to try; it is "
    "handed to the solver when the callback returns or at cbUseSolution().";
inline constexpr const char cbUseSolution[] =
    "From a callback, hand the solution given by cbSetSolution() to the solver now and return its "
    "objective value.";
inline constexpr const char cbCut[] =
    "From a MIPNODE callback, add a cutting plane, given as a comparison (e.g. x + y <= 1) or as "
    "lhs, sense and rhs.";
// Unlike cbCut, this names MIPSOL as well as MIPNODE. The blank at the end of the first piece
// keeps the joined words apart.
inline constexpr const char cbLazy[] =
    "From a MIPNODE or MIPSOL callback, add a lazy constraint, given as a comparison (e.g. x + y <= 1) "
    "or as lhs, sense and rhs.";

}  // namespace zemlorpy::model::docs
