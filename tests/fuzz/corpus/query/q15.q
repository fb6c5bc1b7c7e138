strategy S1 = control: A[] flag
A[] flag under S1