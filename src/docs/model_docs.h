// Help texts of the Model class and of the members that the model core
// supplies.
#pragma once

namespace zemlorpy::model::docs {

// Holds the Python help texts of the model object as compile-time character arrays: a summary of
// the object, then one constant for each documented method. Nothing is computed; the layout of
// each literal is the text the reader sees, including the line break it opens with and the break
// and blanks it ends with. The DOC delimiter is needed because some texts contain a closing
// parenthesis directly followed by a quote, as in "help(ZMR.attr)", which would end a plain raw
// string. Several constants share their names with system functions such as read and close, so the
// namespace has to keep them apart.
inline constexpr const char Model[] = R"DOC(
  Zemlor model object.  Commonly used methods on this object are:

    getConstrs(): Get a list of the linear constraints
    getJSONSolution(): Get the solution as a JSON text
    getParamInfo(paramname): Get information about a parameter
    getVars(): Get a list of the variables
    optimize(): Optimize the model
    printAttr(attrname, filter): Print attribute values
    printQuality(): Print solution quality information
    printStats(): Print statistics about the model
    read(filename): Read a MIP start, basis or parameter file
    reset(): Discard any solution information
    resetParams(): Reset all parameters to their defaults
    setParam(paramname, newval): Set a parameter to a new value
    write(filename): Write the model or its data

  Models have attributes that can be queried or modified.  For example,
  "print model.objval" prints the objective value of the current solution.
  Commonly used model attributes are:

    numConstrs: The number of linear constraints in the model
    numVars: The number of variables in the model
    status: The status of the last optimization
    objVal: The objective value of the current solution

  Type "help(ZMR.attr)" for a complete list of the available attributes.

  Additional methods on this object are:

    addConstr(), addGenConstrMax(), addGenConstrMin(), addGenConstrAbs(),
    addGenConstrAnd(), addGenConstrOr(), addGenConstrNorm(),
    addGenConstrIndicator(), addGenConstrPWL(), addGenConstrPoly(),
    addGenConstrExp(), addGenConstrExpA(), addGenConstrLog(),
    addGenConstrLogA(), addGenConstrPow(), addGenConstrSin(),
    addGenConstrCos(), addGenConstrTan(), addGenConstrLogistic(),
    addRange(), addSOS(), addVar(), chgCoeff(), computeIIS(), copy(),
    fixed(), getCoeff(), getCol(), getRow(), message(), presolve(),
    relax(), terminate(), update()

  Further help is available on any of these methods, for example
  by typing "help(Model.optimize)".
  )DOC";

// The final step for a model object, unlike reset(), which drops the solution but leaves the model
// usable. The text of close() refers here by name, so the rule in the notes covers both calls.
inline constexpr const char dispose[] = R"DOC(
    ROUTINE:
      dispose()

    PURPOSE:
      Free all resources associated with this Model object.

    ARGUMENTS:
      None.

    RETURN VALUE:
      None.

    EXAMPLE:
      model.dispose()

    NOTES:
      After this method is called, this Model object must no longer be used.
    )DOC";

// Points to dispose() instead of repeating its text, so the two descriptions cannot drift apart.
// If dispose() is ever renamed, this reference has to follow.
inline constexpr const char close[] = R"DOC(
    ROUTINE:
      close()

      Synonymous to Model.dispose().
    )DOC";

// The default of clearall is typed by hand and must match the method it describes. With it,
// reset() means reset(0): the solution and the kept solver instance go, while MIP starts, hints,
// priorities, lazy flags and partitions stay. Only a call such as reset(1) drops those too.
inline constexpr const char reset[] = R"DOC(
    ROUTINE:
      reset(clearall=0)

    PURPOSE:
      Discard any solution information.  The next optimize() call starts
      from scratch.  This also frees the solver instance that the model
      keeps from its last solve to start the next one from (with its
      problem, basis and factorization), and the memory it holds.

    ARGUMENTS:
      clearall (int, optional): Whether additional information is cleared
        too: MIP starts, variable hints, branching priorities, lazy flags
        and partition information.

    RETURN VALUE:
      None.

    EXAMPLE:
      model.reset()
      model.reset(1)
    )DOC";

// The rule in the notes decides the order of calls: set a bound, read it back at once, and the old
// bound is still reported; call update() in between and the new one appears. The text of setAttr()
// states the same rule, so change the two together.
inline constexpr const char update[] = R"DOC(
    ROUTINE:
      update()

    PURPOSE:
      Apply any pending changes to the model.

    ARGUMENTS:
      None.

    RETURN VALUE:
      None.

    EXAMPLE:
      model.update()

    NOTES:
      Model modifications are handled in a lazy fashion: a change, such as
      a new variable bound, is not reflected in the model until optimize()
      or update() is called.
    )DOC";

// The suffix alone selects what is written, so the two example calls store different things under
// the same stem: model.lp receives the model, model.mst the current solution.
inline constexpr const char write[] = R"DOC(
    ROUTINE:
      write(filename)

    PURPOSE:
      Write model data to a file.  The type of data is determined by the
      file suffix: .lp or .mps to write the model itself, .mst to write the
      current solution as a MIP start, .bas to write the current simplex
      basis, or .prm to write the modified parameters.

    ARGUMENTS:
      filename (string): The name of the file to write.

    RETURN VALUE:
      None.

    EXAMPLE:
      model.write("model.lp")
      model.write("model.mst")
    )DOC";

inline constexpr const char read[] = R"DOC(
    ROUTINE:
      read(filename)

    PURPOSE:
      Import model data from a file.  The type of data is determined by the
      file suffix: .mst for MIP start data, .bas for basis information, or
      .prm for parameter settings.

    ARGUMENTS:
      filename (string): The name of the file to read.

    RETURN VALUE:
      None.

    EXAMPLE:
      model.read("start.mst")

    NOTES:
      The file name may contain the '*' and '?' wildcard characters.  When
      more than one file matches, the first match is read.
    )DOC";

// The order of the tuple is part of the contract, since callers pick values by position: index 0
// is the name, 2 the current value, 3 and 4 the allowed range, and 5 the default.
inline constexpr const char getParamInfo[] = R"DOC(
    ROUTINE:
      getParamInfo(paramname)

    PURPOSE:
      Get information about a parameter.

    ARGUMENTS:
      paramname (string): The name of the parameter.

    RETURN VALUE:
      A tuple containing the parameter name, the parameter type, the
      current value, the minimum allowed value, the maximum allowed value,
      and the default value.

    EXAMPLE:
      model.getParamInfo("NodeLimit")

    NOTES:
      Routine paramHelp() provides additional information on the available
      parameters.
    )DOC";

// The string "default" is accepted even where the parameter is numeric, as the TimeLimit example
// shows. That makes it the way to restore one parameter, where resetParams() restores the whole
// set.
inline constexpr const char setParam[] = R"DOC(
    ROUTINE:
      setParam(paramname, newval)

    PURPOSE:
      Set a parameter to a new value.

    ARGUMENTS:
      paramname (string): The name of the parameter.
      newval: The desired new value.  The type of the value should be
              compatible with the parameter type (e.g., an integer
              parameter will take an integer value).  One important
              exception: the string "default" will return the specified
              parameter to its default value.

    RETURN VALUE:
      None.

    EXAMPLE:
      model.setParam("NodeLimit", 100)
      model.setParam("TimeLimit", "default")

    NOTES:
      Change the value of a parameter.

      Routine paramHelp() provides additional information on the available
      parameters.
    )DOC";

// Concerns parameters only; solution data is the business of reset(), and neither text promises
// the effect of the other.
inline constexpr const char resetParams[] = R"DOC(
    ROUTINE:
      resetParams()

    PURPOSE:
      Reset all parameters to their default values.

    ARGUMENTS:
      None.

    RETURN VALUE:
      None.

    EXAMPLE:
      model.resetParams()
    )DOC";

// The shape of the result follows the number of arguments. A name alone gives a single value,
// while the "lb" example on a model with three variables gives a list of three bounds.
inline constexpr const char getAttr[] = R"DOC(
    ROUTINE:
      getAttr(attrname), or
      getAttr(attrname, objs)

    PURPOSE:
      Request the value of an attribute.

    ARGUMENTS:
      attrname (string): The name of the requested attribute.
      objs (optional): List or dictionary of variables or constraints.

    RETURN VALUE:
      The attribute value. If argument 'objs' is present, a list of
      values is returned.

    EXAMPLE:
      print(model.getAttr("modelName"))
      print(model.getAttr("lb", model.getVars()))
      print(model.getAttr("qcrhs", model.getQConstrs()))

    NOTES:
      Type "help(ZMR.attr)" for a list of all available attributes.
    )DOC";

// The second argument changes its role with the form of the call: in the two-argument form it is
// the new value, in the three-argument form it is the list of objects. In the last example x, y
// and z stand beside three values, one for each.
inline constexpr const char setAttr[] = R"DOC(
    ROUTINE:
      setAttr(attrname, newvalue), or
      setAttr(attrname, objects, newvalues)

    PURPOSE:
      Change the value(s) of an attribute.

    ARGUMENTS:
      attrname (string): The name of the requested attribute.
      objects(optional): A list of variables or constraints.
      newvalue: The desired new value.  The type of the value should be
                compatible with the attribute type (e.g., an integer parameter
                will take an integer value).

    RETURN VALUE:
      None.

    EXAMPLE:
      model.setAttr("modelSense", -1)
      model.setAttr("lb", [x, y, z], [1, 1, 1])

    NOTES:
      Model attributes that can be set are:
        modelName:  Model name.
        modelSense: Objective sense.

      Attributes changes are handled in a lazy fashion.  The effect of a
      change isn't visible until after the next call to Model.update() or
      Model.optimize().
    )DOC";

// The returned list can be handed straight to getAttr() or setAttr() as their list of objects,
// which is how the "lb" example of getAttr() obtains its variables.
inline constexpr const char getVars[] = R"DOC(
    ROUTINE:
      getVars()

    PURPOSE:
      Obtain a list of variables in the model.

    ARGUMENTS:
      None.

    RETURN VALUE:
      A list of Var objects.

    EXAMPLE:
      for v in model.getVars():
        print(v.VarName, v.X)
    )DOC";

// Covers linear constraints alone. A model with two linear constraints and one quadratic
// constraint yields two entries here, and the third comes from getQConstrs().
inline constexpr const char getConstrs[] = R"DOC(
    ROUTINE:
      getConstrs()

    PURPOSE:
      Obtain a list of linear constraints in the model.

    ARGUMENTS:
      None.

    RETURN VALUE:
      A list of Constr objects.

    EXAMPLE:
      for c in model.getConstrs():
        print(c.ConstrName, c.Slack)
    )DOC";

// The example prints the object itself, whereas the examples for the other constraint kinds print
// a name or slack attribute of each object.
inline constexpr const char getSOSs[] = R"DOC(
    ROUTINE:
      getSOSs()

    PURPOSE:
      Obtain a list of SOS constraints in the model.

    ARGUMENTS:
      None.

    RETURN VALUE:
      A list of SOS objects.

    EXAMPLE:
      for s in model.getSOSs():
        print(s)
    )DOC";

// The "qcrhs" example of getAttr() takes its objects from this call, because that attribute
// belongs to quadratic constraints and not to the linear ones of getConstrs().
inline constexpr const char getQConstrs[] = R"DOC(
    ROUTINE:
      getQConstrs()

    PURPOSE:
      Obtain a list of quadratic constraints in the model.

    ARGUMENTS:
      None.

    RETURN VALUE:
      A list of QConstr objects.

    EXAMPLE:
      for q in model.getQConstrs():
        print(q.QCname)
    )DOC";

// One list serves the whole addGenConstr family named in the Model text, so there is no separate
// getter for each kind of general constraint.
inline constexpr const char getGenConstrs[] = R"DOC(
    ROUTINE:
      getGenConstrs()

    PURPOSE:
      Obtain a list of general constraints in the model.

    ARGUMENTS:
      None.

    RETURN VALUE:
      A list of GenConstr objects.

    EXAMPLE:
      for g in model.getGenConstrs():
        print(g.GenConstrName)
    )DOC";

}  // namespace zemlorpy::model::docs
