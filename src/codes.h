// The optimization status codes and the error codes, shared by their own
// namespaces (StatusConstClass, ErrorConstClass) and the constants namespace
// ZMR, which repeats them (the error codes with the prefix ERROR_).
#pragma once

namespace zemlorpy::codes {

struct Code {
  const char* name;
  int value;
};

inline constexpr Code status[] = {
    {"LOADED", 1},      {"OPTIMAL", 2},         {"INFEASIBLE", 3},      {"INF_OR_UNBD", 4},
    {"UNBOUNDED", 5},   {"CUTOFF", 6},          {"ITERATION_LIMIT", 7}, {"NODE_LIMIT", 8},
    {"TIME_LIMIT", 9},  {"SOLUTION_LIMIT", 10}, {"INTERRUPTED", 11},    {"NUMERIC", 12},
    {"SUBOPTIMAL", 13}, {"INPROGRESS", 14},     {"USER_OBJ_LIMIT", 15}, {"WORK_LIMIT", 16},
    {"MEM_LIMIT", 17},
};

struct ErrorCode {
  const char* name;
  int value;
  // SECURITY exists only as ZMR.ERROR_SECURITY; the error-code namespace
  // has no entry for it.
  bool in_error_namespace = true;
};

inline constexpr ErrorCode errors[] = {
    {"OUT_OF_MEMORY", 10001},
    {"NULL_ARGUMENT", 10002},
    {"INVALID_ARGUMENT", 10003},
    {"UNKNOWN_ATTRIBUTE", 10004},
    {"DATA_NOT_AVAILABLE", 10005},
    {"INDEX_OUT_OF_RANGE", 10006},
    {"UNKNOWN_PARAMETER", 10007},
    {"VALUE_OUT_OF_RANGE", 10008},
    {"CALLBACK", 10011},
    {"FILE_READ", 10012},
    {"FILE_WRITE", 10013},
    {"NUMERIC", 10014},
    {"IIS_NOT_INFEASIBLE", 10015},
    {"NOT_FOR_MIP", 10016},
    {"OPTIMIZATION_IN_PROGRESS", 10017},
    {"DUPLICATES", 10018},
    {"NODEFILE", 10019},
    {"Q_NOT_PSD", 10020},
    {"QCP_EQUALITY_CONSTRAINT", 10021},
    {"NETWORK", 10022},
    {"JOB_REJECTED", 10023},
    {"NOT_SUPPORTED", 10024},
    {"EXCEED_2B_NONZEROS", 10025},
    {"INVALID_PIECEWISE_OBJ", 10026},
    {"UPDATEMODE_CHANGE", 10027},
    {"HOSTED_SERVICE", 10028},
    {"MODEL_MODIFICATION", 10029},
    {"REMOTE_WORKER", 10030},
    {"TUNE_MODEL_TYPES", 10031},
    {"SECURITY", 10032, false},
    {"NOT_IN_MODEL", 20001},
    {"FAILED_TO_CREATE_MODEL", 20002},
    {"INTERNAL", 20003},
};

}  // namespace zemlorpy::codes
