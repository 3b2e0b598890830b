# SCIP is opened at run time (loader.cpp, with the calls declared in
# api.h): nothing to build against beyond the dynamic loader, which the
# shared library links.
