"""The constants namespace ZMR and its five sub-namespaces."""

import ast
import inspect
import re

import pytest

import zemlorpy
from zemlorpy import ZMR, ZemlorError

from tables_support import row_names

# Every plain constant of ZMR, in definition order.
ZMR_CONSTANTS = [
    (name, ast.literal_eval(value))
    for name, value in (
        line.split(None, 1)
        for line in """
    LOADED 1
    OPTIMAL 2
    INFEASIBLE 3
    INF_OR_UNBD 4
    UNBOUNDED 5
    CUTOFF 6
    ITERATION_LIMIT 7
    NODE_LIMIT 8
    TIME_LIMIT 9
    SOLUTION_LIMIT 10
    INTERRUPTED 11
    NUMERIC 12
    SUBOPTIMAL 13
    INPROGRESS 14
    USER_OBJ_LIMIT 15
    WORK_LIMIT 16
    MEM_LIMIT 17
    BATCH_CREATED 1
    BATCH_SUBMITTED 2
    BATCH_ABORTED 3
    BATCH_FAILED 4
    BATCH_COMPLETED 5
    LESS_EQUAL '<'
    GREATER_EQUAL '>'
    EQUAL '='
    CONTINUOUS 'C'
    BINARY 'B'
    INTEGER 'I'
    SEMICONT 'S'
    SEMIINT 'N'
    MINIMIZE 1
    MAXIMIZE -1
    SOS_TYPE1 1
    SOS_TYPE2 2
    GENCONSTR_MAX 0
    GENCONSTR_MIN 1
    GENCONSTR_ABS 2
    GENCONSTR_AND 3
    GENCONSTR_OR 4
    GENCONSTR_NORM 5
    GENCONSTR_INDICATOR 6
    GENCONSTR_PWL 7
    GENCONSTR_POLY 8
    GENCONSTR_EXP 9
    GENCONSTR_EXPA 10
    GENCONSTR_LOG 11
    GENCONSTR_LOGA 12
    GENCONSTR_POW 13
    GENCONSTR_SIN 14
    GENCONSTR_COS 15
    GENCONSTR_TAN 16
    GENCONSTR_LOGISTIC 17
    BASIC 0
    NONBASIC_LOWER -1
    NONBASIC_UPPER -2
    SUPERBASIC -3
    INFINITY 1e100
    UNDEFINED 1e101
    MAXINT 2000000000
    MAX_NAMELEN 255
    MAX_STRLEN 512
    MAX_TAGLEN 10240
    MAX_CONCURRENT 64
    DEFAULT_REMOTE_PORT 61000
    VERSION_MAJOR 11
    VERSION_MINOR 0
    VERSION_TECHNICAL 3
    ERROR_OUT_OF_MEMORY 10001
    ERROR_NULL_ARGUMENT 10002
    ERROR_INVALID_ARGUMENT 10003
    ERROR_UNKNOWN_ATTRIBUTE 10004
    ERROR_DATA_NOT_AVAILABLE 10005
    ERROR_INDEX_OUT_OF_RANGE 10006
    ERROR_UNKNOWN_PARAMETER 10007
    ERROR_VALUE_OUT_OF_RANGE 10008
    ERROR_CALLBACK 10011
    ERROR_FILE_READ 10012
    ERROR_FILE_WRITE 10013
    ERROR_NUMERIC 10014
    ERROR_IIS_NOT_INFEASIBLE 10015
    ERROR_NOT_FOR_MIP 10016
    ERROR_OPTIMIZATION_IN_PROGRESS 10017
    ERROR_DUPLICATES 10018
    ERROR_NODEFILE 10019
    ERROR_Q_NOT_PSD 10020
    ERROR_QCP_EQUALITY_CONSTRAINT 10021
    ERROR_NETWORK 10022
    ERROR_JOB_REJECTED 10023
    ERROR_NOT_SUPPORTED 10024
    ERROR_EXCEED_2B_NONZEROS 10025
    ERROR_INVALID_PIECEWISE_OBJ 10026
    ERROR_UPDATEMODE_CHANGE 10027
    ERROR_HOSTED_SERVICE 10028
    ERROR_MODEL_MODIFICATION 10029
    ERROR_REMOTE_WORKER 10030
    ERROR_TUNE_MODEL_TYPES 10031
    ERROR_SECURITY 10032
    ERROR_NOT_IN_MODEL 20001
    ERROR_FAILED_TO_CREATE_MODEL 20002
    ERROR_INTERNAL 20003
    CUTS_AUTO -1
    CUTS_OFF 0
    CUTS_CONSERVATIVE 1
    CUTS_AGGRESSIVE 2
    CUTS_VERYAGGRESSIVE 3
    PRESOLVE_AUTO -1
    PRESOLVE_OFF 0
    PRESOLVE_CONSERVATIVE 1
    PRESOLVE_AGGRESSIVE 2
    METHOD_NONE -1
    METHOD_AUTO -1
    METHOD_PRIMAL 0
    METHOD_DUAL 1
    METHOD_BARRIER 2
    METHOD_CONCURRENT 3
    METHOD_DETERMINISTIC_CONCURRENT 4
    METHOD_DETERMINISTIC_CONCURRENT_SIMPLEX 5
    BARHOMOGENEOUS_AUTO -1
    BARHOMOGENEOUS_OFF 0
    BARHOMOGENEOUS_ON 1
    BARORDER_AUTOMATIC -1
    BARORDER_AMD 0
    BARORDER_NESTEDDISSECTION 1
    MIPFOCUS_BALANCED 0
    MIPFOCUS_FEASIBILITY 1
    MIPFOCUS_OPTIMALITY 2
    MIPFOCUS_BESTBOUND 3
    SIMPLEXPRICING_AUTO -1
    SIMPLEXPRICING_PARTIAL 0
    SIMPLEXPRICING_STEEPEST_EDGE 1
    SIMPLEXPRICING_DEVEX 2
    SIMPLEXPRICING_STEEPEST_QUICK 3
    VARBRANCH_AUTO -1
    VARBRANCH_PSEUDO_REDUCED 0
    VARBRANCH_PSEUDO_SHADOW 1
    VARBRANCH_MAX_INFEAS 2
    VARBRANCH_STRONG 3
    PARTITION_EARLY 16
    PARTITION_ROOTSTART 8
    PARTITION_ROOTEND 4
    PARTITION_NODES 2
    PARTITION_CLEANUP 1
    PHASE_MIP_NOREL 0
    PHASE_MIP_SEARCH 1
    PHASE_MIP_IMPROVE 2
    FEASRELAX_LINEAR 0
    FEASRELAX_QUADRATIC 1
    FEASRELAX_CARDINALITY 2
    """.split("\n")
        if line.strip()
    )
]

SUB_NAMESPACES = [
    ("attr", "Attr", "AttrConstClass"),
    ("param", "Param", "ParamConstClass"),
    ("callback", "Callback", "CallbackClass"),
    ("error", "Error", "ErrorConstClass"),
    ("status", "Status", "StatusConstClass"),
]

ATTRIBUTE_NAMES = """
    NumConstrs NumVars NumSOS NumQConstrs NumGenConstrs NumNZs DNumNZs NumQNZs NumQCNZs
    NumIntVars NumBinVars NumPWLObjVars ModelName ModelSense ObjCon IsMIP IsQP IsQCP
    IsMultiObj IISMinimal Kappa KappaExact MaxCoeff MinCoeff MaxBound MinBound MaxObjCoeff
    MinObjCoeff MaxRHS MinRHS MaxQCRHS MinQCRHS MaxQCCoeff MinQCCoeff MaxQCLCoeff
    MinQCLCoeff MaxQObjCoeff MinQObjCoeff ObjVal ObjBound ObjBoundC PoolObjBound PoolObjVal
    MIPGap Runtime Work Status SolCount IterCount NodeCount BarIterCount FarkasProof
    NumStart TuneResultCount Fingerprint ConcurrentWinMethod LB UB Obj VType VarName X RC Xn
    BarX Start VarHintVal VarHintPri BranchPriority Partition VBasis PWLObjCvx PoolIgnore
    IISLB IISUB IISLBForce IISUBForce SAObjLow SAObjUp SALBLow SALBUp SAUBLow SAUBUp UnbdRay
    PStart PreFixVal VarPreStat VTag Sense RHS ConstrName Pi Slack CBasis IISConstr
    IISConstrForce SARHSLow SARHSUp FarkasDual DStart Lazy CTag IISSOS IISSOSForce QCSense
    QCRHS QCName IISQConstr IISQConstrForce QCPi QCSlack QCTag GenConstrType GenConstrName
    IISGenConstr IISGenConstrForce FuncPieceError FuncPieceLength FuncPieceRatio FuncPieces
    FuncNonlinear MaxVio BoundVio BoundSVio BoundVioIndex BoundSVioIndex BoundVioSum
    BoundSVioSum ConstrVio ConstrSVio ConstrVioIndex ConstrSVioIndex ConstrVioSum
    ConstrSVioSum ConstrResidual ConstrSResidual ConstrResidualIndex ConstrSResidualIndex
    ConstrResidualSum ConstrSResidualSum DualVio DualSVio DualVioIndex DualSVioIndex
    DualVioSum DualSVioSum DualResidual DualSResidual DualResidualIndex DualSResidualIndex
    DualResidualSum DualSResidualSum ComplVio ComplVioIndex ComplVioSum IntVio IntVioIndex
    IntVioSum ObjN ObjNCon ObjNPriority ObjNWeight ObjNRelTol ObjNAbsTol ObjNVal ObjNName
    NumObj ScenNLB ScenNUB ScenNObj ScenNRHS ScenNName ScenNX ScenNObjBound ScenNObjVal
    NumScenarios BatchErrorCode BatchErrorMessage BatchID BatchStatus
""".split()

PARAMETER_NAMES = """
    BarIterLimit Cutoff IterationLimit MemLimit NodeLimit SoftMemLimit SolutionLimit
    TimeLimit WorkLimit BestObjStop BestBdStop BarConvTol BarQCPConvTol FeasibilityTol
    IntFeasTol MarkowitzTol MIPGap MIPGapAbs OptimalityTol PSDTol InfUnbdInfo LPWarmStart
    NetworkAlg NormAdjust ObjScale PerturbValue Quad ScaleFlag Sifting SiftMethod
    SimplexPricing SolutionTarget BarCorrectors BarHomogeneous BarOrder Crossover
    CrossoverBasis QCPDual BranchDir DegenMoves ConcurrentJobs ConcurrentMIP Disconnected
    DistributedMIPJobs Heuristics ImproveStartGap ImproveStartNodes ImproveStartTime
    MinRelNodes MIPFocus MIQCPMethod NLPHeur NodefileDir NodefileStart NodeMethod NonConvex
    NoRelHeurTime NoRelHeurWork OBBT PartitionPlace PumpPasses RINS SolFiles SolutionNumber
    SubMIPNodes Symmetry VarBranch ZeroObjNodes TuneCriterion TuneJobs TuneDynamicJobs
    TuneMetric TuneOutput TuneResults TuneTimeLimit TuneTrials TuneCleanup TuneTargetMIPGap
    TuneTargetTime PoolSearchMode PoolSolutions PoolGap PoolGapAbs BQPCuts Cuts CliqueCuts
    CoverCuts FlowCoverCuts FlowPathCuts GUBCoverCuts ImpliedCuts InfProofCuts MIPSepCuts
    MIRCuts ModKCuts NetworkCuts ProjImpliedCuts PSDCuts LiftProjectCuts MixingCuts
    RelaxLiftCuts RLTCuts StrongCGCuts SubMIPCuts ZeroHalfCuts CutAggPasses CutPasses
    GomoryPasses WorkerPassword WorkerPool RemoteServer ServerPassword ServerTimeout
    RemoteRouter RemoteGroup RemotePriority RemoteQueueTimeout RemoteTLSInsecure
    RemoteAppName RemoteClientLog RemoteIdleTimeout ServicePool ServiceHost JobID
    RemoteBatchMode RemoteManager UserName AggFill Aggregate DisplayInterval DualReductions
    FeasRelaxBigM FuncMaxVal FuncNonlinear FuncPieceError FuncPieceLength FuncPieceRatio
    FuncPieces IISMethod IntegralityFocus JSONSolDetail LazyConstraints LogFile LogToConsole
    Method ConcurrentMethod NumericFocus MultiObjMethod MultiObjPre IgnoreNames ObjNumber
    OutputFlag PreCrush PreDepRow PreDual PrePasses PreQLinearize Presolve PreSOS1BigM
    PreSOS1Encoding PreSOS2BigM PreSOS2Encoding PreSparsify PreMIQCPForm Record ResultFile
    ScenarioNumber Seed StartNodeLimit StartNumber Threads UpdateMode
""".split()

STATUS_CODES = [(name, value) for name, value in ZMR_CONSTANTS[:17]]
ERROR_CODES = [
    (name[len("ERROR_") :], value)
    for name, value in ZMR_CONSTANTS
    if name.startswith("ERROR_") and name != "ERROR_SECURITY"
]

CALLBACK_CODES = [
    (name, int(value))
    for name, value in re.findall(
        r"(\w+)=(\d+)",
        """
    POLLING=0 PRESOLVE=1 SIMPLEX=2 MIP=3 MIPSOL=4 MIPNODE=5 MESSAGE=6 BARRIER=7 MULTIOBJ=8 IIS=9
    PRE_COLDEL=1000 PRE_ROWDEL=1001 PRE_SENCHG=1002 PRE_BNDCHG=1003 PRE_COECHG=1004
    SPX_ITRCNT=2000 SPX_OBJVAL=2001 SPX_PRIMINF=2002 SPX_DUALINF=2003 SPX_ISPERT=2004
    BARRIER_ITRCNT=7001 BARRIER_PRIMOBJ=7002 BARRIER_DUALOBJ=7003 BARRIER_PRIMINF=7004
    BARRIER_DUALINF=7005 BARRIER_COMPL=7006
    MIP_OBJBST=3000 MIP_OBJBND=3001 MIP_NODCNT=3002 MIP_SOLCNT=3003 MIP_CUTCNT=3004
    MIP_NODLFT=3005 MIP_ITRCNT=3006 MIP_OPENSCENARIOS=3007 MIP_PHASE=3008
    MIPSOL_SOL=4001 MIPSOL_OBJ=4002 MIPSOL_OBJBST=4003 MIPSOL_OBJBND=4004 MIPSOL_NODCNT=4005
    MIPSOL_SOLCNT=4006 MIPSOL_OPENSCENARIOS=4007 MIPSOL_PHASE=4008
    MIPNODE_STATUS=5001 MIPNODE_REL=5002 MIPNODE_OBJBST=5003 MIPNODE_OBJBND=5004
    MIPNODE_NODCNT=5005 MIPNODE_SOLCNT=5006 MIPNODE_BRVAR=5007 MIPNODE_OPENSCENARIOS=5008
    MIPNODE_PHASE=5009
    MSG_STRING=6001 RUNTIME=6002 WORK=6003
    MULTIOBJ_OBJCNT=8001 MULTIOBJ_SOLCNT=8002 MULTIOBJ_SOL=8003
    IIS_CONSTRMIN=9001 IIS_CONSTRMAX=9002 IIS_CONSTRGUESS=9003 IIS_BOUNDMIN=9004
    IIS_BOUNDMAX=9005 IIS_BOUNDGUESS=9006
    """,
    )
]


CLASS_STATEMENT_NAMES = {"__module__", "__qualname__", "__doc__", "__dict__", "__weakref__"}


def class_data(cls):
    """The class's own members in definition order, without those every class has."""
    return [k for k in vars(cls) if k not in CLASS_STATEMENT_NAMES]


def doc_entries(doc):
    """The names of the entry lines ("    Name: text") of a help text."""
    return re.findall(r"^    (\w+):", doc, re.M)


def sections(doc, headings):
    """Splits a help text at the given heading lines; returns heading -> body."""
    lines = doc.split("\n")
    starts = [lines.index("  " + h) for h in headings]
    assert starts == sorted(starts)
    ends = starts[1:] + [len(lines)]
    return {h: "\n".join(lines[s + 1 : e]) for h, s, e in zip(headings, starts, ends)}


def categories(doc):
    """(heading, entry names) of each block whose heading line is followed by entries."""
    lines = doc.split("\n")
    found = []
    for i, line in enumerate(lines[:-1]):
        if re.match(r"^  \S", line) and re.match(r"^    \w+: ", lines[i + 1]):
            found.append((line[2:], []))
        elif found and (m := re.match(r"^    (\w+): ", line)):
            found[-1][1].append(m.group(1))
    return found


def assert_continuations_aligned(doc):
    """Each continuation line starts under the first word of its entry's text."""
    hang = None
    for line in doc.split("\n"):
        m = re.match(r"^    (\w+): ", line)
        if m:
            hang = m.end()
        elif line.startswith("     ") and hang is not None:
            assert len(line) - len(line.lstrip(" ")) == hang, line
        else:
            hang = None


class TestZMR:
    def test_definition_order_values_and_types(self):
        names = class_data(ZMR)
        subs = [n for pair in SUB_NAMESPACES for n in pair[:2]]
        assert names == subs + [name for name, _ in ZMR_CONSTANTS]
        assert len(ZMR_CONSTANTS) == 148
        for name, value in ZMR_CONSTANTS:
            got = getattr(ZMR, name)
            assert (got, type(got)) == (value, type(value)), name

    def test_easily_mistaken_values(self):
        assert ZMR.INFINITY == 1e100 and ZMR.INFINITY != float("inf")
        assert ZMR.UNDEFINED == 1e101
        assert ZMR.MAXINT == 2000000000
        assert ZMR.METHOD_NONE == ZMR.METHOD_AUTO == -1
        assert (ZMR.MINIMIZE, ZMR.MAXIMIZE) == (1, -1)

    @pytest.mark.parametrize("lower, upper, class_name", SUB_NAMESPACES)
    def test_sub_namespaces_bound_twice(self, lower, upper, class_name):
        instance = getattr(ZMR, lower)
        assert getattr(ZMR, upper) is instance
        assert type(instance) is getattr(zemlorpy, class_name)

    def test_repeated_codes_agree(self):
        assert ZMR.status.OPTIMAL == ZMR.OPTIMAL == 2
        assert ZMR.error.NOT_IN_MODEL == ZMR.ERROR_NOT_IN_MODEL == 20001
        for name, value in STATUS_CODES:
            assert getattr(ZMR.Status, name) == value
        for name, value in ERROR_CODES:
            assert getattr(ZMR.Error, name) == getattr(ZMR, "ERROR_" + name) == value
        assert ZMR.ERROR_SECURITY == 10032 and not hasattr(ZMR.error, "SECURITY")

    def test_no_guard_and_unknown_names(self, monkeypatch):
        monkeypatch.setattr(ZMR, "OPTIMAL", 0)
        assert ZMR.OPTIMAL == 0
        monkeypatch.undo()
        assert ZMR.OPTIMAL == 2
        with pytest.raises(AttributeError):
            ZMR.NOT_A_CONSTANT
        with pytest.raises(AttributeError):
            ZMR.Optimal

    def test_docstring(self):
        doc = ZMR.__doc__
        assert doc.startswith("\n  Zemlor constants.  Constants defined in this class are as follows:\n\n")
        assert doc.endswith("\n  ")
        lines = doc.split("\n")
        assert lines[3:9] == [
            "    Basis status (e.g., var.vBasis == ZMR.BASIC):",
            "",
            "      BASIC: Variable is basic",
            "      NONBASIC_LOWER: Variable is non-basic at lower bound",
            "      NONBASIC_UPPER: Variable is non-basic at upper bound",
            "      SUPERBASIC: Variable is superbasic",
        ]
        headings = [l.strip() for l in lines if l.startswith("    ") and not l.startswith("      ")]
        assert headings == [
            "Basis status (e.g., var.vBasis == ZMR.BASIC):",
            "Constraint sense (e.g., constr.sense = ZMR.LESS_EQUAL):",
            "Variable types (e.g., var.vType = ZMR.INTEGER):",
            "SOS types:",
            "General constraint types:",
        ]
        listed = re.findall(r"GENCONSTR_\w+", doc)
        expected = [n for n, _ in ZMR_CONSTANTS if n.startswith("GENCONSTR_")]
        assert listed == expected[:-1]  # the text leaves out GENCONSTR_LOGISTIC
        closing = [l for l in lines if l.startswith("  ") and not l.startswith("   ") and l.strip()][1:]
        assert len(closing) == 4 and closing[-1].endswith('(e.g., "help(ZMR.attr)").')
        for sub in ("ZMR.attr", "ZMR.error", "ZMR.param", "ZMR.status", "ZMR.callback"):
            assert sub in " ".join(closing)


GUARDED = [
    ("attr", "Modifying Zemlor attribute constant not allowed"),
    ("param", "Modifying Zemlor parameter constant not allowed"),
    ("status", "Modifying Zemlor status constant not allowed"),
]


class TestWriteGuards:
    @pytest.mark.parametrize("namespace, text", GUARDED)
    @pytest.mark.parametrize("name", ["bound", "NewName", "_private"])
    def test_assignment_refused(self, namespace, text, name):
        instance = getattr(ZMR, namespace)
        if name == "bound":
            name = class_data(type(instance))[1]  # the first name after the guard
        before = getattr(instance, name, None)
        with pytest.raises(ZemlorError) as info:
            setattr(instance, name, "changed")
        assert (info.value.errno, info.value.message, str(info.value)) == (0, text, text)
        assert getattr(instance, name, None) == before
        assert vars(instance) == {}

    @pytest.mark.parametrize("namespace", [namespace for namespace, _ in GUARDED])
    def test_guard_function_and_unguarded_class(self, namespace, monkeypatch):
        cls = type(getattr(ZMR, namespace))
        guard = vars(cls)["__setattr__"]
        assert class_data(cls)[0] == "__setattr__"
        assert guard.__qualname__ == cls.__name__ + ".__setattr__"
        assert guard.__module__ == "zemlorpy"
        assert list(inspect.signature(guard).parameters) == ["self", "name", "value"]
        # The class object itself has no guard.
        monkeypatch.setattr(cls, "Extra", 5, raising=False)
        assert getattr(ZMR, namespace).Extra == 5

    def test_guard_looks_up_exception_when_it_runs(self, monkeypatch):
        class Stand(Exception):
            pass

        monkeypatch.setattr(zemlorpy, "ZemlorError", Stand)
        with pytest.raises(Stand) as info:
            ZMR.status.OPTIMAL = 2
        assert info.value.args == (0, "Modifying Zemlor status constant not allowed")

    def test_status_example(self):
        with pytest.raises(ZemlorError):
            ZMR.status.TIME_LIMIT = 9
        assert ZMR.status.TIME_LIMIT == 9

    def test_error_namespace_has_no_guard(self):
        instance = zemlorpy.ErrorConstClass()
        instance.NETWORK = 0
        assert instance.NETWORK == 0 and zemlorpy.ErrorConstClass.NETWORK == 10022
        assert "__setattr__" not in vars(zemlorpy.ErrorConstClass)


class TestNameNamespaces:
    @pytest.mark.parametrize(
        "cls, names",
        [(zemlorpy.AttrConstClass, ATTRIBUTE_NAMES), (zemlorpy.ParamConstClass, PARAMETER_NAMES)],
        ids=["attr", "param"],
    )
    def test_names_in_order_bound_to_themselves(self, cls, names):
        assert class_data(cls) == ["__setattr__"] + names
        assert len(names) == len({n.lower() for n in names})
        instance = cls()
        for name in names:
            assert getattr(cls, name) == getattr(instance, name) == name

    def test_attribute_name_count_and_examples(self):
        # Every row of the library's two attribute tables, and nothing else.
        assert ATTRIBUTE_NAMES == row_names("attributes") + row_names("batch_attributes")
        assert ZMR.Attr.VarName == ZMR.attr.VarName == zemlorpy.AttrConstClass.VarName == "VarName"
        assert ZMR.Attr.QCSense == "QCSense"
        with pytest.raises(AttributeError):
            ZMR.Attr.numConstrs
        with pytest.raises(AttributeError):
            ZMR.Attr.QCsense

    def test_parameter_name_count_and_examples(self):
        # Every row of the library's parameter table, and nothing else (the
        # namespace keeps its own order).
        assert sorted(PARAMETER_NAMES) == sorted(row_names("params"))
        assert ZMR.Param.Threads == ZMR.param.Threads == zemlorpy.ParamConstClass.Threads == "Threads"
        with pytest.raises(AttributeError):
            ZMR.param.threads

    def test_shared_names(self):
        shared = set(ATTRIBUTE_NAMES) & set(PARAMETER_NAMES)
        assert shared == {
            "MIPGap",
            "FuncPieceError",
            "FuncPieceLength",
            "FuncPieceRatio",
            "FuncPieces",
            "FuncNonlinear",
        }
        for name in shared:
            assert getattr(ZMR.Attr, name) == getattr(ZMR.Param, name) == name


ATTR_CATEGORIES = {
    "General model attributes (e.g., model.numConstrs):": """
        numConstrs numVars numSOS numQConstrs numGenConstrs numNZs dNumNZs numQNZs numIntVars
        numBinVars modelName modelSense objCon objVal objBound poolObjBound poolObjVal MIPGap
        runtime work Status ConcurrentWinMethod solCount iterCount nodeCount barIterCount isMIP
        isQP isQCP isMultiObj IISMinimal kappa maxCoeff minCoeff maxBound minBound maxObjCoeff
        minObjCoeff maxRHS minRHS maxQCRHS minQCRHS maxQCCoeff minQCCoeff maxQCLCoeff minQCLCoeff
        maxQObjCoeff minQObjCoeff farkasProof numStart fingerprint""",
    "Variable attributes (e.g., var.lb):": """
        lb ub obj vType varName x rc xn start vBasis varHintVal varHintPri branchPriority
        partition poolIgnore IISLB IISUB IISLBForce IISUBForce SAObjLow SAObjUp SALBLow SALBUp
        SAUBLow SAUBUp unbdRay pStart preFixVal varPreStat VTag""",
    "Constraint attributes (e.g., constr.sense):": """
        sense rhs constrName pi slack cBasis lazy IISConstr IISConstrForce SARHSLow SARHSUp
        farkasDual dStart CTag""",
    "SOS (e.g., sos.IISSOS):": "IISSOS IISSOSForce",
    "Quadratic constraint attributes (e.g., qc.sense):": "QCsense QCrhs QCname IISQConstr IISQConstrForce QCpi QCslack QCTag",
    "GenConstr (e.g., genconstr.IISGenConstr):": "GenConstrType GenConstrName IISGenConstr IISGenConstrForce",
    "GenConstr (only for function constraints)": "FuncPieceError FuncPieceLength FuncPieceRatio FuncPieces FuncNonlinear",
    "Solution quality (e.g., model.constrVio):": "",
    "Multi-objectives": "ObjN ObjNCon ObjNPriority ObjNWeight ObjNRelTol ObjNAbsTol ObjNVal ObjNName NumObj",
    "Multi-scenarios": "ScenNLB ScenNUB ScenNObj ScenNRHS ScenNName ScenNX ScenNObjBound ScenNObjVal NumScenarios",
    "Batch Objects": "BatchErrorCode BatchErrorMessage BatchID BatchStatus",
}

# (heading, names); None where the heading's wording is ours.
PARAM_CATEGORIES = [
    (
        "Termination: affect the termination of an optimize() call",
        """
        BarIterLimit BestBdStop BestObjStop Cutoff IterationLimit MemLimit NodeLimit SoftMemLimit
        SolutionLimit TimeLimit WorkLimit""",
    ),
    (
        "Tolerances: control the allowable feasibility or optimality violations",
        """
        BarConvTol BarQCPConvTol FeasibilityTol IntFeasTol MarkowitzTol MIPGap MIPGapAbs
        OptimalityTol PSDTol""",
    ),
    (
        "Simplex: affect the simplex algorithms",
        """
        InfUnbdInfo LPWarmStart NetworkAlg NormAdjust ObjScale PerturbValue Quad ScaleFlag Sifting
        SiftMethod SimplexPricing SolutionTarget""",
    ),
    (
        "Barrier: affect the barrier algorithms",
        "BarCorrectors BarHomogeneous BarOrder Crossover CrossoverBasis QCPDual",
    ),
    (
        "MIP: affect the MIP algorithms",
        """
        BranchDir ConcurrentMIP ConcurrentJobs DegenMoves Heuristics ImproveStartGap
        ImproveStartNodes ImproveStartTime IntegralityFocus MinRelNodes MIPFocus MIQCPMethod
        NLPHeur NodefileDir NodefileStart NodeMethod NonConvex NoRelHeurTime NoRelHeurWork OBBT
        PartitionPlace PumpPasses RINS SolFiles SolutionNumber StartNodeLimit StartNumber
        SubMIPNodes Symmetry VarBranch ZeroObjNodes""",
    ),
    (
        "Presolve: affect the presolve algorithms",
        """
        AggFill Aggregate DualReductions PreCrush PreDepRow PreDual PreMIQCPForm PrePasses
        PreQLinearize Presolve PreSOS1BigM PreSOS1Encoding PreSOS2BigM PreSOS2Encoding PreSparsify""",
    ),
    (
        "Tuning: affect the operation of the tuning tool",
        """
        TuneCriterion TuneJobs TuneDynamicJobs TuneOutput TuneResults TuneTimeLimit TuneTrials
        TuneCleanup TuneTargetMIPGap TuneTargetTime TuneMetric""",
    ),
    (
        "Multiple solutions: determines how the MIP search looks for solutions",
        "PoolGap PoolGapAbs PoolSearchMode PoolSolutions",
    ),
    (
        "MIP cuts: affect the generation of MIP cutting planes",
        """
        BQPCuts CliqueCuts CoverCuts CutAggPasses CutPasses Cuts FlowCoverCuts FlowPathCuts
        GomoryPasses GUBCoverCuts ImpliedCuts InfProofCuts MIPSepCuts MIRCuts ModKCuts NetworkCuts
        ProjImpliedCuts PSDCuts LiftProjectCuts MixingCuts RelaxLiftCuts RLTCuts StrongCGCuts
        SubMIPCuts ZeroHalfCuts""",
    ),
    ("Distributed algorithms: used for distributed optimization", "WorkerPassword WorkerPool"),
    (None, "ServicePool"),  # hosted service
    (
        None,
        """
        RemoteAppName RemoteBatchMode RemoteClientLog RemoteGroup RemoteIdleTimeout RemoteManager
        RemotePriority RemoteQueueTimeout RemoteRouter RemoteTLSInsecure RemoteServer
        ServerPassword ServerTimeout UserName""",
    ),  # remote service
    (
        "Other:",
        """
        Disconnected DisplayInterval FeasRelaxBigM FuncMaxVal FuncNonlinear FuncPieceError
        FuncPieceLength FuncPieceRatio FuncPieces IgnoreNames IISMethod JSONSolDetail
        LazyConstraints LogFile LogToConsole Method ConcurrentMethod NumericFocus MultiObjMethod
        MultiObjPre ObjNumber OutputFlag Record ResultFile ScenarioNumber Seed Threads UpdateMode""",
    ),
]


class TestNameNamespaceDocs:
    def test_attribute_help_text(self):
        doc = zemlorpy.AttrConstClass.__doc__
        assert doc.startswith("\n  ") and doc.endswith("\n\n  ")
        assert "\n  Zemlor attributes can be grouped into the following categories:\n" in doc
        body = sections(doc, list(ATTR_CATEGORIES))
        for heading, names in ATTR_CATEGORIES.items():
            assert doc_entries(body[heading]) == names.split(), heading
        assert "Model.printQuality()" in body["Solution quality (e.g., model.constrVio):"]
        listed = {n.lower() for n in doc_entries(doc)}
        assert len(listed) == 136 and listed <= {n.lower() for n in ATTRIBUTE_NAMES}
        unlisted = [n for n in ATTRIBUTE_NAMES if n.lower() not in listed]
        assert len(unlisted) == 44 and {"NumQCNZs", "BarX", "PWLObjCvx", "MaxVio"} <= set(unlisted)
        assert_continuations_aligned(doc)

    @pytest.mark.parametrize(
        "name, must_mention",
        [
            ("Status", ["help(ZMR)"]),
            ("BatchStatus", ["help(ZMR)"]),
            ("vType", ["ZMR.CONTINUOUS", "ZMR.BINARY", "ZMR.INTEGER", "ZMR.SEMICONT", "ZMR.SEMIINT"]),
            ("start", ["ZMR.UNDEFINED"]),
            ("GenConstrType", ["ZMR.GENCONSTR_MAX"]),
        ],
    )
    def test_attribute_descriptions_point_to_constants(self, name, must_mention):
        doc = zemlorpy.AttrConstClass.__doc__
        m = re.search(r"^    %s: (.*(?:\n {6,}.*)*)" % name, doc, re.M)
        text = " ".join(m.group(1).split())
        for item in must_mention:
            assert item in text

    def test_parameter_help_text(self):
        doc = zemlorpy.ParamConstClass.__doc__
        assert doc.startswith("\n  Zemlor parameters are used to control the optimization process.")
        assert doc.endswith("\n  ")
        assert "setParam()" in doc and "Model.getParamInfo()" in doc
        assert "\n  Parameters fall into the following categories:\n" in doc
        got = categories(doc)
        assert len(got) == len(PARAM_CATEGORIES)
        for (heading, names), (got_heading, got_names) in zip(PARAM_CATEGORIES, got):
            assert got_heading == (heading or got_heading)
            assert got_names == names.split(), got_heading
        listed = doc_entries(doc)
        assert len(listed) == len(row_names("params_help_order"))
        assert set(PARAMETER_NAMES) - set(listed) == {"DistributedMIPJobs", "ServiceHost", "JobID"}
        assert_continuations_aligned(doc)

    @pytest.mark.skipif(not hasattr(zemlorpy, "ParamClass"), reason="ParamClass is not built yet")
    def test_parameter_help_text_proxy_variant(self):
        doc = zemlorpy.ParamClass.__doc__
        assert doc.startswith("\n  Zemlor parameters are used to control the optimization process.")
        assert "limit = model.Params.nodeLimit" in doc and "model.Params.MIPGap = 0.0" in doc
        expected = [(h, n.split()) for h, n in PARAM_CATEGORIES]
        expected[4][1].remove("IntegralityFocus")
        other = expected[-1][1]
        other.insert(other.index("IISMethod") + 1, "IntegralityFocus")
        assert [names for _, names in categories(doc)] == [names for _, names in expected]
        # Only the namespace's variant tells about wildcards in names.
        assert '"*"' in zemlorpy.ParamConstClass.__doc__ and '"*"' not in doc

    def test_parameter_help_closing_paragraphs(self):
        doc = zemlorpy.ParamConstClass.__doc__
        tail = doc[doc.index("    UpdateMode:") :]
        assert '"*"' in tail and '"?"' in tail
        assert 'paramHelp("NodeLimit")' in tail


class TestStatusAndErrorCodes:
    def test_status_codes(self):
        cls = zemlorpy.StatusConstClass
        assert class_data(cls) == ["__setattr__"] + [n for n, _ in STATUS_CODES]
        for name, value in STATUS_CODES:
            assert getattr(cls, name) == getattr(ZMR.status, name) == value
        assert (ZMR.status.LOADED, ZMR.Status.MEM_LIMIT) == (1, 17)

    def test_error_codes(self):
        cls = zemlorpy.ErrorConstClass
        assert class_data(cls) == [n for n, _ in ERROR_CODES]
        assert len(ERROR_CODES) == 32
        for name, value in ERROR_CODES:
            assert type(getattr(cls, name)) is int and getattr(cls, name) == value
        assert (ZMR.error.OUT_OF_MEMORY, ZMR.Error.NOT_IN_MODEL, ZMR.error.INTERNAL) == (10001, 20001, 20003)

    def test_status_docstring(self):
        meanings = [
            "Model loaded, but no solution information available",
            "Solve to optimality (subject to tolerances)",
            "Model is infeasible",
            "Model is either infeasible or unbounded",
            "Model is unbounded",
            "Objective is worse than specified cutoff value",
            "Optimization terminated due to iteration limit",
            "Optimization terminated due to node limit",
            "Optimization terminated due to time limit",
            "Optimization terminated due to solution limit",
            "User interrupted optimization",
            "Optimization terminated due to numerical issues",
            "Optimization terminated with a sub-optimal solution",
            "Optimization currently in progress",
            "Achieved user objective limit",
            "Optimization terminated due to work limit",
            "Optimization terminated due to soft memory limit",
        ]
        expected = (
            "\n  Zemlor optimization status codes (e.g., model.status == ZMR.OPTIMAL):\n\n"
            + "".join(f"    {n}: {m}\n" for (n, _), m in zip(STATUS_CODES, meanings))
            + "  "
        )
        assert zemlorpy.StatusConstClass.__doc__ == expected

    def test_error_docstring(self):
        doc = zemlorpy.ErrorConstClass.__doc__
        lines = doc.split("\n")
        assert lines[:3] == [
            "",
            "  Zemlor error codes (e.g., exception.errno == ZMR.ERROR_OUT_OF_MEMORY):",
            "",
        ]
        assert lines[-1] == "  "
        order = [n for n, _ in ERROR_CODES if n != "UPDATEMODE_CHANGE"]
        order.remove("NOT_IN_MODEL")
        order.remove("FAILED_TO_CREATE_MODEL")
        i = order.index("HOSTED_SERVICE")
        order[i:i] = ["NOT_IN_MODEL", "FAILED_TO_CREATE_MODEL"]
        assert doc_entries(doc) == order
        for line in [
            "    OUT_OF_MEMORY: Exhausted available memory",
            "    INDEX_OUT_OF_RANGE: Constr/var index out of range",
            "    Q_NOT_PSD: Q matrix isn't Positive Semi-Definite",
            "    NOT_IN_MODEL: Variable/constraint not in model",
            "    TUNE_MODEL_TYPES: Tried multi-model tuning on models of different types",
            "    INTERNAL: Internal Zemlor error",
        ]:
            assert line in lines


class TestCallbackClass:
    def test_codes_in_definition_order(self):
        cls = zemlorpy.CallbackClass
        assert len(CALLBACK_CODES) == 64
        # the codes first; __init__ is the first method
        assert class_data(cls)[:65] == [n for n, _ in CALLBACK_CODES] + ["__init__"]
        for name, value in CALLBACK_CODES:
            got = getattr(ZMR.Callback, name)
            assert (got, type(got)) == (value, int), name

    def test_namespace_instance(self):
        cb = ZMR.Callback
        assert cb._CallbackClass__cbfunc is None
        assert not hasattr(cb, "_n")
        assert ZMR.Callback.MIPSOL == 4 and ZMR.callback.BARRIER == 7

    def test_constructor_arguments(self):
        with pytest.raises(TypeError):
            zemlorpy.CallbackClass(None)
        with pytest.raises(TypeError):
            zemlorpy.CallbackClass(None, None, None)
        init = zemlorpy.CallbackClass.__init__
        assert list(inspect.signature(init).parameters) == ["self", "model", "function"]
        assert init.__defaults__ is None and init.__qualname__ == "CallbackClass.__init__"
        f = lambda model, where: None  # noqa: E731
        cb = zemlorpy.CallbackClass(function=f, model=object())
        assert cb._CallbackClass__cbfunc is f and not hasattr(cb, "_n")

    def test_model_gives_variable_count(self, monkeypatch):
        asked = []

        class StandInModel:
            def getAttr(self, name):
                asked.append(name)
                return 7

        monkeypatch.setattr(zemlorpy, "Model", StandInModel, raising=False)
        cb = zemlorpy.CallbackClass(StandInModel(), print)
        assert (cb._n, asked, cb._CallbackClass__cbfunc) == (7, ["NumVars"], print)
        # Anything that is not a Model, even with a getAttr, gives no count.
        assert not hasattr(zemlorpy.CallbackClass(type("X", (), {"getAttr": None})(), None), "_n")

    def test_docstring(self):
        doc = zemlorpy.CallbackClass.__doc__
        assert doc.startswith("\n  ") and doc.endswith("\n  ")
        lines = doc.split("\n")
        i = lines.index("  Possible 'where' values (e.g., where == ZMR.Callback.MIP) are:")
        assert len([l for l in lines[1:i] if l]) == 5
        assert lines[i + 1 : i + 11] == [
            "    POLLING:  Regular polling callback - no user queries allowed",
            "    PRESOLVE: In presolve",
            "    SIMPLEX:  In simplex",
            "    BARRIER:  In barrier",
            "    MIP:      In MIP",
            "    MIPSOL:   New MIP incumbent available",
            "    MIPNODE:  MIP node information available",
            "    MULTIOBJ: In multi-objective optimization",
            "    IIS:      In IIS computation",
            "    MESSAGE:  Optimizer output a message",
        ]
        j = lines.index("  Allowed 'what' values (e.g., cbGet(ZMR.Callback.MIP_OBJBND)) are:")
        assert len([l for l in lines[i + 11 : j] if l]) == 5
        what = doc_entries("\n".join(lines[j:]))
        codes = [n for n, v in CALLBACK_CODES if v >= 1000]
        group = lambda *prefixes: [n for n in codes if n.startswith(prefixes)]  # noqa: E731
        assert what == (
            ["RUNTIME", "WORK", "PRE_COLDEL", "PRE_ROWDEL", "PRE_SENCHG", "PRE_BNDCHG"]
            + group("SPX_", "BARRIER_", "MIP_", "MIPSOL_", "MIPNODE_", "MULTIOBJ_", "IIS_")
            + ["MSG_STRING"]
        )
        assert lines[-3:] == [
            "  Your callback method can call other methods on the model object:",
            "    cbCut(), cbGet(), cbGetNodeRel(), cbGetSolution(), cbSetSolution()",
            "  ",
        ]
