/* The batch worker's entry point: not part of the ZMR interface.
 *
 * The program zemlor-worker is this call on its command line; it takes jobs
 * from the batch queue, solves them and stores their results (see
 * zemlor-worker --help).
 */
#ifndef ZEMLOR_WORKER_H
#define ZEMLOR_WORKER_H

#include "zemlor_c.h"

#ifdef __cplusplus
extern "C" {
#endif

ZMR_API int ZMRbatchworker(int argc, char** argv);

#ifdef __cplusplus
}
#endif

#endif
