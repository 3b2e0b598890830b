// Help texts of Env, of the zemlor topic's module-level functions and the
// overview printed by help(). Method texts indent headings four blanks and
// their lines six; module-level functions two and four. Internal linkage
// keeps these apart from other topics' texts of the same names.
#pragma once

namespace zemlorpy::docs::env {

// The adjacent literals are joined into one string with nothing between them, so each line needs
// its own \n; leaving one out runs two help lines together. The leading newline puts all the text
// on later lines, where Python's inspect.getdoc() strips the common margin, here two blanks.
constexpr const char* Env =
    "\n"
    "  Zemlor environment object.  Methods on this object are:\n"
    "    readParams(filename): Read a set of parameter settings from a file.\n"
    "    resetParams(): Reset all parameters to their default values.\n"
    "    setParam(paramname, newval): Set a parameter to a new value.\n"
    "    writeParams(filename): Write the current parameter settings to a file.\n"
    "\n"
    "  Additional help can be obtained on any of these methods (e.g.,\n"
    "  help(Env.setParam)).  A list of all available parameters can be\n"
    "  obtained by typing 'help(ZMR.param)'.\n"
    "  ";

// Double quotes inside these ordinary literals need a backslash, as around TimeLimit; the raw
// literals used for other topics do not. The value reported is that of this environment, which can
// differ from the setting of a model created from it earlier.
constexpr const char* Env_getParam =
    "\n"
    "    ROUTINE:\n"
    "      getParam(paramname)\n"
    "\n"
    "    PURPOSE:\n"
    "      Get the current value of a given parameter.\n"
    "\n"
    "    ARGUMENTS:\n"
    "      paramname (string): The name of the parameter.\n"
    "\n"
    "    RETURN VALUE:\n"
    "      Current value of the parameter in this environment.\n"
    "\n"
    "    EXAMPLE:\n"
    "      env.getParam(\"TimeLimit\")\n"
    "\n"
    "    NOTES:\n"
    "      This routine queries the parameter values of an environment.\n"
    "      Use paramHelp() for more information on the available parameters.\n"
    "    ";

// Settings pass to a model when it is created. With NodeLimit at 100, a model made from the
// environment starts with 100; raising the environment to 200 afterwards leaves that model at 100.
// The string "default" is accepted even for a numeric parameter such as TimeLimit.
constexpr const char* Env_setParam =
    "\n"
    "    ROUTINE:\n"
    "      setParam(paramname, newval)\n"
    "\n"
    "    PURPOSE:\n"
    "      Set a parameter to a new value.\n"
    "\n"
    "    ARGUMENTS:\n"
    "      paramname (string): The name of the parameter.\n"
    "      newval: The new value.  It should have a type compatible with the\n"
    "        parameter, with the exception that the string \"default\" returns\n"
    "        the parameter to its default value.\n"
    "\n"
    "    RETURN VALUE:\n"
    "      None.\n"
    "\n"
    "    EXAMPLE:\n"
    "      env.setParam(\"NodeLimit\", 100)\n"
    "      env.setParam(\"TimeLimit\", \"default\")\n"
    "\n"
    "    NOTES:\n"
    "      This routine changes parameter values of an environment; models\n"
    "      created from it later start with these settings.  Use\n"
    "      Model.setParam() to change the settings of an existing model.\n"
    "      Use paramHelp() for more information on the available parameters.\n"
    "    ";

// This puts back all parameters at once; to put back just one, setParam() with the value "default"
// does it and leaves the others alone.
constexpr const char* Env_resetParams =
    "\n"
    "    ROUTINE:\n"
    "      resetParams()\n"
    "\n"
    "    PURPOSE:\n"
    "      Reset all parameters to their default values.\n"
    "\n"
    "    ARGUMENTS:\n"
    "      None.\n"
    "\n"
    "    RETURN VALUE:\n"
    "      None.\n"
    "\n"
    "    EXAMPLE:\n"
    "      env.resetParams()\n"
    "\n"
    "    NOTES:\n"
    "      This routine is normally called on the default environment or on a\n"
    "      model object.\n"
    "    ";

// The format is the one writeParams() produces, so a written file can be read back here. A hash is
// described as a marker only at the beginning of a line, so the text promises nothing for one
// placed after a value.
constexpr const char* Env_readParams =
    "\n"
    "    ROUTINE:\n"
    "      readParams(filename)\n"
    "\n"
    "    PURPOSE:\n"
    "      Read a set of parameter settings from a file.\n"
    "\n"
    "    ARGUMENTS:\n"
    "      filename (string): A path to a file containing a list of parameter\n"
    "        settings.\n"
    "\n"
    "    RETURN VALUE:\n"
    "      None.\n"
    "\n"
    "    EXAMPLE:\n"
    "      env.readParams('zemlor.prm')\n"
    "\n"
    "    NOTES:\n"
    "      This routine is normally called on the default environment or on a\n"
    "      model object.  The file holds \"name value\" pairs, each on its own\n"
    "      line; a hash symbol at the beginning of a line marks a line to be\n"
    "      ignored.  For example:\n"
    "\n"
    "        # List of changed parameters\n"
    "        TimeLimit       100\n"
    "        IterationLimit  1000\n"
    "    ";

// Parameters at their defaults do not appear in the file. To get the same settings back whatever
// the environment holds by then, call resetParams() first and readParams() after it.
constexpr const char* Env_writeParams =
    "\n"
    "    ROUTINE:\n"
    "      writeParams(filename)\n"
    "\n"
    "    PURPOSE:\n"
    "      Write non-default parameter settings to a file.\n"
    "\n"
    "    ARGUMENTS:\n"
    "      filename (string): The name of the file to which non-default\n"
    "        parameter settings should be written.\n"
    "\n"
    "    RETURN VALUE:\n"
    "      None.\n"
    "\n"
    "    EXAMPLE:\n"
    "      env.writeParams('changed.prm')\n"
    "\n"
    "    NOTES:\n"
    "      This routine is normally called on the default environment or on a\n"
    "      model object.  Afterwards the file holds one \"name value\" pair per\n"
    "      line for each parameter with a non-default value.\n"
    "    ";

// The order matters: models first, then their environment, because the models were created in it.
// The object stays visible to Python code after the call, so it is up to the caller not to touch
// it again.
constexpr const char* Env_dispose =
    "\n"
    "    ROUTINE:\n"
    "      dispose()\n"
    "\n"
    "    PURPOSE:\n"
    "      Free all resources associated with this Env object.\n"
    "\n"
    "    ARGUMENTS:\n"
    "      None.\n"
    "\n"
    "    RETURN VALUE:\n"
    "      None.\n"
    "\n"
    "    EXAMPLE:\n"
    "      env.dispose()\n"
    "\n"
    "    NOTES:\n"
    "      Dispose of all models created in this environment before disposing\n"
    "      of this Env object.\n"
    "\n"
    "      After this method is called, this Env object must no longer be used.\n"
    "    ";

// The text refers to dispose() instead of repeating it, so the rules given there, models first and
// no use afterwards, hold for close() as well and need changing in one place only.
constexpr const char* Env_close =
    "\n"
    "    ROUTINE:\n"
    "      close()\n"
    "\n"
    "    Synonymous to Env.dispose().\n"
    "    ";

// The tune environments must be set up before tuneModels() runs, as in the example, where
// environment 0 tries Method 0 and environment 1 tries Method 1. The same call serves after tuning
// to fetch the results.
constexpr const char* Env_getTuneEnv =
    "\n"
    "    ROUTINE:\n"
    "      getTuneEnv(num)\n"
    "\n"
    "    PURPOSE:\n"
    "      Retrieve a tune environment. ....\n"
    "\n"
    "    ARGUMENTS:\n"
    "      Tune environment number.\n"
    "\n"
    "    RETURN VALUE:\n"
    "      An Env object.\n"
    "\n"
    "    EXAMPLE:\n"
    "      env0 = env.getTuneEnv(0)\n"
    "      env1 = env.getTuneEnv(1)\n"
    "\n"
    "      env0.setParam('Method', 0)\n"
    "      env1.setParam('Method', 1)\n"
    "\n"
    "      env.tuneModels(models)\n"
    "    ";

// The example discards after tuneModels() has run. Since tuning results are reached through
// getTuneEnv(), read those you need before this call.
constexpr const char* Env_discardTuneEnvs =
    "\n"
    "    ROUTINE:\n"
    "      discardTuneEnvs()\n"
    "\n"
    "    PURPOSE:\n"
    "\n"
    "      Discard tune environments previously created through\n"
    "      getTuneEnv(), thus restoring the optimizer\n"
    "      to its default behavior.\n"
    "\n"
    "    ARGUMENTS:\n"
    "      None.\n"
    "\n"
    "    RETURN VALUE:\n"
    "      None.\n"
    "\n"
    "    EXAMPLE:\n"
    "      env0 = env.getTuneEnv(0)\n"
    "      env1 = env.getTuneEnv(1)\n"
    "\n"
    "      env0.setParam('Method', 0)\n"
    "      env1.setParam('Method', 1)\n"
    "\n"
    "      env.tuneModels(models)\n"
    "\n"
    "      env.discardTuneEnvs()\n"
    "    ";

// The order is to create the environment with empty=True, set its parameters, then start it.
// Because the environment is returned, the call can end an assignment or a chain.
constexpr const char* Env_start =
    "Start an environment made with empty=True, once its parameters are set; returns the environment.";
// One tuning run covers the whole list, so the settings are judged on the models together and not
// on each by itself.
constexpr const char* Env_tuneModels =
    "Tune parameter settings over the list of models together; the results come from getTuneEnv().";

}  // namespace zemlorpy::docs::env

// Texts of the zemlor topic's module-level functions.
namespace zemlorpy::docs::zemlor {

// The class behind the module functions; one line each.
constexpr const char* zemlor_class =
    "The module's global state (the default environment, models read); its class methods back the\n"
    "  module functions read(), models() and disposeDefaultEnv().";
// The text names the log file because a session marked this way leaves a zemlor.log behind, which
// a user might not expect.
constexpr const char* interactive =
    "Mark the session interactive: the default environment then logs to zemlor.log.";
// The order major, minor, technical lets Python compare versions directly, element by element: (9,
// 5, 2) is less than (10, 0, 0), whereas the strings "9.5.2" and "10.0.0" would compare the other
// way round.
constexpr const char* version = "Return the solver library's version as a tuple (major, minor, technical).";
constexpr const char* platform = "Return the name of the platform the solver library was built for.";
// The zemlor_ prefix is needed because the module function's longer text is named read in this
// same namespace, and two constants cannot share a name there.
constexpr const char* zemlor_read =
    "Read a model from a file (a pattern with * or ? reads the first match); as the module's read().";
// This text says the models are printed, so callers should not count on getting a list object
// back.
constexpr const char* zemlor_models = "Deprecated: print the models currently loaded.";
// The class method and the module function do the same work, so a change in behaviour has to be
// reflected here and in disposeDefaultEnv below.
constexpr const char* zemlor_disposeDefaultEnv =
    "Dispose of the default environment; as the module's disposeDefaultEnv().";
// This is the text about the help command itself. What the command prints when called without an
// argument is the separate constant help_overview, so a new command is announced there and not
// here.
constexpr const char* help = "Print the list of top-level commands, or the help text of argument.";

// Each command listed here has its own text further down, which is what makes the promise of
// "help(command)" hold; keep the two in step when adding or renaming one. The list is a selection:
// disposeDefaultEnv() and getParamInfo() have texts but no line here. The second line of read() is
// indented by hand to sit under its description.
constexpr const char* help_overview =
    "\n"
    "  Zemlor shell.  Available top-level commands are:\n"
    "    read(): Read a model from a file (e.g., m = read(\"junk.mps\")\n"
    "            typically followed by m.optimize())\n"
    "    models(): Provide a list of the currently loaded models.\n"
    "    setParam(): Change a parameter setting (e.g., setParam(\"NodeLimit\", 10)).\n"
    "    readParams(): Read parameter settings from a file.\n"
    "    resetParams(): Reset parameters to their default values.\n"
    "    paramHelp(): Get help on a parameter (e.g., paramHelp(\"NodeLimit\")).\n"
    "    writeParams(): Write current parameter settings to a file.\n"
    "    system(): Perform a shell command (e.g., system(\"ls\")).\n"
    "\n"
    "  Additional help on each of these commands may be obtained by typing\n"
    "  \"help(command)\" (e.g., help(setParam)).\n"
    "\n"
    "  Additional commands are also available for the basic objects that are\n"
    "  created and manipulated within the Zemlor optimizer.  More help on these\n"
    "  commands can be obtained by typing:\n"
    "    help(Model)     : the Zemlor model object\n"
    "    help(Var)       : the Zemlor variable object\n"
    "    help(Constr)    : the Zemlor constraint object\n"
    "    help(Batch)     : the Zemlor batch object\n"
    "    help(ZMR.attr)  : Zemlor attributes\n"
    "    help(ZMR.param) : Zemlor parameters\n"
    "  ";

// The examples show three ways to call it: with no argument, with an exact name, and with a
// pattern. In a pattern '*' stands for any run of characters and '?' for a single one, so "Heu*"
// covers the names that begin with Heu.
constexpr const char* paramHelp =
    "\n"
    "  ROUTINE:\n"
    "    paramHelp(paramname)\n"
    "\n"
    "  PURPOSE:\n"
    "    Obtain help on a Zemlor parameter.\n"
    "\n"
    "  ARGUMENTS:\n"
    "    paramname (string): The name of the parameter on which help is wanted.\n"
    "\n"
    "  EXAMPLE:\n"
    "    paramHelp()\n"
    "    paramHelp(\"NodeLimit\")\n"
    "    paramHelp(\"Heu*\")\n"
    "\n"
    "  NOTES:\n"
    "    The parameter name may contain '*' and '?' wildcards.\n"
    "  ";

// The C library has a global function of this name, and POSIX has a read() like the constant
// below. The namespace keeps them apart; a using-directive for it would make an unqualified system
// or read ambiguous wherever those headers are included too.
constexpr const char* system =
    "\n"
    "  ROUTINE:\n"
    "    system(command)\n"
    "\n"
    "  PURPOSE:\n"
    "    Issue a system shell command.\n"
    "\n"
    "  ARGUMENTS:\n"
    "    command (string): The command to pass to the system shell.\n"
    "\n"
    "  EXAMPLE:\n"
    "    system(\"ls\")\n"
    "    system(\"cat model.lp\")\n"
    "  ";

// Two suffixes can be at work. For model.mps.bz2 the ending .bz2 tells that the file is compressed
// with bzip2, and .mps before it gives the model format. A wildcard name still yields one model,
// from the first match.
constexpr const char* read =
    "\n"
    "  ROUTINE:\n"
    "    read(filename, env=None)\n"
    "\n"
    "  PURPOSE:\n"
    "    Read an optimization model from a file.\n"
    "\n"
    "  ARGUMENTS:\n"
    "    filename (string): Path to an MPS or LP format model file.\n"
    "    env (Env): The environment in which to create the model (None means\n"
    "      the default environment).\n"
    "\n"
    "  RETURN VALUE:\n"
    "    A Model object.\n"
    "\n"
    "  EXAMPLE:\n"
    "    model = read(\"/tmp/model.mps.bz2\")\n"
    "    model.optimize()\n"
    "\n"
    "  NOTES:\n"
    "    The type of the file is chosen by the suffix of its name: .lp, .mps,\n"
    "    .rew or .rlp, optionally followed by .gz or .bz2 for a file compressed\n"
    "    with gzip or bzip2.  The name may contain '*' and '?' wildcards; the\n"
    "    first matching file is read.\n"
    "  ";

// There is no RETURN VALUE section, in keeping with the class method's text, which says that the
// models are printed.
constexpr const char* models =
    "\n"
    "  ROUTINE:\n"
    "    models()\n"
    "\n"
    "  PURPOSE:\n"
    "    Provide a list of currently loaded models.\n"
    "\n"
    "  ARGUMENTS:\n"
    "    None.\n"
    "\n"
    "  EXAMPLE:\n"
    "    models()\n"
    "  ";

// Models read with env=None live in the default environment, so the rule from Env.dispose()
// applies to them: dispose of those models before releasing it.
constexpr const char* disposeDefaultEnv =
    "\n"
    "  ROUTINE:\n"
    "    disposeDefaultEnv()\n"
    "\n"
    "  PURPOSE:\n"
    "    Release default Zemlor environment.\n"
    "\n"
    "  ARGUMENTS:\n"
    "    None.\n"
    "\n"
    "  EXAMPLE:\n"
    "    disposeDefaultEnv()\n"
    "  ";

// The order of the tuple is part of the contract, because callers unpack it by position as in the
// example: the current value is item 2 and the default item 5. Python raises ValueError if the
// number of names does not match, so adding a field would break existing callers.
constexpr const char* getParamInfo =
    "\n"
    "  ROUTINE:\n"
    "    getParamInfo(paramname)\n"
    "\n"
    "  PURPOSE:\n"
    "    Get information about a parameter.\n"
    "\n"
    "  ARGUMENTS:\n"
    "    paramname (string): The name of the parameter.\n"
    "\n"
    "  RETURN VALUE:\n"
    "    A tuple holding the parameter's name, type, current value, minimum\n"
    "    value, maximum value and default value.\n"
    "\n"
    "  EXAMPLE:\n"
    "    (pname, ptype, pval, pmin, pmax, pdef) = getParamInfo('TimeLimit')\n"
    "\n"
    "  NOTES:\n"
    "    The parameter name may contain '*' and '?' wildcards.  Use\n"
    "    Model.getParamInfo() to query the setting of one model.  Use\n"
    "    paramHelp() for more information on the available parameters.\n"
    "  ";

// Unlike the Env method's text, this one allows wildcards in the name. Existing models are changed
// through Model.setParam(), so set values here before creating the models that should start with
// them.
constexpr const char* setParam =
    "\n"
    "  ROUTINE:\n"
    "    setParam(paramname, newvalue)\n"
    "\n"
    "  PURPOSE:\n"
    "    Set a parameter to a new value.\n"
    "\n"
    "  ARGUMENTS:\n"
    "    paramname (string): The name of the parameter.\n"
    "    newvalue: The new value.  Its type must suit the type of the\n"
    "      parameter; the string \"default\" restores the default value.\n"
    "\n"
    "  EXAMPLE:\n"
    "    setParam(\"NodeLimit\", 100)\n"
    "    setParam(\"TimeLimit\", \"default\")\n"
    "\n"
    "  NOTES:\n"
    "    The parameter name may contain '*' and '?' wildcards.  Use\n"
    "    Model.setParam() to change the setting of one model.  Use\n"
    "    paramHelp() for more information on the available parameters.\n"
    "  ";

// Use this between independent runs in one session, so that settings from the first do not carry
// over into the second.
constexpr const char* resetParams =
    "\n"
    "  ROUTINE:\n"
    "    resetParams()\n"
    "\n"
    "  PURPOSE:\n"
    "    Reset all parameters to their default values.\n"
    "\n"
    "  ARGUMENTS:\n"
    "    None.\n"
    "\n"
    "  EXAMPLE:\n"
    "    resetParams()\n"
    "  ";

// Of the three lines in the sample file, the first is ignored because it starts with a hash; the
// other two set TimeLimit to 100 and IterationLimit to 1000. The sample is indented two blanks
// more than the notes to set it off, and those blanks are part of the layout only.
constexpr const char* readParams =
    "\n"
    "  ROUTINE:\n"
    "    readParams(filename)\n"
    "\n"
    "  PURPOSE:\n"
    "    Read a set of parameter settings from a file.\n"
    "\n"
    "  ARGUMENTS:\n"
    "    filename (string): Path to a file containing parameter settings.\n"
    "\n"
    "  EXAMPLE:\n"
    "    readParams(\"zemlor.prm\")\n"
    "\n"
    "  NOTES:\n"
    "    The file holds name-value pairs, one per line; a line that begins\n"
    "    with a hash symbol ('#') is ignored.  For example:\n"
    "\n"
    "      # List of changed parameters\n"
    "      TimeLimit       100\n"
    "      IterationLimit  1000\n"
    "  ";

// After setParam("TimeLimit", 100) and setParam("NodeLimit", "default"), the file has a line for
// TimeLimit and none for NodeLimit. An untouched set of parameters therefore gives no pairs at
// all.
constexpr const char* writeParams =
    "\n"
    "  ROUTINE:\n"
    "    writeParams(filename)\n"
    "\n"
    "  PURPOSE:\n"
    "    Write non-default parameter settings to a file.\n"
    "\n"
    "  ARGUMENTS:\n"
    "    filename (string): The name of the file to write.\n"
    "\n"
    "  EXAMPLE:\n"
    "    writeParams(\"changed.prm\")\n"
    "\n"
    "  NOTES:\n"
    "    The file then holds one name-value pair per line for each parameter\n"
    "    with a non-default value.\n"
    "  ";

}  // namespace zemlorpy::docs::zemlor
