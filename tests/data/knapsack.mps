* A 0-1 knapsack in free MPS: values 10 13 7 8, weights 3 4 2 3,
* capacity 7. Best: items a and b, value 23 (objective -23).
NAME knapsack
ROWS
 N value
 L weight
COLUMNS
    MARKER 'MARKER' 'INTORG'
    a value -10 weight 3
    b value -13 weight 4
    c value -7 weight 2
    d value -8 weight 3
    MARKER 'MARKER' 'INTEND'
RHS
    RHS weight 7
BOUNDS
 UP BND a 1
 UP BND b 1
 UP BND c 1
 UP BND d 1
ENDATA
