// HiGHS's presolve of a built LP or MIP, handed back as a neutral problem
// without solving it.
#include "highs.h"

namespace libzemlor::solve {

int presolve_on_highs(const Built& built, Problem& out, double& offset, std::string& error) {
  HighsInstance highs;
  if (highs.get() == nullptr) {
    error = "Out of memory";
    return ZMR_ERROR_OUT_OF_MEMORY;
  }
  void* h = highs.get();
  Highs_setBoolOptionValue(h, "output_flag", 0);
  const Problem& in = built.problem;
  // The problem as it is built: minimised, with its integrality.
  HighsInt status =
      Highs_passMip(h, in.num_cols(), in.num_rows(), static_cast<HighsInt>(in.row_index.size()),
                    kHighsMatrixFormatRowwise, kHighsObjSenseMinimize, built.offset, in.col_cost.data(),
                    in.col_lower.data(), in.col_upper.data(), in.row_lower.data(), in.row_upper.data(),
                    in.row_start.data(), in.row_index.data(), in.row_value.data(), in.integrality.data());
  // HiGHS's MIP presolve runs on this thread's scheduler, as a run does.
  HighsRunThreads workers(-1);
  Highs_setIntOptionValue(h, "threads", workers.threads());
  if (status != kHighsStatusError) status = workers.run(h, Highs_presolve);
  const HighsInt model_status = Highs_getModelStatus(h);
  if (model_status == kHighsModelStatusInfeasible || model_status == kHighsModelStatusUnboundedOrInfeasible ||
      model_status == kHighsModelStatusUnbounded) {
    error = "Presolve found the model infeasible or unbounded";
    return ZMR_ERROR_NOT_SUPPORTED;
  }
  if (status == kHighsStatusError) {
    error = "HiGHS could not presolve the model";
    return ZMR_ERROR_NOT_SUPPORTED;
  }
  const auto num_col = static_cast<std::size_t>(Highs_getPresolvedNumCol(h));
  const auto num_row = static_cast<std::size_t>(Highs_getPresolvedNumRow(h));
  const HighsInt nnz = Highs_getPresolvedNumNz(h);
  out = Problem{};
  out.col_cost.resize(num_col);
  out.col_lower.resize(num_col);
  out.col_upper.resize(num_col);
  out.integrality.resize(num_col);
  out.row_lower.resize(num_row);
  out.row_upper.resize(num_row);
  out.row_start.resize(num_row + 1);
  out.row_index.resize(static_cast<std::size_t>(nnz));
  out.row_value.resize(out.row_index.size());
  HighsInt got_col = 0, got_row = 0, got_nz = 0, sense = 0;
  // HiGHS writes one start per row; the end of the last row is nnz.
  status = Highs_getPresolvedLp(h, kHighsMatrixFormatRowwise, &got_col, &got_row, &got_nz, &sense, &offset,
                                out.col_cost.data(), out.col_lower.data(), out.col_upper.data(),
                                out.row_lower.data(), out.row_upper.data(), out.row_start.data(),
                                out.row_index.data(), out.row_value.data(), out.integrality.data());
  if (status == kHighsStatusError) {
    error = "HiGHS could not return the presolved model";
    return ZMR_ERROR_NOT_SUPPORTED;
  }
  out.row_start[num_row] = nnz;
  return 0;
}

}  // namespace libzemlor::solve
