// Help texts of the derived-model members of Model, the feasibility
// relaxation and the auxiliary environments.
#pragma once

namespace zemlorpy::model::docs {

// An inline constexpr array is one object for the whole program, so several source files may
// include the header without a duplicate definition. The raw literal keeps each blank and line
// break as typed, from the newline after the opening parenthesis to the four blanks before the
// closing one, so re-indenting the source changes the help text.
inline constexpr const char relax[] = R"DOC(
    ROUTINE:
      relax()

    PURPOSE:
      Create the relaxation of a MIP model: integrality restrictions, SOS
      conditions, semi-continuous and semi-integer requirements are relaxed
      and general constraints removed.  For a continuous model the result is
      a copy.

    ARGUMENTS:
      None.

    RETURN VALUE:
      A new, relaxed model.

    EXAMPLE:
      r = model.relax()
      r.optimize()
    )DOC";

// Like relax() and the other calls documented as returning a new model, this leaves the caller's
// model as it was; convertToFixed() is the variant that changes the model itself.
inline constexpr const char fixed[] = R"DOC(
    ROUTINE:
      fixed()

    PURPOSE:
      Return the fixed version of the MIP model.

    ARGUMENTS:
      None.

    RETURN VALUE:
      A new, fixed model.

    EXAMPLE:
      f = model.fixed()
      f.optimize()
    )DOC";

// The example optimizes p and not model, because the result is a separate model and the presolved
// form is reached only through the returned object.
inline constexpr const char presolve[] = R"DOC(
    ROUTINE:
      presolve()

    PURPOSE:
      Return the presolved version of the model.

    ARGUMENTS:
      None.

    RETURN VALUE:
      A new, presolved model.

    EXAMPLE:
      p = model.presolve()
      p.optimize()
    )DOC";

// For a linear program with an optimal solution, the dual has the same optimal value, so the two
// results can be checked against each other.
inline constexpr const char dualize[] = R"DOC(
    ROUTINE:
      dualize()

    PURPOSE:
      Return the dual version of the model.

    ARGUMENTS:
      None.

    RETURN VALUE:
      A new model, the dual of this one.

    EXAMPLE:
      d = model.dualize()
      d.optimize()
    )DOC";

// With the objective cancelled, each feasible point is equally good, so a solve of the copy
// answers only whether the constraints can be met.
inline constexpr const char feasibility[] = R"DOC(
    ROUTINE:
      feasibility()

    PURPOSE:
      Return the feasibility version of the MIP model.

    ARGUMENTS:
      None.

    RETURN VALUE:
      A copy of the given model with a cancelled objective function.

    EXAMPLE:
      f = model.feasibility()
      f.optimize()
    )DOC";

inline constexpr const char linearize[] = R"DOC(
    ROUTINE:
      linearize()

    PURPOSE:
      Return the linearized version of the MIQP model.

    ARGUMENTS:
      None.

    RETURN VALUE:
      A new, linearized model.

    EXAMPLE:
      l = model.linearize()
      l.optimize()
    )DOC";

// The scenario is not an argument: ScenarioNumber must be set before the call, as the example does
// with 0, or the call uses whatever value the parameter then holds.
inline constexpr const char singleScenarioModel[] = R"DOC(
    ROUTINE:
      singleScenarioModel()

    PURPOSE:
      Return a model of the single scenario of a multi-scenario MIP model
      that the ScenarioNumber parameter selects.

    ARGUMENTS:
      None.

    RETURN VALUE:
      A new model of one scenario.

    EXAMPLE:
      model.params.ScenarioNumber = 0
      s = model.singleScenarioModel()
      s.optimize()
    )DOC";

// Take a copy before convertToFixed(), feasRelaxS() or feasRelax() when the original model is
// still needed, since those three change the model they are called on.
inline constexpr const char copy[] = R"DOC(
    ROUTINE:
      copy(env=None)

    PURPOSE:
      Create an exact copy of a model.

    ARGUMENTS:
      env (Env, optional): The environment of the copy; the model's own
        environment when omitted.

    RETURN VALUE:
      The copied Model object.

    EXAMPLE:
      c = model.copy()
      c.optimize()
    )DOC";

// The return value is None, so assigning the result loses nothing but gives no model either; keep
// using the object the method was called on.
inline constexpr const char convertToFixed[] = R"DOC(
    ROUTINE:
      convertToFixed()

    PURPOSE:
      Convert MIP model in-place to its fixed equivalent.

    ARGUMENTS:
      None.

    RETURN VALUE:
      None.

    EXAMPLE:
      model.convertToFixed()
      model.optimize()
    )DOC";

// The objective type decides how violations are added up. With two constraints violated by 2 and 3
// at penalty 1.0, linear costs 5, quadratic 4 + 9 = 13, and cardinality 2. The example leaves
// bounds strict (vrelax False) and relaxes constraints (crelax True).
inline constexpr const char feasRelaxS[] = R"DOC(
    ROUTINE:
      feasRelaxS(relaxobjtype, minrelax, vrelax, crelax)

    PURPOSE:
      Modify the model into its feasibility relaxation, relaxing every
      variable bound (vrelax), every linear constraint (crelax) or both, at
      the penalty 1.0.

    ARGUMENTS:
      relaxobjtype (int): 0 linear, 1 quadratic, 2 cardinality.
      minrelax (bool): Also solve for the minimal relaxation.
      vrelax (bool): Relax variable bounds.
      crelax (bool): Relax linear constraints.

    RETURN VALUE:
      The objective value of the relaxed model when minrelax is True,
      and 0 otherwise.

    EXAMPLE:
      model.feasRelaxS(0, True, False, True)
      model.optimize()
    )DOC";

// The lists are matched by position: rhspen[i] belongs to constrs[i], and lbpen[i] and ubpen[i] to
// vars[i]. The example passes None for the three variable lists, so only c0 may be violated, at
// penalty 1.0.
inline constexpr const char feasRelax[] = R"DOC(
    ROUTINE:
      feasRelax(relaxobjtype, minrelax, vars, lbpen, ubpen, constrs, rhspen)

    PURPOSE:
      Modify the model into its feasibility relaxation: the listed variable
      bounds and linear constraints may be violated at the given penalties.

    ARGUMENTS:
      relaxobjtype (int): 0 linear, 1 quadratic, 2 cardinality.
      minrelax (bool): Also solve for the minimal relaxation.
      vars (list): Variables whose bounds may be violated.
      lbpen, ubpen (list): Penalties for their lower and upper bounds.
      constrs (list): Linear constraints that may be violated.
      rhspen (list): Penalties for them.

    RETURN VALUE:
      The objective value of the relaxed model when minrelax is True,
      and 0 otherwise.

    EXAMPLE:
      model.feasRelax(0, True, None, None, None, [c0], [1.0])
      model.optimize()
    )DOC";

// Numbers run without a gap from 0, so three concurrent solves use the environments 0, 1 and 2.
inline constexpr const char getConcurrentEnv[] = R"DOC(
    ROUTINE:
      getConcurrentEnv(num)

    PURPOSE:
      Retrieve a concurrent environment.  Set parameters on the
      environments 0 to n-1 to give each of the n concurrent solves of an LP
      model its own settings.

    ARGUMENTS:
      num (int): The environment number, from 0.

    RETURN VALUE:
      An Env object.

    EXAMPLE:
      env0 = model.getConcurrentEnv(0)
      env0.setParam("Method", 0)
    )DOC";

// Use this to return to default behaviour; settings made on the concurrent environments go with
// them and must be made again on fresh ones.
inline constexpr const char discardConcurrentEnvs[] = R"DOC(
    ROUTINE:
      discardConcurrentEnvs()

    PURPOSE:
      Discard the concurrent environments created with getConcurrentEnv,
      restoring the default behaviour of the concurrent optimizer.

    ARGUMENTS:
      None.

    RETURN VALUE:
      None.

    EXAMPLE:
      model.discardConcurrentEnvs()
    )DOC";

// The count follows the priority levels and not the objectives: three objectives with priorities
// 2, 2 and 1 have two levels, hence the environments 0 and 1.
inline constexpr const char getMultiobjEnv[] = R"DOC(
    ROUTINE:
      getMultiobjEnv(num)

    PURPOSE:
      Retrieve a multiobj environment.  Set parameters on the environments
      0 to n-1, one per objective priority, to solve each priority level with
      its own settings.

    ARGUMENTS:
      num (int): The environment number, from 0.

    RETURN VALUE:
      An Env object.

    EXAMPLE:
      env0 = model.getMultiobjEnv(0)
      env0.setParam("TimeLimit", 10)
    )DOC";

// This concerns the multi-objective environments alone; the ones from getConcurrentEnv() have
// their own discard call.
inline constexpr const char discardMultiobjEnvs[] = R"DOC(
    ROUTINE:
      discardMultiobjEnvs()

    PURPOSE:
      Discard the multiobj environments created with getMultiobjEnv,
      restoring the default behaviour of the multi-objective optimizer.

    ARGUMENTS:
      None.

    RETURN VALUE:
      None.

    EXAMPLE:
      model.discardMultiobjEnvs()
    )DOC";

}  // namespace zemlorpy::model::docs
