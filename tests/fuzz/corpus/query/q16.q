A[] (P0.loc < 3 imply g(bounded))
E<> P0.z > 4 and not flag