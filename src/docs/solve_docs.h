// Help texts of the solving members of Model.
#pragma once

namespace zemlorpy::solve::docs {

// Keeps the help texts of the solving members as constant character arrays. Being inline
// constexpr, they can be included by several source files and still be one object each. The raw
// strings keep line breaks and indentation exactly as typed, so reindenting this code changes the
// help text itself.
inline constexpr const char optimize[] = R"DOC(
    ROUTINE:
      optimize(callback=None)

    PURPOSE:
      Optimize the model.

    ARGUMENTS:
      callback (function, optional): A callback function, called as
        callback(model, where) while the solve runs.

    RETURN VALUE:
      None.

    EXAMPLE:
      model.optimize()
      print(model.status, model.objVal)

    NOTES:
      The algorithm depends on the model: a model with integer variables,
      SOS or general constraints is solved by branch-and-cut, a continuous
      model by dual simplex unless the Method parameter asks for another
      algorithm.  Read the Status attribute to learn how the solve ended.
    )DOC";

// The literal ends only at a closing parenthesis followed by DOC and a quote, so the quoted file
// name and the parentheses inside need no escapes.
inline constexpr const char computeIIS[] = R"DOC(
    ROUTINE:
      computeIIS(callback=None)

    PURPOSE:
      Compute an Irreducible Infeasible Subsystem (IIS).

    ARGUMENTS:
      callback (function, optional): A callback function, called as
        callback(model, where) while the computation runs.

    RETURN VALUE:
      None.

    EXAMPLE:
      model.computeIIS()
      model.write("model.ilp")
    )DOC";

// The example tests tuneResultCount before loading result 0, because that result exists only when
// the count is above zero.
inline constexpr const char tune[] = R"DOC(
    ROUTINE:
      tune()

    PURPOSE:
      Tune parameter settings

    ARGUMENTS:
      None.

    RETURN VALUE:
      None.

    EXAMPLE:
      model.tune()
      if model.tuneResultCount > 0:
        model.getTuneResult(0)
    )DOC";

inline constexpr const char getTuneResult[] = R"DOC(
    ROUTINE:
      getTuneResult(i)

    PURPOSE:
      Retrieve tuned parameter settings.

    ARGUMENTS:
      i (int): The number of the tuning result to apply (0 is the best).

    RETURN VALUE:
      None.

    EXAMPLE:
      model.tune()
      model.getTuneResult(0)
      model.write("tuned.prm")
    )DOC";

inline constexpr const char terminate[] = R"DOC(
    ROUTINE:
      terminate()

    PURPOSE:
      Terminate any optimization in progress (from a callback).

    ARGUMENTS:
      None.

    RETURN VALUE:
      None.

    EXAMPLE:
      def mycallback(model, where):
        if where == ZMR.Callback.MIP and model.cbGet(ZMR.Callback.MIP_SOLCNT) > 0:
          model.terminate()
    )DOC";

// Adjacent literals are joined with nothing between them, so the first ends in a space to keep
// "smallest" and "singular" apart.
inline constexpr const char singularVectors[] =
    "Return the left and right singular vectors of the last LP basis matrix for its smallest "
    "singular value, as a tuple of two lists (one entry per linear constraint).";

}  // namespace zemlorpy::solve::docs
