"""A first look at zemlorpy: load the module and show what it offers."""

import zemlorpy

names = sorted(k for k in vars(zemlorpy) if not k.startswith("_"))
print("zemlorpy loaded from", zemlorpy.__file__)
print("public names:", ", ".join(names))

try:
    raise zemlorpy.ZemlorError(10003, "an example error")
except zemlorpy.ZemlorError as e:
    print("ZemlorError", e.errno, e)
