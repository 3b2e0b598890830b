\ LP format - written by the zemlor library
\@model "qp"
\@unnamed V 0-28
\@unnamed R 0
Minimize
 obj: + 4 C0 - 5 C1 + 3 C2 - 5 C3 + 4 C4 + C5 - C6 + 3 C7 - 4 C8 - 2 C9 - 4 C10 + 5 C11 - 4 C12 + 0 C13 - 5 C14 - 5 C15 - 5 C16 + C17 + 4 C18 - C19 + 2 C20 + 5 C21 - C22 + 4 C23 + 3 C24 + 0 C25 - C26 + 0 C27
   + 5 C28 + [ 9e+12 C0^2 + 2e+12 C0 * C4 + 4e+12 C0 * C12 + 8e+12 C0 * C13 + 8e+12 C0 * C16 + 4e+12 C0 * C19 + 2e+12 C0 * C20 + 4e+12 C0 * C21 - 2e+12 C0 * C27 + 4e+12 C0 * C28 + 1e+12 C1^2 - 4e+12 C1 * C3
   - 2e+12 C1 * C6 + 4e+12 C1 * C7 + 1.7e+13 C3^2 + 4e+12 C3 * C6 - 1.6e+13 C3 * C7 + 4e+12 C3 * C10 - 8e+12 C3 * C12 - 4e+12 C3 * C16 + 4e+12 C3 * C20 + 4e+12 C3 * C22 + 1.4e+13 C3 * C25 - 4e+12 C3 * C28
   + 1e+12 C4^2 - 4e+12 C4 * C12 + 4e+12 C4 * C19 + 2e+12 C4 * C20 - 2e+12 C4 * C27 + 4e+12 C5^2 + 4e+12 C5 * C6 + 3e+12 C6^2 - 4e+12 C6 * C7 - 2e+12 C6 * C15 - 4e+12 C6 * C20 - 2e+12 C6 * C22 - 4e+12 C6 * C26
   + 2e+12 C6 * C28 + 1.2e+13 C7^2 - 8e+12 C7 * C23 + 1e+12 C10^2 - 4e+12 C10 * C12 - 2e+12 C10 * C16 + 4e+12 C10 * C20 + 4e+12 C10 * C25 + 1.2e+13 C12^2 + 8e+12 C12 * C13 + 4e+12 C12 * C16 - 8e+12 C12 * C19
   - 1.2e+13 C12 * C20 - 8e+12 C12 * C25 + 4e+12 C12 * C27 + 8e+12 C13^2 + 1e+12 C15^2 + 4e+12 C15 * C20 + 2e+12 C15 * C22 + 4e+12 C15 * C26 - 2e+12 C15 * C28 + 5e+12 C16^2 - 4e+12 C16 * C20 + 4e+12 C16 * C21
   - 4e+12 C16 * C25 + 4e+12 C16 * C28 + 4e+12 C19^2 + 4e+12 C19 * C20 - 4e+12 C19 * C27 + 1e+13 C20^2 + 4e+12 C20 * C22 + 4e+12 C20 * C25 + 8e+12 C20 * C26 - 2e+12 C20 * C27 - 4e+12 C20 * C28 + 1e+12 C21^2
   + 2e+12 C21 * C28 + 5e+12 C22^2 - 4e+12 C22 * C25 + 4e+12 C22 * C26 - 1e+13 C22 * C28 + 4e+12 C23^2 + 9e+12 C25^2 + 4e+12 C25 * C28 + 4e+12 C26^2 - 4e+12 C26 * C28 + 1e+12 C27^2 + 6e+12 C28^2 ] / 2
Subject To
 R0: + 4 C2 + 4 C4 + 3 C5 - 1.5 C6 + 2 C7 + 4 C8 + 2 C10 + 3 C11 + 2 C12 - 1.5 C14 - C15 + 4 C16 + C17 - 2 C19 - 1.5 C20 - C21 + C22 + 4 C23 - C24 + C25 + C28 <= -4.5
Bounds
 -inf <= C0 <= 4
 C1 free
 C2 free
 C3 free
 -inf <= C4 <= 4
 C5 free
 -inf <= C6 <= 4
 -3 <= C7 <= 3
 C8 free
 C9 free
 C10 free
 -3 <= C11 <= 3
 C12 free
 C13 free
 C14 free
 C15 free
 C16 free
 -inf <= C17 <= 4
 C18 >= -5
 -3 <= C19 <= 3
 C20 free
 -3 <= C21 <= 3
 C22 free
 -inf <= C23 <= 4
 C24 free
 C25 free
 -3 <= C26 <= 3
 C27 free
 C28 free
End
