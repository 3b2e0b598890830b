\ A convex QP: minimise (x-1)^2 + (y-2)^2 - 5 over x + y <= 2, x, y >= 0.
\ Optimum -4.5 at x = 0.5, y = 1.5.
Minimize
 obj: - 2 x - 4 y + [ 2 x ^ 2 + 2 y ^ 2 ] / 2
Subject To
 c: x + y <= 2
End
