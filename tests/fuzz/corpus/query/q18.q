E<> P0.B && P(1).C && Q.Q0
A[] P0.z - x <= 5 || m == bounded