// Help texts of the indexed containers: the classes tuplelist and
// tupledict, the documented tuplelist methods and the function multidict.
#pragma once

namespace zemlorpy::docs {

// Keeps the help for the two indexed containers and the function that splits a dictionary, first
// in texts of several lines and then in one-line summaries. These are pointers to joined ordinary
// literals, so every line break is written out and sizeof would give the size of a pointer, not of
// the text. The longer texts begin with a line break and end in indentation without a further
// break. Members with the same name in both containers are told apart by the tuplelist_ and
// tupledict_ prefixes.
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

// Only the indexes go, not the tuples; tuplelist_clear describes the call that empties the list.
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

// With the list from the class text, select('*', [2, 4]) gives (1, 2) and (2, 4), since a list
// matches on any of its items. The example here fixes the second and fourth fields and leaves the
// first and third open.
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

// The result has one more item than each value list. In the example the lists hold two values, so
// three names are unpacked: keys holds the three keys, dict1 maps each of them to 1, and dict2
// maps them to 2, 3 and 4. All value lists therefore need the same length.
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

// One-line help texts of the members that have no text of several lines.
inline constexpr const char* tuplelist_prev =
    "Return the item just before v in the list (KeyError for the first item).";
// For a list of a, b and c, prevc(a) gives c, where prev(a) raises KeyError; for other items the
// two agree.
inline constexpr const char* tuplelist_prevc =
    "Return the item just before v in the list, the last item for the first (the list read as a cycle).";
inline constexpr const char* tuplelist_next =
    "Return the item just after v in the list (KeyError for the last item).";
// The mirror of prevc: with a, b and c, nextc(c) gives a, where next(c) raises KeyError.
inline constexpr const char* tuplelist_nextc =
    "Return the item just after v in the list, the first item for the last (the list read as a cycle).";
inline constexpr const char* tuplelist_append =
    "Append the tuple (or scalar) x, of the kind and length of the items already held.";
// Adds the items of L one by one in meaning, whereas append would take L as a single item.
inline constexpr const char* tuplelist_extend =
    "Append every item of L, each of the kind and length of the items already held.";
inline constexpr const char* tuplelist_insert = "Insert the tuple (or scalar) x before position i.";
inline constexpr const char* tuplelist_pop =
    "Remove and return the item at position i (the last one by default).";
inline constexpr const char* tuplelist_remove =
    "Remove the first item equal to x (ValueError if there is none).";
inline constexpr const char* tuplelist_sort = "Sort the list in place (key and reverse as for list.sort).";
inline constexpr const char* tuplelist_reverse = "Reverse the order of the items in place.";
inline constexpr const char* tuplelist_clear = "Remove every item from the list.";

// Gives up only cached data, so the items stay; tupledict_clear is the text for removing them.
inline constexpr const char* tupledict_clean =
    "Drop the cached key tuplelist and its selection indexes, giving their memory back.";
// Affects the pattern calls named here. The keys, values and items texts promise insertion order
// instead, so the two orders can differ.
inline constexpr const char* tupledict_setord =
    "Set the key order that select, sum, prod and subset follow: item i of ord comes i-th.";
inline constexpr const char* tupledict_iteritems =
    "Deprecated: iterate over the (key, value) pairs whose keys match the pattern; use items().";
inline constexpr const char* tupledict_iterkeys = "Deprecated: iterate over the keys; use keys().";
inline constexpr const char* tupledict_itervalues = "Deprecated: iterate over the values; use values().";
inline constexpr const char* tupledict_keys = "Return the keys, as the dict's own view (insertion order).";
inline constexpr const char* tupledict_values =
    "Return the values, as the dict's own view (insertion order).";
inline constexpr const char* tupledict_items =
    "Return the (key, value) pairs, as the dict's own view (insertion order).";
// Keeps keys and values together, while select returns the values alone.
inline constexpr const char* tupledict_subset =
    "Return a new tupledict of the items whose keys match the pattern, e.g. d.subset(1, '*').";
inline constexpr const char* tupledict_select =
    "Return a list of the values whose keys match the pattern ('*' matches any field), e.g. "
    "x.select(1, '*').";
// For x made by addVars(3, 4), the example adds x[0,2], x[1,2] and x[2,2].
inline constexpr const char* tupledict_sum =
    "Return the sum (by quicksum) of the values whose keys match the pattern, e.g. x.sum('*', 2).";
// The keys come from the coefficient dict, so variables it does not mention add nothing. A cost of
// 5 for (0, 0) and 7 for (0, 1) gives 5*x[0,0] + 7*x[0,1].
inline constexpr const char* tupledict_prod =
    "Return the sum of d[k] * self[k] over the keys k of the coefficient dict d that match the "
    "pattern, e.g. x.prod(cost).";
inline constexpr const char* tupledict_clear = "Remove every item.";
inline constexpr const char* tupledict_pop =
    "Remove the key and return its value (or the default given, when the key is missing).";
inline constexpr const char* tupledict_popitem = "Remove and return the last (key, value) pair added.";
inline constexpr const char* tupledict_update =
    "Add the items of a mapping or of an iterable of (key, value) pairs.";

}  // namespace zemlorpy::docs
