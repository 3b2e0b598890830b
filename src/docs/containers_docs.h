// Help texts of the indexed containers: the classes tuplelist and
// tupledict, the documented tuplelist methods and the function multidict.
#pragma once

namespace zemlorpy::docs {

inline constexpr const char* tuplelist =
    "\n"
    "  Custom Zemlor class: tuplelist is a subclass of list that is\n"
    "  designed to hold lists of tuples.  Its select() method picks out\n"
    "  sub-lists of tuples efficiently, by matching given values in given\n"
    "  fields of the member tuples.\n"
    "\n"
    "  For example:\n"
    "\n"
    "    > l = tuplelist([(1, 2), (1, 3), (2, 3), (2, 4)])\n"
    "    > print(l.select('*', '*'))\n"
    "    <zemlor.tuplelist (4 tuples, 2 values each):\n"
    "     ( 1 , 2 )\n"
    "     ( 1 , 3 )\n"
    "     ( 2 , 3 )\n"
    "     ( 2 , 4 )\n"
    "    >\n"
    "    > print(l.select('*', 3))\n"
    "    <zemlor.tuplelist (2 tuples, 2 values each):\n"
    "     ( 1 , 3 )\n"
    "     ( 2 , 3 )\n"
    "    >\n"
    "    > print(l.select(1, '*'))\n"
    "    <zemlor.tuplelist (2 tuples, 2 values each):\n"
    "     ( 1 , 2 )\n"
    "     ( 1 , 3 )\n"
    "    >\n"
    "\n"
    "  Note that a tuplelist is meant to hold tuples of scalar values\n"
    "  (int, float, string, ...).  Other objects, such as tuples of tuples,\n"
    "  may give unpredictable results: (1, 2.0, 'abc') may be stored, but\n"
    "  ((1, 2.0), 'abc') should not.\n"
    "  ";

inline constexpr const char* tuplelist_clean =
    "\n"
    "    ROUTINE:\n"
    "      clean()\n"
    "\n"
    "    PURPOSE:\n"
    "      The tuplelist class owes its speed to the indexes it builds and\n"
    "      keeps inside each tuplelist object.  They take memory; call\n"
    "      clean() to give that memory back.\n"
    "\n"
    "    ARGUMENTS:\n"
    "      None.\n"
    "\n"
    "    RETURN VALUE:\n"
    "      None.\n"
    "\n"
    "    EXAMPLE:\n"
    "      l.clean()\n"
    "    ";

inline constexpr const char* tuplelist_select =
    "\n"
    "    ROUTINE:\n"
    "      select(value1, value2, ...)\n"
    "\n"
    "    PURPOSE:\n"
    "      Selects a sub-list from a tuplelist.  Every tuple that matches the\n"
    "      arguments in the corresponding fields is returned.  The text '*'\n"
    "      accepts any value in its field.\n"
    "\n"
    "    ARGUMENTS:\n"
    "      value1 is matched with the first tuple member, value2 with the\n"
    "      second, and so on.  Any of them may also be a list, which matches\n"
    "      when any of its items matches.\n"
    "\n"
    "    RETURN VALUE:\n"
    "      The matching sub-list.\n"
    "\n"
    "    EXAMPLE:\n"
    "      m = l.select('*', 1, '*', 'a')\n"
    "    ";

inline constexpr const char* tuplelist_contains =
    "\n"
    "    ROUTINE:\n"
    "      __contains__(val)\n"
    "\n"
    "    PURPOSE:\n"
    "      Tells whether the given value is in the tuplelist.  Faster than\n"
    "      the parent method when 'in' is used inside a loop.\n"
    "\n"
    "    ARGUMENTS:\n"
    "      val: Value to match.\n"
    "\n"
    "    RETURN VALUE:\n"
    "      True if the values are in the list.\n"
    "\n"
    "    EXAMPLE:\n"
    "      if (1,2,3) in l\n"
    "    ";

inline constexpr const char* tupledict =
    "\n"
    "  Custom Zemlor class: tupledict is a subclass of dict where\n"
    "  the keys are a tuplelist.\n"
    "  ";

inline constexpr const char* multidict =
    "\n"
    "  ROUTINE:\n"
    "    multidict(data)\n"
    "  PURPOSE:\n"
    "    Split a single dictionary into multiple dictionaries.\n"
    "  ARGUMENTS:\n"
    "    data: A dictionary that maps each key to a list of 'n' values.\n"
    "  RETURN VALUE:\n"
    "    A list of the shared keys, followed by individual tupledicts.\n"
    "  EXAMPLE:\n"
    "    (keys, dict1, dict2) = multidict( {\n"
    "             'key1': [1, 2],\n"
    "             'key2': [1, 3],\n"
    "             'key3': [1, 4] } )\n"
    "  ";

}  // namespace zemlorpy::docs
