* The glass-factory product mix in fixed MPS, as a minimisation of the
* negated profit; row names hold blanks, which only fixed MPS allows.
* Optimum -36 at DOORS = 2, WINDOWS = 6.
NAME          WYNDOR
ROWS
 N  PROFIT
 L  PLANT 1
 L  PLANT 2
 L  PLANT 3
COLUMNS
    DOORS     PROFIT            -3.0   PLANT 1            1.0
    DOORS     PLANT 3            3.0
    WINDOWS   PROFIT            -5.0   PLANT 2            2.0
    WINDOWS   PLANT 3            2.0
RHS
    RHS       PLANT 1            4.0   PLANT 2           12.0
    RHS       PLANT 3           18.0
ENDATA
