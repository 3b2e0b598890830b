// zemlor-worker: solves batch requests in the background (see --help).
#include "zemlor_worker.h"

int main(int argc, char** argv) { return ZMRbatchworker(argc, argv); }
