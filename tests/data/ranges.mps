* RANGES, every kind of bound and an objective constant in free MPS.
NAME ranges
ROWS
 N cost
 L lim
 G need
 E bal
COLUMNS
 x cost 1 lim 1
 x need 1 bal 1
 y cost 2 lim 1
 y need 1 bal -1
 z cost -1 lim 1
RHS
 RHS cost -10
 RHS lim 8
 RHS need 2
 RHS bal 1
RANGES
 RNG lim 6
 RNG need 3
 RNG bal -2
BOUNDS
 LO BND x -5
 UP BND x 5
 MI BND y
 UP BND y 4
 FX BND z 3
ENDATA
