"""Production planning with zemlorpy: a small mixed-integer program.

A workshop makes tables, chairs and bookcases from wood and labour. Each
product earns a profit, wood and labour are limited, and the showroom has
room for at most four tables. How many of each should the workshop make to
earn the most?

Run it with:  python examples/example.py
"""

import zemlorpy as zp
from zemlorpy import ZMR

# Profit per unit, and what one unit uses of each resource.
products, profit = zp.multidict({"table": 45, "chair": 20, "bookcase": 52})
usage = {
    ("table", "wood"): 5,
    ("table", "labour"): 4,
    ("chair", "wood"): 2,
    ("chair", "labour"): 2,
    ("bookcase", "wood"): 4,
    ("bookcase", "labour"): 5,
}
available = {"wood": 60, "labour": 52}

# OutputFlag 0 keeps the solver's log quiet; drop it to watch the solve.
with zp.Env(params={"OutputFlag": 0}) as env, zp.Model("workshop", env=env) as model:
    # One integer variable per product: the number of units to make.
    make = model.addVars(products, vtype=ZMR.INTEGER, name="make")

    # Each resource is used at most as far as it is available.
    model.addConstrs(
        (zp.quicksum(usage[p, r] * make[p] for p in products) <= available[r] for r in available),
        name="capacity",
    )
    model.addConstr(make["table"] <= 4, name="showroom")

    model.setObjective(zp.quicksum(profit[p] * make[p] for p in products), ZMR.MAXIMIZE)
    model.optimize()

    if model.Status == ZMR.OPTIMAL:
        print(f"Best profit: {model.ObjVal:g}")
        for p in products:
            print(f"  make {make[p].X:g} x {p}")
        for r in available:
            used = sum(usage[p, r] * make[p].X for p in products)
            print(f"  {r}: {used:g} of {available[r]} used")
    else:
        print("No optimal plan found; status", model.Status)
