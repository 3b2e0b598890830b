* MPS format - written by the zemlor library
*@model ""
*@unnamed V 0-23
*@unnamed R 0-10
NAME          model
ROWS
 N  obj
 G  R0
 E  R1
 E  R2
 E  R3
 G  R4
 L  R5
 L  R6
 E  R7
 E  R8
 E  R9
 L  R10
COLUMNS
    C0        R0                   4
    C0        R3                   3
    C0        R7                  -1
    C0        R8                  -2
    C0        R10                  3
    C1        obj                 -4
    C1        R2                   3
    C1        R3                  -2
    C1        R5                  -3
    C1        R6                -1.5
    C1        R7                   4
    C1        R10                 -2
    C2        R2                   1
    C2        R4                  -1
    C2        R5                  -3
    C2        R7                   3
    C3        obj                 -4
    C3        R0                  -1
    C3        R2                   3
    C3        R3                  -2
    C3        R5                -1.5
    C4        obj                 -4
    C4        R2                   1
    C4        R3                  -2
    C4        R5                   2
    C4        R9                  -1
    C4        R10                 -3
    C5        obj                 -4
    C5        R1                   2
    C5        R2                -1.5
    C5        R3                  -1
    C5        R6                   4
    C5        R7                   1
    C5        R9                   3
    C6        obj                  5
    C6        R1                   3
    C6        R2                  -1
    C6        R4                   4
    C6        R5                -1.5
    C6        R7                -1.5
    C6        R8                   3
    C6        R9                   1
    C7        R0                   2
    C7        R1                   3
    C7        R3                  -2
    C7        R4                -1.5
    C7        R5                  -3
    C7        R6                  -1
    C7        R7                  -3
    C7        R9                   2
    C7        R10                  2
    C8        obj                 -1
    C8        R0                   4
    C8        R3                   2
    C8        R8                   3
    C9        obj                  1
    C9        R1                   4
    C9        R3                  -2
    C9        R5                   4
    C9        R9                  -3
    C10       obj                 -4
    C10       R1                  -1
    C10       R2                   1
    C10       R3                -1.5
    C10       R5                   3
    C10       R8                   1
    C10       R9                  -2
    C11       R1                   2
    C11       R3                  -2
    C11       R5                   3
    C11       R8                  -3
    C12       obj                 -3
    C12       R2                   4
    C12       R3                  -2
    C12       R6                  -1
    C12       R7                   1
    C12       R10                  4
    C13       obj                 -3
    C13       R1                   4
    C13       R2                   1
    C13       R3                   1
    C13       R5                  -2
    C13       R6                  -2
    C13       R8                   1
    C13       R9                -1.5
    C14       R0                   2
    C14       R1                   4
    C14       R2                  -3
    C14       R3                   1
    C14       R4                   1
    C14       R6                   2
    C14       R8                  -2
    C14       R10                  1
    C15       obj                  2
    C15       R3                  -2
    C15       R4                  -2
    C15       R5                   2
    C15       R6                  -1
    C15       R7                   3
    C15       R8                   4
    C15       R9                  -2
    C16       obj                  4
    C16       R0                   2
    C16       R2                   4
    C16       R3                -1.5
    C16       R4                   1
    C16       R6                   1
    C16       R8                   3
    C16       R9                   3
    C16       R10                  2
    C17       obj                  2
    C17       R0                   2
    C17       R3                  -3
    C17       R5                  -2
    C17       R6                -1.5
    C18       obj                 -4
    C18       R0                  -3
    C18       R6                   2
    C18       R7                  -3
    C18       R9                -1.5
    C19       obj                  4
    C19       R4                   4
    C19       R5                  -1
    C19       R6                -1.5
    C19       R8                   1
    C19       R9                   1
    C20       R5                -1.5
    C20       R6                  -1
    C20       R8                   4
    C20       R9                  -1
    C20       R10                  3
    C21       obj                  5
    C21       R0                   2
    C21       R4                   4
    C21       R7                   1
    C21       R8                  -1
    C22       obj                 -5
    C22       R2                   3
    C22       R4                  -2
    C22       R7                   1
    C22       R8                   1
    C23       obj                  4
    C23       R0                   3
    C23       R2                  -2
    C23       R3                -1.5
    C23       R6                  -1
    C23       R7                -1.5
    C23       R8                   1
    C23       R9                   1
RHS
    RHS       R0                 -24
    RHS       R1                  14
    RHS       R2                  40
    RHS       R3                 -30
    RHS       R4                  -7
    RHS       R5                 4.5
    RHS       R6                 -12
    RHS       R7                -2.5
    RHS       R8                  -9
    RHS       R9                -3.5
    RHS       R10                 -2
BOUNDS
 FR BND       C0
 FR BND       C1
 FR BND       C2
 LO BND       C3                  -5
 UP BND       C3                   2
 FR BND       C4
 FR BND       C5
 FR BND       C6
 FR BND       C7
 FR BND       C8
 FR BND       C9
 FR BND       C10
 FR BND       C11
 FR BND       C12
 FR BND       C13
 FR BND       C14
 LO BND       C15                 -5
 UP BND       C15                  2
 FR BND       C16
 LO BND       C17                 -5
 UP BND       C17                  2
 FR BND       C18
 LO BND       C19                 -5
 UP BND       C19                  2
 FR BND       C20
 FR BND       C21
 LO BND       C22                 -5
 UP BND       C22                  2
 FR BND       C23
QUADOBJ
    C0        C0               8e+14
    C0        C3              -2e+14
    C0        C5               2e+14
    C0        C7               4e+14
    C0        C8               2e+14
    C0        C13             -2e+14
    C0        C21             -2e+14
    C1        C1               6e+14
    C1        C4              -1e+14
    C1        C6              -4e+14
    C1        C7               1e+14
    C1        C8              -2e+14
    C1        C9               2e+14
    C1        C16             -2e+14
    C1        C18              2e+14
    C1        C20              2e+14
    C2        C2               3e+14
    C2        C4              -4e+14
    C2        C5               2e+14
    C2        C8               2e+14
    C2        C14              2e+14
    C2        C15              2e+14
    C2        C17              1e+14
    C2        C18             -1e+14
    C2        C19              2e+14
    C3        C3               6e+14
    C3        C5              -1e+14
    C3        C7              -2e+14
    C3        C8              -1e+14
    C3        C18             -2e+14
    C3        C20             -2e+14
    C3        C23             -1e+14
    C4        C4             1.3e+15
    C4        C5              -4e+14
    C4        C6               2e+14
    C4        C8              -4e+14
    C4        C9              -2e+14
    C4        C13              4e+14
    C4        C14             -6e+14
    C4        C15             -2e+14
    C4        C16              6e+14
    C4        C17             -2e+14
    C4        C19             -4e+14
    C4        C20             -4e+14
    C5        C5               9e+14
    C5        C7               2e+14
    C5        C8               1e+14
    C5        C14              4e+14
    C5        C15              2e+14
    C6        C6             1.1e+15
    C6        C9              -4e+14
    C6        C11              2e+14
    C6        C14             -4e+14
    C6        C15             -2e+14
    C6        C16              3e+14
    C6        C18             -5e+14
    C6        C20             -4e+14
    C7        C7               5e+14
    C7        C14             -2e+14
    C8        C8               9e+14
    C8        C14              4e+14
    C8        C17              2e+14
    C8        C19              4e+14
    C9        C9               9e+14
    C9        C10             -4e+14
    C9        C13             -4e+14
    C9        C14              4e+14
    C9        C16             -4e+14
    C9        C18              4e+14
    C9        C20              4e+14
    C9        C23             -4e+14
    C10       C10              4e+14
    C10       C13              2e+14
    C10       C18             -2e+14
    C10       C23              4e+14
    C11       C11              8e+14
    C11       C18             -2e+14
    C13       C13              1e+15
    C13       C16              4e+14
    C13       C18              5e+14
    C13       C20             -2e+14
    C13       C21              1e+14
    C13       C23              2e+14
    C14       C14              2e+15
    C14       C15              2e+14
    C14       C18              6e+14
    C14       C20              4e+14
    C14       C22             -2e+14
    C15       C15              3e+14
    C15       C18             -1e+14
    C16       C16            1.3e+15
    C16       C18             -2e+14
    C16       C20             -6e+14
    C16       C22             -2e+14
    C17       C17              1e+14
    C17       C19              2e+14
    C18       C18            1.4e+15
    C18       C20              3e+14
    C18       C23             -2e+14
    C19       C19              4e+14
    C20       C20              9e+14
    C20       C23              2e+14
    C21       C21              1e+14
    C22       C22              5e+14
    C23       C23              5e+14
ENDATA
