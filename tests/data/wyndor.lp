\ Product mix of a glass factory (two products, three plants): the classic
\ introductory linear program. Optimum 36 at x = 2, y = 6.
Maximize
 profit: 3 x + 5 y
Subject To
 plant1: x <= 4
 plant2: 2 y <= 12
 plant3: 3 x + 2 y <= 18
End
