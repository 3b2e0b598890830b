// Help texts of the callback-time members of Model and of the models it
// derives.
#pragma once

namespace zemlorpy::model::docs {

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

}  // namespace zemlorpy::model::docs
