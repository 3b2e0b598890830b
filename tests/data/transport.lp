\ Transportation problem: two plants (supply 20 and 30) ship to three
\ markets (demand 10, 25, 15) at unit costs 2 3 1 / 5 4 8.
Minimize
 cost: 2 x11 + 3 x12 + x13 + 5 x21 + 4 x22 + 8 x23
Subject To
 supply1: x11 + x12 + x13 <= 20
 supply2: x21 + x22 + x23 <= 30
 demand1: x11 + x21 >= 10
 demand2: x12 + x22 >= 25
 demand3: x13 + x23 >= 15
End
