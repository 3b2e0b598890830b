"""Helpers of the file tests (no tests here): extra call signatures, a rich
model, and a canonical dump of a model read through the query calls."""

import ctypes

from conftest import ERROR_FILE_READ, ERROR_FILE_WRITE, INF, Model, cc, cd, ci, cs, dbls, ints, pd, pi, vp  # noqa: F401

EXTRA_SIGNATURES = {
    "ZMRread": (ci, [vp, cs]),
    "ZMRwrite": (ci, [vp, cs]),
    "ZMRreadmodel": (ci, [vp, cs, ctypes.POINTER(vp)]),
    "ZMRismodelfile": (ci, [cs]),
    "ZMRisattrfile": (ci, [cs]),
    "ZMRgetjsonsolution": (ci, [vp, ctypes.POINTER(ctypes.c_void_p)]),
    "ZMRfree": (None, [vp]),
    "ZMRoptimize": (ci, [vp]),
    "ZMRtest_setsolution": (ci, [vp, ci, pd, cd]),
    "ZMRwriteparams": (ci, [vp, cs]),
    "ZMRgetstrattr": (ci, [vp, cs, ctypes.POINTER(ctypes.c_char_p)]),
    "ZMRaddgenconstrLog": (ci, [vp, cs, ci, ci, cs]),
    "ZMRaddgenconstrSin": (ci, [vp, cs, ci, ci, cs]),
    "ZMRgetgenconstrNorm": (ci, [vp, ci, pi, pi, pi, pd]),
}


def bind(lib):
    for name, (restype, argtypes) in EXTRA_SIGNATURES.items():
        fn = getattr(lib, name)
        fn.restype = restype
        fn.argtypes = argtypes
    return lib


def read_model(lib, env, path):
    """(code, model handle or None)."""
    h = vp()
    code = lib.ZMRreadmodel(env, str(path).encode(), ctypes.byref(h))
    return code, (h if code == 0 else None)


def build_rich(lib, m):
    """Every object kind the model files carry, with awkward names."""
    names = [b"x", b"y z", b"", b"x", b"b", b"n[1]", b"s", b"sc_int", b"free", b"w"]
    types = b"CICCBICSNC"
    lbs = [0.0, -2.0, -INF, 1.5, 0.0, -3.0, 0.0, 1.0, -INF, 0.0]
    ubs = [4.0, 7.0, 3.0, INF, INF, 5.0, 10.0, 8.0, INF, 2.0]
    for k, name in enumerate(names):
        lib.ZMRaddvar(m.h, 0, None, None, 0.0, lbs[k], ubs[k], types[k : k + 1], name or None)
    m.update()
    m.addconstr([0, 1, 3], [1.0, -2.5, 1e-7], b"<", 10.0, b"c1")
    m.addconstr([1, 5], [3.0, 1.0], b">", -4.0, b"c 2")
    m.addconstr([], [], b"=", 0.0, b"")
    m.addconstr([0, 9], [1.0, 1.0], b"=", 1.0, b"c1")  # duplicate name
    lib.ZMRaddrangeconstr(m.h, 2, ints(0, 6), dbls(1.0, 2.0), -1.0, 9.0, b"rng")
    lib.ZMRaddqconstr(
        m.h, 1, ints(1), dbls(2.0), 2, ints(0, 0), ints(0, 1), dbls(1.0, -3.0), b"<", 6.0, b"qc"
    )
    lib.ZMRaddqconstr(m.h, 0, None, None, 1, ints(9), ints(9), dbls(1.0), b">", 0.5, b"")
    lib.ZMRsetobjective(
        m.h, -1, 2.5, 3, ints(0, 1, 9), dbls(1.0, -1.0, 0.25), 2, ints(0, 1), ints(0, 3), dbls(-1.0, 0.5)
    )
    lib.ZMRaddsos(m.h, 1, 3, ints(2), ints(0), ints(0, 3, 9), dbls(1.0, 2.0, 3.0))
    lib.ZMRaddgenconstrMax(m.h, b"gmax", 0, 2, ints(1, 3), 1.5)
    lib.ZMRaddgenconstrMin(m.h, b"", 3, 1, ints(9), INF)
    lib.ZMRaddgenconstrAbs(m.h, b"g abs", 9, 1)
    lib.ZMRaddgenconstrAnd(m.h, b"gand", 4, 1, ints(4))
    lib.ZMRaddgenconstrOr(m.h, b"gor", 4, 0, None)
    lib.ZMRaddgenconstrNorm(m.h, b"gnorm", 0, 2, ints(1, 9), INF)
    lib.ZMRaddgenconstrIndicator(m.h, b"ind", 4, 0, 2, ints(0, 1), dbls(1.0, -1.0), b">", -2.0)
    lib.ZMRaddgenconstrPWL(m.h, b"pwl", 0, 9, 4, dbls(0, 1, 1, 3), dbls(0, 2, 3, 1))
    lib.ZMRaddgenconstrPoly(m.h, b"poly", 0, 9, 3, dbls(1.0, 0.0, -2.0), b"FuncPieces=5,FuncPieceError=0.01")
    lib.ZMRaddgenconstrLog(m.h, b"log", 3, 9, b"")
    lib.ZMRaddgenconstrSin(m.h, b"sin", 0, 9, b"FuncNonlinear=1")
    lib.ZMRaddgenconstrExpA(m.h, b"expa", 0, 9, b"", 2.5)
    lib.ZMRaddgenconstrPow(m.h, b"pow", 3, 9, b"", 0.5)
    lib.ZMRsetpwlobj(m.h, 6, 3, dbls(0, 5, 10), dbls(0, 1, 4))
    lib.ZMRsetobjectiven(m.h, 1, 2, 0.5, 0.01, 0.1, b'second "obj"', 4.0, 2, ints(1, 6), dbls(3.0, 1.0))
    lib.ZMRsetobjectiven(m.h, 0, 5, 1.0, 1e-6, 0.0, b"first", 2.5, 3, ints(0, 1, 9), dbls(1.0, -1.0, 0.25))
    lib.ZMRsetstrattr(m.h, b"ModelName", b"rich model")
    m.update()
    return m


def _ints(n):
    return (ctypes.c_int * max(n, 1))()


def _dbls(n):
    return (ctypes.c_double * max(n, 1))()


def dump(lib, h, names=True):
    """A canonical description of the updated model."""
    m = Model.__new__(Model)
    m.lib, m.h = lib, h
    out = {}
    for attr in (
        b"NumVars",
        b"NumConstrs",
        b"NumQConstrs",
        b"NumSOS",
        b"NumGenConstrs",
        b"NumObj",
        b"ModelSense",
        b"NumQNZs",
        b"NumNZs",
    ):
        out[attr] = m.count(attr)
    v = ctypes.c_double()
    lib.ZMRgetdblattr(h, b"ObjCon", ctypes.byref(v))
    out["ObjCon"] = v.value
    if names:
        name = ctypes.c_char_p()
        lib.ZMRgetstrattr(h, b"ModelName", ctypes.byref(name))
        out["ModelName"] = name.value or b""
    nv = out[b"NumVars"]
    for j in range(nv):
        entry = [m.dbl(b"LB", j)[1], m.dbl(b"UB", j)[1], m.dbl(b"Obj", j)[1]]
        t = cc()
        lib.ZMRgetcharattrelement(h, b"VType", j, ctypes.byref(t))
        entry.append(t.value)
        n = ctypes.c_int()
        lib.ZMRgetpwlobj(h, j, ctypes.byref(n), None, None)
        px, py = _dbls(n.value), _dbls(n.value)
        lib.ZMRgetpwlobj(h, j, ctypes.byref(n), px, py)
        entry.append((list(px[: n.value]), list(py[: n.value])))
        if names:
            entry.append(m.str_elem(b"VarName", j)[1])
        out[("var", j)] = entry
    for r in range(out[b"NumConstrs"]):
        entry = [sorted(m.row(r))]  # MPS lists terms by column
        s = cc()
        lib.ZMRgetcharattrelement(h, b"Sense", r, ctypes.byref(s))
        entry += [s.value, m.dbl(b"RHS", r)[1]]
        if names:
            entry.append(m.str_elem(b"ConstrName", r)[1])
        out[("row", r)] = entry
    nq = ctypes.c_int()
    lib.ZMRgetq(h, ctypes.byref(nq), None, None, None)
    qr, qc, qv = _ints(nq.value), _ints(nq.value), _dbls(nq.value)
    lib.ZMRgetq(h, ctypes.byref(nq), qr, qc, qv)
    out["Q"] = sorted(zip(qr[: nq.value], qc[: nq.value], qv[: nq.value]))
    for k in range(out[b"NumQConstrs"]):
        nl, nqq = ctypes.c_int(), ctypes.c_int()
        lib.ZMRgetqconstr(h, k, ctypes.byref(nl), None, None, ctypes.byref(nqq), None, None, None)
        li, lv = _ints(nl.value), _dbls(nl.value)
        a, b, c = _ints(nqq.value), _ints(nqq.value), _dbls(nqq.value)
        lib.ZMRgetqconstr(h, k, ctypes.byref(nl), li, lv, ctypes.byref(nqq), a, b, c)
        s = cc()
        lib.ZMRgetcharattrelement(h, b"QCSense", k, ctypes.byref(s))
        rhs = ctypes.c_double()
        lib.ZMRgetdblattrelement(h, b"QCRHS", k, ctypes.byref(rhs))
        entry = [
            sorted(zip(li[: nl.value], lv[: nl.value])),
            sorted(zip(a[: nqq.value], b[: nqq.value], c[: nqq.value])),
            s.value,
            rhs.value,
        ]
        if names:
            entry.append(m.str_elem(b"QCName", k)[1])
        out[("qc", k)] = entry
    for k in range(out[b"NumSOS"]):
        n = ctypes.c_int()
        lib.ZMRgetsos(h, ctypes.byref(n), None, None, None, None, k, 1)
        t, beg, ind, w = ints(0), ints(0), _ints(n.value), _dbls(n.value)
        lib.ZMRgetsos(h, ctypes.byref(n), t, beg, ind, w, k, 1)
        out[("sos", k)] = [t[0], list(ind[: n.value]), list(w[: n.value])]
    for k in range(out[b"NumGenConstrs"]):
        t = ctypes.c_int()
        lib.ZMRgetintattrelement(h, b"GenConstrType", k, ctypes.byref(t))
        entry = [t.value]
        if names:
            entry.append(m.str_elem(b"GenConstrName", k)[1])
        out[("gen", k)] = entry
    return out
