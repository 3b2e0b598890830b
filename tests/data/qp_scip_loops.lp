\ LP format - written by the zemlor library
\@unnamed V 0-6
\@unnamed R 0-1
Minimize
 obj: + 5 C0 - C1 + 0 C2 + 3 C3 + 3 C4 + 3 C5 + 5 C6 + [ 1.1e+15 C1^2 + 6e+14 C1 * C2 - 4e+14 C1 * C5 + 2e+14 C1 * C6 + 6e+14 C2^2 - 4e+14 C2 * C5 - 4e+14 C2 * C6 + 1.3e+15 C3^2 + 6e+14 C3 * C4 - 4e+14 C3 * C5
   + 6e+14 C3 * C6 + 2e+14 C4^2 + 2e+14 C4 * C6 + 3e+14 C5^2 + 6e+14 C5 * C6 + 1e+15 C6^2 ] / 2
Subject To
 R0: - 1.5 C0 + 2 C1 - C2 - 1.5 C5 - 3 C6 = 0.5
 R1: + 4 C1 - 1.5 C3 + 4 C4 + C5 - 3 C6 <= 5.5
Bounds
 0 <= C0 <= 5
 -inf <= C1 <= 7
 C2 >= -4
 C3 free
 C4 >= -3
 C5 >= -4
 C6 free
End
